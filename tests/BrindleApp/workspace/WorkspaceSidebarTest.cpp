// The sidebar outline: row order with child rows, folds kept as sorted names, the arrow keys,
// revealing a selection, the counts on the section rows and the section tab strips.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/workspace/WorkspaceConversations.h"
#include "BrindleApp/workspace/WorkspaceSectionTabs.h"
#include "BrindleApp/workspace/WorkspaceSidebarCounts.h"
#include "BrindleApp/workspace/WorkspaceSidebarOutline.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "support/InterfaceLanguageTest.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using S = WorkspaceSection;
using Item = WorkspaceSidebarItem;
using Conv = WorkspaceHubFacts::Conversation;

const QString hub1 = QStringLiteral("adc://one:411/");
const QString hub2 = QStringLiteral("adc://two:411/");

// The title is the address unless a test sets another. Each conversation is a nick with its unread
// count, and an empty nick stands for the hub's main chat.
WorkspaceHubFacts hub(const QString &address, QList<Conv> conversations = {}, bool connected = true)
{
    WorkspaceHubFacts f;
    f.address = address;
    f.title = address;
    f.hasSession = true;
    f.connected = connected;
    f.conversations = std::move(conversations);
    return f;
}

// Turns a row into a short text so a whole outline can be compared as one string list. Child rows
// begin with two spaces, section rows with none.
QString key(const WorkspaceSidebarEntry &e)
{
    const auto &v = e.id.value;
    if (const auto *s = std::get_if<WorkspaceSection>(&v))
        return WorkspaceSections::rawValue(*s);
    if (const auto *h = std::get_if<Item::Hub>(&v))
        return QStringLiteral("  hub ") + h->address;
    if (const auto *c = std::get_if<WorkspaceConversation>(&v))
        return QStringLiteral("  talk ") + c->nick;
    if (std::get_if<Item::Search>(&v))
        return QStringLiteral("  search");
    // Reached when none of the kinds above matched, so any other item reads as a file list.
    return QStringLiteral("  list");
}

QStringList keys(const QList<WorkspaceSidebarEntry> &entries)
{
    QStringList out;
    for (const WorkspaceSidebarEntry &e : entries)
        out.append(key(e));
    return out;
}

// The order of the members matters: the defaults need the folder's path, and the outline takes
// both the defaults and the tabs, so each must be built before what uses it.
struct Outline : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.path()};
    WorkspaceTabs tabs;
    WorkspaceSidebarOutline outline{defaults, &tabs};
    // A key that was never written and one holding an empty text both read as empty, so comparing
    // with QString() means "nothing is folded".
    QString stored() const { return defaults.string(QLatin1String(WorkspaceSidebarFolds::sectionsKey)).value_or(QString()); }
};
}

TEST(WorkspaceSidebarRows, SectionsInOrderWithTheirChildRows)
{
    WorkspaceHubFacts noAddress = hub(QString(), {{QStringLiteral("ghost"), 1}});
    const WorkspaceSidebarChildSources sources{
        QList<WorkspaceHubFacts>{hub(hub1, {{QString(), 3}, {QStringLiteral("bob"), 1}}), noAddress, hub(hub2),
                                 hub(hub1, {{QStringLiteral("twin"), 0}})},
        QList<QUuid>{QUuid::createUuid()}, QList<QUuid>{QUuid::createUuid()}};
    const QList<WorkspaceSidebarEntry> entries = WorkspaceSidebarRows::entries(sources);
    // The main chat, a store without an address and a second store of the same hub give no rows
    // of their own (the twin's conversation still counts under its hub's address).
    EXPECT_EQ(keys(entries), (QStringList{QStringLiteral("hubs"), QStringLiteral("  hub ") + hub1,
                                          QStringLiteral("  hub ") + hub2, QStringLiteral("search"),
                                          QStringLiteral("  search"), QStringLiteral("messages"), QStringLiteral("  talk bob"),
                                          QStringLiteral("  talk twin"), QStringLiteral("users"), QStringLiteral("fileLists"),
                                          QStringLiteral("  list"), QStringLiteral("downloads"), QStringLiteral("queuePeople"),
                                          QStringLiteral("transfers"), QStringLiteral("finished"), QStringLiteral("sharing")}));
    // Row 1 is the first hub and row 10 the open file list, counting from zero in the list above.
    EXPECT_EQ(entries[1].id.group(), WorkspaceSidebarGroup::network);
    EXPECT_EQ(entries[10].id.group(), WorkspaceSidebarGroup::files);
    EXPECT_TRUE(entries[1].isChild);
    EXPECT_FALSE(entries[0].isChild);
    // The first store of hub1 has two conversations, the main chat and bob, while its twin has
    // one; a size of 2 shows which was kept.
    EXPECT_EQ(WorkspaceSidebarRows::storesByAddress(sources.hubs).value(hub1).conversations.size(), 2)
        << "the first store of an address wins";

    // Without sources only sections; folded sections keep their row and lose their children.
    EXPECT_EQ(WorkspaceSidebarRows::entries({}).size(), 10);
    // Folding works on finished rows: two hub rows and one list row go, which makes the three.
    const auto folded = WorkspaceSidebarRows::fold(entries, {S::hubs, S::fileLists});
    EXPECT_EQ(folded.size(), entries.size() - 3);
    EXPECT_EQ(WorkspaceSidebarRows::parents(entries), (QSet<S>{S::hubs, S::search, S::messages, S::fileLists}));
}

// Nicks are compared with their case. Bob is on both hubs, while "Eve" and "eve" are two different
// names and need no hub beside them.
TEST(WorkspaceSidebarRows, OnlyANickOnSeveralHubsNamesItsHub)
{
    const QList<WorkspaceHubFacts> hubs{hub(hub1, {{QStringLiteral("bob"), 0}, {QStringLiteral("Eve"), 0}}),
                                        hub(hub2, {{QStringLiteral("bob"), 0}, {QStringLiteral("eve"), 0}})};
    const auto entries = WorkspaceSidebarRows::entries({hubs, {}, {}});
    EXPECT_EQ(WorkspaceSidebarRows::sharedNames(entries), QSet<QString>{QStringLiteral("bob")});
    // 2 + 3 = 5; the ten unread lines of the main chat are not private messages.
    EXPECT_EQ(WorkspacePrivateMessages::unread({hub(hub1, {{QString(), 10}, {QStringLiteral("a"), 2}, {QStringLiteral("b"), 3}})}), 5);
    EXPECT_FALSE(WorkspacePrivateMessages::any({hub(hub1, {{QString(), 4}})}));
}

TEST(WorkspaceSidebarFolds, StoredNamesAreSortedAndReadLeniently)
{
    // A QSet has no fixed order, so without sorting the same folds could be stored as different
    // texts.
    EXPECT_EQ(WorkspaceSidebarFolds::write(QSet<S>{S::hubs, S::fileLists}), QStringLiteral("fileLists,hubs"));
    EXPECT_EQ(WorkspaceSidebarFolds::write(QSet<S>{}), QString());
    // Empty parts, names in the wrong case and unknown names are skipped one by one, and the valid
    // name beside them still counts.
    EXPECT_EQ(WorkspaceSidebarFolds::readSections(QStringLiteral("hubs,,Search,nonsense")), QSet<S>{S::hubs});
    EXPECT_EQ(WorkspaceSidebarFolds::readGroups(QStringLiteral("files,Network")), QSet<WorkspaceSidebarGroup>{WorkspaceSidebarGroup::files});
    EXPECT_FALSE(WorkspaceSections::fromRawValue(QStringLiteral("filelists")));
    EXPECT_EQ(WorkspaceSections::fromRawValue(QStringLiteral("fileLists")), S::fileLists);
}

TEST_F(Outline, FoldingASectionMovesASelectedChildToTheSection)
{
    // Selects a child row first, since folding its section would otherwise leave the selection on
    // a row that is no longer shown.
    tabs.setSidebarItem(Item::hub(hub1));
    outline.toggle(S::hubs);
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::hubs));
    EXPECT_EQ(stored(), QStringLiteral("hubs"));
    outline.toggle(S::fileLists);
    EXPECT_EQ(stored(), QStringLiteral("fileLists,hubs"));
    // A second toggle takes out this one name and leaves the other fold as it was.
    outline.toggle(S::hubs);
    EXPECT_EQ(stored(), QStringLiteral("fileLists"));
}

TEST_F(Outline, ArrowsClimbFoldAndUnfold)
{
    // These rows are built once and never folded, so the outline has to take the state of the
    // folds from the defaults and not from the rows it is given.
    const auto entries = WorkspaceSidebarRows::entries({QList<WorkspaceHubFacts>{hub(hub1)}, {}, {}});
    tabs.setSidebarItem(Item::hub(hub1));
    // The first argument is true for the left arrow. From a child row it only climbs to the
    // section; folding takes a second press.
    EXPECT_TRUE(outline.arrow(true, entries));
    EXPECT_EQ(tabs.sidebarItem(), Item::section(S::hubs));
    EXPECT_TRUE(outline.arrow(true, entries));
    EXPECT_EQ(stored(), QStringLiteral("hubs"));
    // The result tells whether the key did anything, so false here means that selection and folds
    // are unchanged.
    EXPECT_FALSE(outline.arrow(true, entries)) << "already folded";
    EXPECT_TRUE(outline.arrow(false, entries));
    EXPECT_EQ(stored(), QString());
    EXPECT_FALSE(outline.arrow(false, entries)) << "already unfolded";

    // A section without children: left is ignored, right clears a stale fold only.
    tabs.setSidebarItem(Item::section(S::downloads));
    EXPECT_FALSE(outline.arrow(true, entries));
    EXPECT_FALSE(outline.arrow(false, entries));
    // Written past the outline on purpose of this step: the next arrow call already sees it, so
    // the outline doesn't depend on a copy of the folds made earlier.
    defaults.set(QLatin1String(WorkspaceSidebarFolds::sectionsKey), QStringLiteral("downloads"));
    EXPECT_TRUE(outline.arrow(false, entries));
    EXPECT_EQ(stored(), QString());
}

TEST_F(Outline, WhateverIsSelectedIsRevealed)
{
    // The list is hidden twice over, by its group and by its section's fold, and revealing it has
    // to undo both.
    outline.setShows(WorkspaceSidebarGroup::files, false);
    defaults.set(QLatin1String(WorkspaceSidebarFolds::sectionsKey), QStringLiteral("fileLists,hubs"));
    // The id belongs to no open list; the kind of item alone decides what is opened up. The fold
    // of hubs has nothing to do with a list and stays.
    outline.reveal(Item::list(QUuid::createUuid()));
    EXPECT_TRUE(outline.shows(WorkspaceSidebarGroup::files));
    EXPECT_EQ(stored(), QStringLiteral("hubs"));
    outline.reveal(Item::section(S::hubs));
    EXPECT_EQ(stored(), QStringLiteral("hubs")) << "a section row needs no unfolding";
}

using SidebarCounts = kxtest::InterfaceLanguageTest;

TEST_F(SidebarCounts, CountsFromTheStores)
{
    using Sources = WorkspaceSidebarSources;
    // Starts out unconnected with 7 users, so the same store can show below what the connection
    // changes and what it doesn't.
    WorkspaceHubFacts single = hub(hub1, {{QString(), 4}, {QStringLiteral("bob"), 1}}, false);
    single.users = 7;
    Sources s;
    s.hub = single;
    auto c = WorkspaceSidebarCounting::counts(s);
    EXPECT_EQ(c.hubs, 0);
    EXPECT_EQ(c.users, 0) << "a store that is not connected lists no users";
    // 4 in the main chat and 1 from bob make 5, although the store is not connected.
    EXPECT_EQ(c.messages, 5) << "without a registry the main chat counts";
    s.hub->connected = true;
    c = WorkspaceSidebarCounting::counts(s);
    EXPECT_EQ(c.hubs, 1);
    EXPECT_EQ(c.users, 7);

    WorkspaceHubFacts waiting = hub(hub2, {{QStringLiteral("eve"), 9}}, false);
    waiting.hasSession = false;
    // Once a registry is given, the single store above no longer counts: it is still connected
    // with 7 users, yet the users drop to 0.
    s.registry = QList<WorkspaceHubFacts>{hub(hub1, {{QString(), 4}}), hub(hub2, {{QStringLiteral("x"), 2}}), waiting};
    c = WorkspaceSidebarCounting::counts(s);
    EXPECT_EQ(c.hubs, 2);
    // Only the 2 of "x" remain. The 4 belong to a main chat and eve's 9 to a store without a
    // session.
    EXPECT_EQ(c.messages, 2) << "main chats and stores without a session do not count";
    EXPECT_EQ(c.users, 0);
    // A count of zero gives no text at all, so the row carries no number.
    EXPECT_FALSE(c.text(S::users));

    s.downloads = 1;
    s.uploads = QList<Sources::Upload>{{true, 10}, {true, 0}, {false, 99}};
    s.finished = 1500;
    c = WorkspaceSidebarCounting::counts(s);
    EXPECT_EQ(c.downloads, 1);
    EXPECT_EQ(c.transfers, 2);
    EXPECT_EQ(c.text(S::finished), QStringLiteral("1,500"));
    // The count is 1, yet the downloads row gives no text; having a count is not enough for a row
    // to show it.
    EXPECT_FALSE(c.text(S::downloads));
    // The same counts object gives a different text after this, so the number is formatted when
    // text() is called and not when the counts are made.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The separator is asked of QLocale, so the check doesn't depend on which space character the
    // Russian locale uses.
    EXPECT_EQ(c.text(S::finished), QStringLiteral("1") + QLocale().groupSeparator() + QStringLiteral("500"));
    EXPECT_FALSE(WorkspaceSidebarCounting::counts({}).text(S::transfers));
}

TEST(WorkspaceSectionTabs, SegmentsRebuildOnlyWhenTheTabsChange)
{
    WorkspaceSectionTabs<int> strip;
    const QList<WorkspaceSectionTab<int>> tabs{{QStringLiteral("All"), 0}, {QStringLiteral("Up"), 1}, {QStringLiteral("Again"), 1}};
    EXPECT_TRUE(strip.update(tabs, std::nullopt));
    // Only the help text is new, so the segments needn't be rebuilt, but the tooltip below must
    // already use it.
    EXPECT_FALSE(strip.update(tabs, QStringLiteral("Which")));
    EXPECT_EQ(strip.toolTip(0), QStringLiteral("All. Which"));
    EXPECT_EQ(strip.selectedSegment(1), 1) << "two tabs with one value: the first is selected";
    // A value that no tab holds selects no segment.
    EXPECT_EQ(strip.selectedSegment(7), -1);
    // The arguments are the clicked segment and the current value; the result is the value to
    // write. It is an optional, so a returned 0 is a value and differs from the empty result
    // expected below.
    EXPECT_EQ(strip.select(0, 7), 0);
    EXPECT_FALSE(strip.select(0, 0)) << "the selected segment writes nothing";
    // There are only three segments, so an index of 5 writes nothing.
    EXPECT_FALSE(strip.select(5, 0));
    auto renamed = tabs;
    // The values stay the same, but a changed title alone also counts as changed tabs.
    renamed[0].title = QStringLiteral("Everything");
    EXPECT_TRUE(strip.update(renamed, std::nullopt));
    // The missing help text replaced the earlier one, so the tooltip is the bare title without ".
    // Which".
    EXPECT_EQ(strip.toolTip(0), QStringLiteral("Everything"));
}

TEST_F(SidebarCounts, ConversationRows)
{
    use(AppLanguage::russian);
    WorkspaceHubFacts store = hub(hub1, {{QString(), 3}, {QStringLiteral("bob"), 4}});
    store.title = QStringLiteral("Alpha");
    const auto bob = WorkspaceConversationRow::of(store, {hub1, QStringLiteral("bob")});
    EXPECT_EQ(bob.unread, 4);
    EXPECT_EQ(bob.badge(false), QStringLiteral("4"));
    EXPECT_FALSE(bob.badge(true)) << "the close button replaces the badge under the pointer";
    EXPECT_EQ(bob.toolTip(), u8("bob на «Alpha»"));
    const auto main = WorkspaceConversationRow::of(store, {hub1, QString()});
    EXPECT_EQ(main.title, u8("Общий чат"));
    EXPECT_EQ(main.unread, 3);
    // The store knows no conversation with eve. The row still gets a title from the nick, with
    // zero unread and therefore no badge, so a selected talk can outlive its entry in the store.
    const auto gone = WorkspaceConversationRow::of(store, {hub1, QStringLiteral("eve")});
    EXPECT_EQ(gone.title, QStringLiteral("eve"));
    EXPECT_FALSE(gone.badge(false));
    // The store has a private conversation with bob, so the text says that none is selected.
    // Without stores it says there are no messages.
    EXPECT_EQ(WorkspaceConversations::emptyTitle({store}), u8("Разговор не выбран"));
    EXPECT_EQ(WorkspaceConversations::emptyTitle({}), u8("Личных сообщений нет"));
}
