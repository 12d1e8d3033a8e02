// The tab model: the sidebar selection read back and written, open lists added once, closing
// a list moving the selection, and state copies that publish only real changes.
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "support/InterfaceLanguageTest.h"

#include <QSignalSpy>
#include <qcoro/qcorotimer.h>
#include <gtest/gtest.h>

namespace {
using S = WorkspaceSection;
using Item = WorkspaceSidebarItem;

// The connection id is fixed by default, so two calls with one nick give equal sources; a test
// that wants a different source passes its own id.
RemoteFileListSource source(const char *nick, QUuid connection = QUuid(0x1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0))
{
    return RemoteFileListSource{connection, QStringLiteral("adc://hub.example:411/"), QString::fromUtf8(nick)};
}

// A load that stays busy a moment and gives nothing: these tests look at the tab model.
QCoro::Task<SavedFileListStore::ListResult> slowNothing(std::stop_token, FileListProgress::Report)
{
    // The wait ends only when the event loop runs, so a test that doesn't process events sees the
    // list as still loading.
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_return SavedFileListStore::ListResult::failure(FileListFailure::cancelled());
}
SavedFileListStore::LoadOperation never() { return slowNothing; }

// Only adds the entry and returns its id; the presentation, which does the loading, is made later
// when the list is selected or asked for.
QUuid list(WorkspaceTabs &tabs, const char *nick) { return tabs.prepareRemote(source(nick), std::nullopt, never()); }
}

TEST(WorkspaceTabs, TheSidebarSelectionReadsTheCurrentSectionsChildOnly)
{
    WorkspaceTabs tabs;
    const QUuid search = QUuid::createUuid();
    // A new model starts in the hubs section with no child selected.
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::hubs));
    tabs.setSection(S::fileLists);
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::fileLists));

    tabs.setSection(S::search);
    // Remembers a hub without leaving the search section, so the sidebar item must not change.
    tabs.setSelectedHub(QStringLiteral("adc://a:411/"));
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::search));
    tabs.setSelectedSearch(search);
    EXPECT_EQ(tabs.sidebarItem(), Item::search(search));
    // Writing a section's own row clears only that section's child selection.
    tabs.setSidebarItem(Item::section(S::hubs));
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::hubs));
    EXPECT_FALSE(tabs.selectedHub());
    EXPECT_EQ(tabs.selectedSearch(), search);
}

TEST(WorkspaceTabs, WritingAnItemSetsItsChildThenItsSection)
{
    WorkspaceTabs tabs;
    const QUuid search = QUuid::createUuid();
    const WorkspaceConversation talk{QStringLiteral("adc://a:411/"), QStringLiteral("bob")};
    // The list has to be opened first, because selecting an id that the model doesn't know is
    // ignored, as shown further down.
    const QUuid known = list(tabs, "alice");
    tabs.setSelectedSearch(search);
    tabs.setSelectedConversation(talk);
    tabs.setSidebarItem(Item::list(known));
    // Moves to another section, so that the hub item written next must change the section as well
    // as the hub.
    tabs.setSection(S::downloads);

    tabs.setSidebarItem(Item::hub(QStringLiteral("adc://b:411/")));
    EXPECT_EQ(tabs.section(), S::hubs);
    EXPECT_EQ(tabs.selectedHub(), QStringLiteral("adc://b:411/"));
    // Each section keeps its own child selection; writing a hub leaves the list, the search and
    // the conversation as they were.
    EXPECT_EQ(tabs.selectedList(), known);
    EXPECT_EQ(tabs.selectedSearch(), search);
    EXPECT_EQ(tabs.selectedConversation(), talk);

    tabs.setSidebarItem(Item::section(S::downloads));
    EXPECT_EQ(tabs.selectedList(), known) << "downloads has no child selection to clear";
    tabs.setSidebarItem(Item::section(S::fileLists));
    EXPECT_FALSE(tabs.selectedList());

    // No item, or a list nobody opened: nothing changes.
    tabs.setSidebarItem(std::nullopt);
    tabs.setSidebarItem(Item::list(QUuid::createUuid()));
    EXPECT_EQ(tabs.section(), S::fileLists);
    EXPECT_FALSE(tabs.selectedList());

    // The presentation made by the first selection is still there after the selection was cleared,
    // so it lives with the open list and not with the selection.
    EXPECT_EQ(tabs.existingPresentation(known) != nullptr, true) << "selecting made it";
    // Opening a list makes no presentation yet; that waits for the selection two steps on.
    const QUuid fresh = list(tabs, "carol");
    EXPECT_EQ(tabs.existingPresentation(fresh), nullptr);
    tabs.setSidebarItem(Item::list(fresh));
    EXPECT_NE(tabs.existingPresentation(fresh), nullptr);
    EXPECT_EQ(tabs.sidebarItem(), Item::list(fresh));
}

TEST(WorkspaceTabs, ClosingAListMovesTheSelectionToItsNeighbour)
{
    struct Case {
        const char *what;
        int selected; // -1: none
        int closed;
        int expected; // index in the list before closing; -1: none
    };
    const Case cases[] = {
        {"selected in the middle: the next one moves up", 1, 1, 2},
        {"selected last: the new last", 2, 2, 1},
        {"an unselected entry", 0, 2, 0},
    };
    for (const Case &c : cases) {
        WorkspaceTabs tabs;
        // Braced values are evaluated from left to right, so the ids stand in the order the lists
        // were opened. They keep their places after closing, which is why the expected index
        // refers to the state before it.
        const QList<QUuid> ids{list(tabs, "a"), list(tabs, "b"), list(tabs, "c")};
        tabs.setSelectedList(ids[c.selected]);
        tabs.closeList(ids[c.closed]);
        EXPECT_EQ(tabs.fileLists().size(), 2) << c.what;
        EXPECT_EQ(tabs.selectedList(), ids[c.expected]) << c.what;
    }
    WorkspaceTabs tabs;
    const QUuid only = list(tabs, "a");
    tabs.setSection(S::fileLists);
    tabs.setSelectedList(only);
    // No neighbour is left to take over, so the selection becomes empty, but the section stays on
    // file lists.
    tabs.closeList(only);
    EXPECT_FALSE(tabs.selectedList());
    EXPECT_EQ(tabs.section(), S::fileLists);
}

TEST(WorkspaceTabs, TheSameListOpensOnce)
{
    WorkspaceTabs tabs;
    const QUuid file = tabs.prepareFile(QUrl::fromLocalFile(QStringLiteral("/lists/one.xml.bz2")));
    // The path is cleaned before comparing: "/./" goes and "x/.." cancels out, which leaves
    // /lists/one.xml.bz2.
    EXPECT_EQ(tabs.prepareFile(QUrl::fromLocalFile(QStringLiteral("/lists/./x/../one.xml.bz2"))), file);
    const QUuid alice = list(tabs, "alice");
    EXPECT_EQ(list(tabs, "alice"), alice);
    // The connection is part of what makes a list the same; equal nick and hub address are not
    // enough.
    const QUuid otherConnection = tabs.prepareRemote(source("alice", QUuid::createUuid()), std::nullopt, never());
    EXPECT_NE(otherConnection, alice);
    EXPECT_EQ(tabs.fileLists().size(), 3);
}

TEST(WorkspaceTabs, StateCopiesPublishOnlyChangesAndAnEmptyStoredListGoes)
{
    WorkspaceTabs tabs;
    const QUuid file = tabs.prepareFile(QUrl::fromLocalFile(QStringLiteral("/lists/one.xml.bz2")));
    const QUuid remote = list(tabs, "bob");
    // Attached after both lists are open, so the count holds only what the state copies publish.
    QSignalSpy changes(&tabs, &WorkspaceTabs::changed);
    tabs.updateFileList(remote, QStringLiteral("/Music"), false, true, std::nullopt);
    EXPECT_EQ(changes.count(), 1);
    tabs.updateFileList(remote, QStringLiteral("/Music"), false, true, std::nullopt);
    EXPECT_EQ(changes.count(), 1) << "an unchanged state publishes nothing";
    // The title is the last part of the current path and no longer the nick.
    EXPECT_EQ(tabs.fileLists()[1].shownTitle(), QStringLiteral("Music"));

    // Both lists now get the same empty, idle state, and only the kind of source decides what
    // happens to them.
    tabs.updateFileList(remote, QString(), false, false, std::nullopt);
    tabs.updateFileList(file, QString(), false, false, std::nullopt);
    ASSERT_EQ(tabs.fileLists().size(), 1) << "the stored list went, the user's list stays for a retry";
    // The stored list stood first, so its removal moves the remote one from index 1 to 0.
    EXPECT_EQ(tabs.fileLists()[0].id, remote);
    EXPECT_EQ(tabs.fileLists()[0].shownTitle(), QStringLiteral("bob"));
}

TEST(WorkspaceTabs, NavigateOpensTheWindowAnewWhenItIsClosed)
{
    WorkspaceTabs tabs;
    EXPECT_FALSE(tabs.navigate(S::transfers));
    // The section is set even though no window could be raised, so a window opened afterwards
    // starts in the right place.
    EXPECT_EQ(tabs.section(), S::transfers);
    QObject window;
    int raised = 0;
    // Counts only calls that pass the registered window, so raising some other object would leave
    // the count at 0.
    tabs.bringForward = [&](QObject *w) { raised += w == &window; };
    tabs.setBrowserWindow(&window);
    EXPECT_TRUE(tabs.navigate(S::finished));
    EXPECT_EQ(raised, 1);
}

TEST(WorkspaceTabs, AStoppedPresentationNeitherOpensNorCopies)
{
    WorkspaceTabs tabs;
    const QUuid id = list(tabs, "bob");
    // Asking for the presentation makes it and starts the load, which is still busy because no
    // events have run yet.
    WorkspaceFileListPresentation *p = tabs.presentation(id);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->store().isLoading());
    p->stop();
    EXPECT_FALSE(p->canRetryRemote());
    // After stop() this call has no effect; a started load would show in isLoading().
    p->open(QUrl::fromLocalFile(QStringLiteral("/lists/x.xml")));
    EXPECT_FALSE(p->store().isLoading());
    // Gives a queued copy the chance to arrive. The store is idle by now, so a copy would turn the
    // entry's isLoading to false.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tabs.fileLists()[0].isLoading) << "no copy after stop";
}

using WorkspaceEntryTexts = kxtest::InterfaceLanguageTest;

TEST_F(WorkspaceEntryTexts, TitlesAndSourceDescriptions)
{
    use(AppLanguage::russian);
    // The root path has no last part to show, so the title falls back to the nick.
    WorkspaceFileListEntry entry{QUuid::createUuid(), source("bob"), QStringLiteral("/"), false, true, {}};
    EXPECT_EQ(entry.shownTitle(), QStringLiteral("bob"));
    // The slash at the end is ignored, otherwise the title would be empty.
    entry.currentPath = QStringLiteral("/Music/Rock/");
    EXPECT_EQ(entry.shownTitle(), QStringLiteral("Rock"));
    EXPECT_EQ(entry.sourceDescription(), u8("bob на adc://hub.example:411/"));
    use(AppLanguage::english);
    // The same entry gives the other language's text, so the description is built on each call and
    // not stored.
    EXPECT_EQ(entry.sourceDescription(), QStringLiteral("bob on adc://hub.example:411/"));
    const WorkspaceFileListEntry local{QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/l/files.xml.bz2")),
                                       QString(), false, true, {}};
    // Without a path, a local list is named after its file.
    EXPECT_EQ(local.shownTitle(), QStringLiteral("files.xml.bz2"));
    WorkspaceFileListEntry loading = entry;
    // Equality includes the loading flag, so the start or end of a load counts as a change of the
    // entry.
    loading.isLoading = true;
    EXPECT_NE(loading, entry);
}
