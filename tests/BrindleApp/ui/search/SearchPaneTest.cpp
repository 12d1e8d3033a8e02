// The search pane's own logic and look: the rows cache remakes only what changed, the download
// actions pick each row's answer with the most free slots, and a magnet link opens a pane that
// waits for the user to press "Find". Pictures of the pane go to the build folder.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/app/LinkRouter.h"
#include "BrindleApp/search/SearchTestSupport.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/ui/search/MagnetLinkBanner.h"
#include "BrindleApp/ui/search/SearchDocumentInspector.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/SearchFileIcons.h"
#include "BrindleApp/ui/search/SearchProgressIndicator.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QHeaderView>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using searchtest::answer;
using searchtest::root;

namespace {

// Builds a hub with a loopback address whose port comes from the name's hash: the remainder is 0
// to 59999, so the port lies between 1000 and 60999 and stays a valid TCP port. The QUuid is new
// on each call, so two hubs made from one name still differ in that field.
SearchHub hubNamed(const QString &name)
{
    return SearchHub{QStringLiteral("adc://127.0.0.1:%1").arg(qHash(name) % 60000 + 1000), name, QUuid::createUuid()};
}

// The centre's first callback returns an empty list of hub stores, so no search in these tests can
// reach a hub. The document is built directly rather than through `center.create`, and it is
// shared because panes are handed the same pointer.
struct Rig {
    SearchCenter center{[] { return std::vector<HubBrowserStore *>{}; },
                        [](const QString &) { return std::optional<QString>(); }, SearchDocument::Timing{}};
    std::shared_ptr<SearchDocument> document =
        std::make_shared<SearchDocument>(QUuid::createUuid(), HubSearchDraft{}, SearchScope::connected(),
                                         SearchDocument::Timing{});
    SearchHub hubA = hubNamed(QStringLiteral("Alpha"));
    SearchHub hubB = hubNamed(QStringLiteral("Beta"));

    // Writes an answer straight into the document's results, with no search running. The revision
    // is raised by hand after the write, so a reader that goes by the revision finds the new
    // answer already in place.
    void add(const HubSearchResult &result, const SearchHub &hub)
    {
        document->results().add(result, hub, std::nullopt);
        document->raiseRevision();
    }
};

TEST(SearchRowsCache, RemakesOnlyTheRowsOfChangedGroupsAndFiltersOncePerBuild)
{
    Rig rig;
    QStringList made;
    // The row maker notes the id of each group it is called for, so `made` tells exactly which
    // rows were rebuilt between two clears.
    SearchRowsCache cache([&made](const SearchGroup &g) {
        made << g.id;
        return SearchRow(g);
    });
    const SearchResultFilter none;
    EXPECT_TRUE(cache.rows(*rig.document, rig.document->sortOrder(), none, nullptr).empty());
    // Building an empty document counts as a build too: the first call moves the generation to 1
    // although it returns no rows.
    EXPECT_EQ(cache.generation(), 1);

    // Three different roots give three groups. They are kept in order of arrival, so `groups[1]`
    // below is the file with root 2, while the rows are sorted by user: alice, bob, carol.
    rig.add(answer("a", "carol", "films\\a.mkv", 100, root(1)), rig.hubA);
    rig.add(answer("b", "bob", "films\\b.mkv", 200, root(2)), rig.hubA);
    rig.add(answer("c", "alice", "films\\c.mkv", 300, root(3)), rig.hubA);
    auto rows = cache.rows(*rig.document, rig.document->sortOrder(), none, nullptr);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(made.size(), 3);
    EXPECT_EQ(rows.front().user, QStringLiteral("alice")); // by user, ascending
    made.clear();

    // Nothing changed: no row made, the same rows.
    EXPECT_EQ(cache.rows(*rig.document, rig.document->sortOrder(), none, nullptr), rows);
    EXPECT_TRUE(made.isEmpty());
    // Taken after the repeated call, so the check for one more below counts a single rebuild and
    // nothing left over from before.
    const qint64 generation = cache.generation();

    // One group gains a source: only its row is made again.
    rig.add(answer("b2", "dave", "other\\b.mkv", 200, root(2)), rig.hubB);
    rows = cache.rows(*rig.document, rig.document->sortOrder(), none, nullptr);
    // The new answer has another user, folder and hub, yet it joins bob's file because root 2 is
    // the same. Had it formed a group of its own, `made` would name a fourth id instead of the
    // second group's.
    EXPECT_EQ(made, QStringList{rig.document->results().groups[1].id});
    EXPECT_EQ(cache.generation(), generation + 1);
    made.clear();

    // The direction alone changes: sorted again, nothing made.
    const SearchRowsCache::Order descending{{SearchDocument::SortKey::user, false}};
    rows = cache.rows(*rig.document, descending, none, nullptr);
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(rows.front().user, QStringLiteral("carol"));

    // A filter is applied once per build and filter; a language switch remakes every row.
    HubSearchDraft draft;
    draft.conditions[HubSearchCriterion::name] = {QStringLiteral("a.mkv"), false};
    // The filter hides rows but does not discard them. Both filtered calls return one of the three
    // rows, and neither makes a row, which the count after the language switch confirms.
    const SearchResultFilter onlyA(draft, std::nullopt);
    ASSERT_FALSE(onlyA.isEmpty());
    EXPECT_EQ(cache.rows(*rig.document, descending, onlyA, nullptr).size(), 1u);
    EXPECT_EQ(cache.rows(*rig.document, descending, onlyA, nullptr).size(), 1u);
    const AppLanguage before = L10n::language();
    // Picks whichever language is not current, so the switch is a real change whatever ran before.
    // The selection is shared by the whole process, which is why the old value is put back
    // afterwards.
    LanguageSelection::shared().select(before == AppLanguage::russian ? AppLanguage::english : AppLanguage::russian);
    cache.rows(*rig.document, descending, onlyA, nullptr);
    // `made` was last cleared before the change of direction, so 3 covers everything since: none
    // for the new order, none for the two filtered calls and three for the new language. Rows
    // hidden by the filter are remade as well.
    EXPECT_EQ(made.size(), 3);
    LanguageSelection::shared().select(before);

    // Another document forgets every row of the first.
    made.clear();
    // The second document has its own results and revision. One made row for one answer shows that
    // nothing kept for the first document is reused or returned.
    Rig other;
    other.add(answer("x", "eve", "x.bin", 5, root(9)), other.hubA);
    EXPECT_EQ(cache.rows(*other.document, other.document->sortOrder(), none, nullptr).size(), 1u);
    EXPECT_EQ(made.size(), 1);
}

TEST(SearchRowsCache, RowsThatTieComeInOrderOfTheirIds)
{
    // The ids start in the exact reverse of the expected order, so a sort that merely left ties
    // where they stood would fail. Comparing character by character would put A10 before A9, since
    // 1 sorts before 9.
    std::vector<SearchRow> rows(3);
    rows[0].id = QStringLiteral("tth:B");
    rows[1].id = QStringLiteral("tth:A10");
    rows[2].id = QStringLiteral("tth:A9");
    for (auto &r : rows)
        r.user = QStringLiteral("same");
    SearchRowsCache::sort(rows, {{SearchDocument::SortKey::user, true}});
    EXPECT_EQ(rows[0].id, QStringLiteral("tth:A9")); // runs of digits by value
    EXPECT_EQ(rows[1].id, QStringLiteral("tth:A10"));
    EXPECT_EQ(rows[2].id, QStringLiteral("tth:B"));
}

TEST(SearchResultActions, EachRowGoesWithItsLiveAnswerWithTheMostFreeSlots)
{
    Rig rig;
    // The last argument of `answer` is the number of free slots. The first file is 3 against 5,
    // the second a tie at 2, and the third has the most slots of all, 9, but its only user is
    // treated as gone below.
    rig.add(answer("three", "slow", "f\\film.mkv", 700, root(1), 3), rig.hubA);
    rig.add(answer("five", "fast", "g\\film.mkv", 700, root(1), 5), rig.hubB);
    rig.add(answer("tieA", "first", "a\\song.mp3", 40, root(2), 2), rig.hubA);
    rig.add(answer("tieB", "second", "b\\song.mp3", 40, root(2), 2), rig.hubB);
    rig.add(answer("gone", "away", "c\\doc.pdf", 10, root(3), 9), rig.hubB);
    // A reference into the document's results, not a copy. It can be used to the end of the test
    // because no answer is added after this point.
    const auto &groups = rig.document->results().groups;
    ASSERT_EQ(groups.size(), 3u);

    // An empty place marks a call to `download`, a filled one a call to `downloadInto`, so one
    // list shows both which callback ran and for whom.
    struct Queued {
        QString nick;
        std::optional<DownloadPlace> place;
    };
    std::vector<Queued> queued;
    SearchResultActions::Host host;
    host.download = [&queued](const SearchSource &s) { queued.push_back({s.result.nick, std::nullopt}); };
    host.downloadInto = [&queued](const SearchSource &s, const DownloadPlace &p) { queued.push_back({s.result.nick, p}); };
    SearchResultActions actions(&rig.center, rig.document.get(), nullptr, host);
    // The third file's only user answered through a connection that has since closed.
    actions.isLive = [](const SearchSource &s) { return s.result.nick != QStringLiteral("away"); };

    EXPECT_EQ(actions.liveSource(groups[0].id)->result.nick, QStringLiteral("fast"));
    EXPECT_EQ(actions.liveSource(groups[1].id)->result.nick, QStringLiteral("first"));
    // Free slots do not make up for a closed connection: with its one answer ruled out, the group
    // yields no source at all, in spite of its 9 slots.
    EXPECT_FALSE(actions.liveSource(groups[2].id));
    // A user row means that user's answer, not the group's best.
    EXPECT_EQ(actions.liveSource(SearchResultGroups::childKey(groups[0].id, QStringLiteral("slow")))->result.nick,
              QStringLiteral("slow"));

    QStringList ids{groups[0].id, groups[1].id, groups[2].id};
    actions.queueRows(QSet<QString>(ids.begin(), ids.end()), DownloadPlace::proposed());
    // Queueing also selects the rows it was given, including the third, which has nothing to
    // download. So the selection holds 3 rows while 2 answers are queued.
    EXPECT_EQ(rig.document->selection().size(), 3);
    // Drops the third group, which queued nothing, then sorts the other two ids. A QSet has no
    // order of its own, so the downloads are expected in ascending id order and are compared pair
    // by pair.
    ids.removeLast();
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(queued.size(), 2u);
    for (size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(rig.document->results().source(ids[qsizetype(i)], actions.isLive)->result.nick, queued[i].nick);
        // The proposed place goes through the plain `download` callback, which carries no place; a
        // concrete folder goes through `downloadInto`, as checked further down.
        EXPECT_FALSE(queued[i].place);
    }
    // The chosen sources follow the selection that `queueRows` left behind: three rows selected,
    // two of them with a live answer.
    EXPECT_EQ(actions.chosenSources().size(), 2u);

    // A favourite folder goes to every answer without a panel.
    queued.clear();
    const DownloadPlace folder = DownloadPlace::into(QUrl::fromLocalFile(QStringLiteral("/tmp/films")));
    actions.queueRows({groups[0].id}, folder);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].place, folder);

    // Without a download store nothing can be queued and nothing is reported as queued.
    EXPECT_FALSE(actions.canDownload(groups[0].sources[0]));
    EXPECT_FALSE(actions.isQueued(groups[0].sources[0]));
}

TEST(SearchResultActions, SearchByRootOpensASeparateSearchWhenTheHostCan)
{
    Rig rig;
    std::optional<HubSearchDraft> opened;
    SearchResultActions::Host host;
    host.openSearch = [&opened](const HubSearchDraft &d) { opened = d; };
    SearchResultActions withHost(&rig.center, rig.document.get(), nullptr, host);
    withHost.searchTTH(root(4));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->query, root(4));
    EXPECT_EQ(opened->type, HubSearchFileType::tth);
    // With a host callback the root goes into a new draft, and the document the user is looking at
    // keeps its own search untouched.
    EXPECT_EQ(rig.document->draft(), HubSearchDraft{});

    // Without one the document itself searches by root; no hub is connected, so it fails in
    // the error line and the draft is the root's.
    std::optional<QString> error;
    // An empty host has no `openSearch`, and that is what sends the search by root back to the
    // pane's own document. Its draft takes the root and the type even though there is no hub to
    // send to.
    SearchResultActions alone(&rig.center, rig.document.get(), nullptr, {});
    alone.reportError = [&error](std::optional<QString> e) { error = std::move(e); };
    alone.searchTTH(root(4));
    EXPECT_EQ(rig.document->draft().query, root(4));
    EXPECT_EQ(rig.document->draft().type, HubSearchFileType::tth);
}

TEST(SearchDocumentPane, AMagnetLinkOpensAPaneThatWaitsForFind)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    // The link carries a root, a size of 734003200 bytes (700 MiB) and a name long enough to be
    // cut when the pane is narrow.
    const QString link = QStringLiteral("magnet:?xt=urn:tree:tiger:%1&xl=734003200&dn=Movie.With.A.Rather.Long.Name.mkv").arg(root(7));
    const auto magnet = MagnetLink::parsing(link);
    ASSERT_TRUE(magnet.ok());
    // The router makes the document through the centre with the draft already filled in. It is not
    // the rig's own document, so the pane is given the value returned here.
    auto document = LinkRouter::searchDocument(magnet.value(), rig.center);
    ASSERT_TRUE(document.ok());
    SearchDocumentPane pane(&rig.center, nullptr, document.value(), nullptr, {});
    pane.resize(1200, 760);
    pane.show();
    // Lets the pending show and layout events run first, because the banner's text depends on the
    // width it is given.
    QApplication::processEvents();

    auto *banner = pane.findChild<MagnetLinkBanner *>(QStringLiteral("search.magnet"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->isVisible());
    const QString text = pane.findChild<QLabel *>(QStringLiteral("search.magnet.text"))->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ссылка: Movie.With.A.Rather.Long.Name.mkv · "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("нажмите «Найти», чтобы искать по TTH"))) << text.toStdString();
    EXPECT_EQ(pane.query(), root(7));
    EXPECT_EQ(pane.document().draft().type, HubSearchFileType::tth);
    // The query and its type are in place, but no request exists until the user submits: following
    // a link must not send a search by itself.
    EXPECT_FALSE(pane.document().request()); // not started
    EXPECT_EQ(pane.document().phase(), SearchDocument::Phase::idle);
    EXPECT_EQ(pane.title(), QStringLiteral("Поиск"));
    EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("search.placeholder.text"))->text(),
              QStringLiteral("Сначала подключитесь к хабу."));
    EXPECT_FALSE(pane.findChild<QAction *>(QStringLiteral("search.download"))->isEnabled());

    // A pane at its narrowest cuts the line in the middle: the name's start and the hint's end stay.
    const QString whole = MagnetLinkBanner::text(magnet.value(), false);
    // The qualified call reads the minimum width held by QWidget itself, even if the pane's class
    // declares something under the same name.
    pane.resize(pane.QWidget::minimumWidth(), 760);
    QApplication::processEvents();
    const QString cut = pane.findChild<QLabel *>(QStringLiteral("search.magnet.text"))->text();
    EXPECT_NE(cut, whole);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("Ссылка: Mo"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(QStringLiteral("TTH"))) << cut.toStdString();
    // U+2026 is the one-character ellipsis. Together with the checks on both ends it shows that
    // the middle was cut, and widening the pane below must bring back the whole text.
    EXPECT_TRUE(cut.contains(QChar(0x2026)));
    pane.resize(1200, 760);
    QApplication::processEvents();
    EXPECT_EQ(pane.findChild<QLabel *>(QStringLiteral("search.magnet.text"))->text(), whole);

    // A link without a usable name shows its root instead, and no size when it has none.
    const auto bare = MagnetLink::parsing(QStringLiteral("magnet:?xt=urn:tree:tiger:%1").arg(root(7)));
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(MagnetLinkBanner::text(bare.value(), true), QStringLiteral("Ссылка: ") + root(7));
}

TEST(SearchDocumentPane, ShowsGroupedResultsInBothLanguages)
{
    Rig rig;
    HubSearchDraft draft;
    draft.query = QStringLiteral("film");
    rig.document->setDraft(draft);
    // Four answers but three roots: the first two share root 11 despite different folders, users
    // and hubs, so the table has three top-level rows.
    rig.add(answer("1", "kxncdc", "share\\films\\Autumn in Moscow.mkv", 1'468'006'400, root(11), 2), rig.hubA);
    rig.add(answer("2", "kxeisk", "kx\\video\\Autumn in Moscow.mkv", 1'468'006'400, root(11), 4), rig.hubB);
    rig.add(answer("3", "orion", "music\\film scores\\Main theme.flac", 31'457'280, root(12), 0), rig.hubA);
    rig.add(answer("4", "vega", "docs\\film-list.pdf", 182'000, root(13), 1), rig.hubB);
    rig.document->setShowsInspector(true);
    // Each language gets a new pane over the same document, so the texts are built afresh while
    // the results and the inspector setting carry over.
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        SearchDocumentPane pane(&rig.center, nullptr, rig.document, nullptr, {});
        pane.resize(1200, 760);
        pane.show();
        auto *table = pane.findChild<QTreeWidget *>(QStringLiteral("hub.search.results"));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->topLevelItemCount(), 3);
        table->expandAll();
        table->setCurrentItem(table->topLevelItem(0));
        QApplication::processEvents();
        EXPECT_EQ(rig.document->selection().size(), 1);
        EXPECT_FALSE(pane.findChild<QWidget *>(QStringLiteral("search.placeholder"))->isVisible());
        // The film is found by its two user rows, not by position, because its place in the table
        // depends on the sort order.
        QTreeWidgetItem *film = nullptr;
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            if (table->topLevelItem(i)->childCount() == 2)
                film = table->topLevelItem(i);
        ASSERT_NE(film, nullptr) << "the two answers for the same root share one row";
        EXPECT_EQ(film->text(3), QStringLiteral("2"));
        const QString shot = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/search-pane-") +
                             (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) +
                             QStringLiteral(".png");
        // Saving a pixmap does not create missing folders, so the path is made first.
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(pane.grab().save(shot));
    }
    // The loop ends in English; the shared selection goes back to Russian so the language does not
    // leak into later tests.
    LanguageSelection::shared().select(AppLanguage::russian);
}

TEST(SearchResultsTable, MenuCopiesAndOwnershipFollowTheRows)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    rig.add(answer("1", "ann", "films\\same.mkv", 700, root(1), 1), rig.hubA);
    rig.add(answer("2", "ben", "films\\same.mkv", 700, root(1), 2), rig.hubB);
    rig.add(answer("3", "cid", "notes\\plain.txt", 10, std::nullopt, 2), rig.hubA);
    QString shared;
    SearchResultActions::Host host;
    host.download = [](const SearchSource &) {};
    // The path is captured by reference and starts empty, so the host first reports nothing
    // shared. Filling it later changes the host's reply without building a new pane.
    host.sharedPathForTTH = [&shared](const QString &tth) -> std::optional<QString> {
        if (tth == root(1) && !shared.isEmpty())
            return shared;
        return std::nullopt;
    };
    SearchDocumentPane pane(&rig.center, nullptr, rig.document, nullptr, host);
    SearchResultsTable &table = pane.table();
    const auto &groups = rig.document->results().groups;
    const QString film = groups[0].id;
    const QString note = groups[1].id;
    const QSet<QString> filmAndUsers{film, SearchResultGroups::childKey(film, QStringLiteral("ann")),
                                     SearchResultGroups::childKey(film, QStringLiteral("ben"))};

    // A group and its users that share one path copy it once; rows without a root copy no TTH.
    const std::function<QString(const SearchRow &)> path = [](const SearchRow &r) { return r.path; };
    const std::function<QString(const SearchRow &)> tth = [](const SearchRow &r) { return r.tth; };
    // Three rows go in and one line comes out, because equal texts are merged. The note has no
    // root, so its empty text adds no line and the result is empty.
    EXPECT_EQ(table.copyText(filmAndUsers, path), QStringLiteral("films\\same.mkv"));
    EXPECT_EQ(table.copyText({note}, tth), QString());

    // Nobody's hub is up: nothing to download, the copy commands still work.
    auto menu = table.menu({film});
    const auto item = [&menu](const QString &title) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == title)
                return a;
        ADD_FAILURE() << "no item " << title.toStdString();
        return nullptr;
    };
    EXPECT_FALSE(item(QStringLiteral("Скачать"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("Искать другие источники"))->isEnabled());
    // A magnet link is made from the file's own data, so it needs no connected hub, unlike the two
    // commands above it.
    EXPECT_TRUE(item(QStringLiteral("Скопировать magnet-ссылку"))->isEnabled());
    EXPECT_FALSE(table.menu({note})->actions().isEmpty());
    auto empty = table.menu({});
    for (QAction *a : empty->actions()) {
        // Separators and submenu entries are passed over; each plain command must be disabled when
        // no row is given.
        if (!a->isSeparator() && !a->menu()) {
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        }
    }

    // The own share wins the ownership cell.
    EXPECT_EQ(table.ownershipCell(film).first, QString());
    shared = QStringLiteral("/home/me/share/same.mkv");
    // The cell is worked out when asked, so the new path shows at once. The pair holds the short
    // cell text and the longer explanation with the path.
    EXPECT_EQ(table.ownershipCell(film),
              std::make_pair(QStringLiteral("В раздаче"), QStringLiteral("Уже есть у вас: /home/me/share/same.mkv")));

    // Clicking a header sorts by it; clicking it again turns the direction.
    table.header()->sectionClicked(SearchResultsTable::sizeColumn);
    // The header's signal is emitted directly, which does the work of a mouse click. The first
    // click on a new column sorts ascending and the second turns it round.
    ASSERT_EQ(rig.document->sortOrder().front().key, SearchDocument::SortKey::size);
    EXPECT_TRUE(rig.document->sortOrder().front().ascending);
    table.header()->sectionClicked(SearchResultsTable::sizeColumn);
    EXPECT_FALSE(rig.document->sortOrder().front().ascending);
    QApplication::processEvents();
    // Sorted by size from the largest, the film of 700 bytes stands above the note of 10. The row
    // is identified by the id stored under `idRole`, not by its text.
    EXPECT_EQ(table.topLevelItem(0)->data(0, SearchResultsTable::idRole).toString(), film);
}

TEST(SearchDocumentPane, TheWindowSearchFieldEditsTheQueryAndFollowsIt)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    SearchDocumentPane pane(&rig.center, nullptr, rig.document, nullptr, {});
    QStringList shown;
    // Context object for the connection. Being declared after `shown`, it is destroyed first, so
    // the lambda is disconnected before the list it writes to goes away.
    QObject watching;
    QObject::connect(&pane, &SearchDocumentPane::queryChanged, &watching, [&shown](const QString &q) { shown.append(q); });
    pane.setQuery(QStringLiteral("alpha"));
    EXPECT_EQ(rig.document->draft().query, QStringLiteral("alpha"));
    pane.evaluate();
    EXPECT_TRUE(shown.isEmpty()) << "the field that typed it is not told again";
    // A search by root changes the query from elsewhere: the field follows.
    pane.actions().searchTTH(root(3));
    pane.evaluate();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), root(3));
    // No hub to ask: Return starts nothing.
    pane.submitQuery();
    EXPECT_EQ(rig.document->phase(), SearchDocument::Phase::idle);
}

TEST(SearchResultsTable, MenuOffersTheAnsweringUsersOncePerHubAndReportsInTheStatusBar)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    rig.add(answer("1", "ben", "films\\same.mkv", 700, root(1), 1), rig.hubA);
    rig.add(answer("2", "ann", "films\\same.mkv", 700, root(1), 2), rig.hubB);
    rig.add(answer("3", "ann", "films\\other.mkv", 70, root(2), 2), rig.hubB);
    SearchDocumentPane pane(&rig.center, nullptr, rig.document, nullptr, {});
    // Replaces the liveness check so that all users count as connected; `evaluate` is called next
    // so the pane takes the change into account.
    pane.actions().isLive = [](const SearchSource &) { return true; };
    pane.evaluate();
    SearchResultsTable &table = pane.table();
    const auto &groups = rig.document->results().groups;
    const QString film = groups[0].id;
    const QString other = groups[1].id;
    // Three rows but two people: ann's row under the film, ben's row, and the other file, whose
    // only answer is again from ann on the same hub.
    const QSet<QString> rows{SearchResultGroups::childKey(film, QStringLiteral("ann")),
                             SearchResultGroups::childKey(film, QStringLiteral("ben")), other};
    const auto titles = [](QMenu &menu) {
        QHash<QString, QAction *> items;
        for (QAction *a : menu.actions())
            items.insert(a->text(), a);
        return items;
    };
    EXPECT_FALSE(titles(*table.menu(rows)).contains(QStringLiteral("Скопировать ники"))) << "no user menu from the host";

    QString copied;
    int removed = 0;
    UserMenuContext context;
    context.copy = [&copied](const QString &text) { copied = text; };
    // The menu offers what the context can do. The queue part is present, so removing sources is
    // offered; nothing for fetching lists is set, so comparing with the queue is left out.
    context.queue = UserMenuContext::Queue{};
    context.queue->removeOne = [&removed](const QString &) {
        ++removed;
        return UserQueueCommands::Removal{};
    };
    pane.setUserMenu(context);
    // Kept in a variable because the map below holds plain pointers to the menu's actions, which
    // are triggered later.
    auto menu = table.menu(rows);
    const auto items = titles(*menu);
    ASSERT_TRUE(items.contains(QStringLiteral("Скопировать ники")));
    EXPECT_FALSE(items.contains(QStringLiteral("Открыть список файлов"))) << "the results menu opens lists itself";
    EXPECT_FALSE(items.contains(QStringLiteral("Сравнить с очередью"))) << "no way to fetch lists was given";
    items.value(QStringLiteral("Скопировать ники"))->trigger();
    EXPECT_EQ(copied, QStringLiteral("ann\nben")) << "ann answered twice from one hub: once";

    items.value(QStringLiteral("Убрать из источников очереди"))->trigger();
    // One call for each distinct user, ann and ben, not one for each of the three rows.
    EXPECT_EQ(removed, 2);
    pane.show();
    QApplication::processEvents();
    auto *notice = pane.findChild<QLabel *>(QStringLiteral("search.document.notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_FALSE(pane.findChild<QLabel *>(QStringLiteral("search.document.progress"))->isVisible());
}

TEST(SearchResultsTable, ColumnWidthsComeBackFromTheSettings)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    rig.add(answer("1", "ann", "films\\same.mkv", 700, root(1), 1), rig.hubA);
    // The settings live in a temporary folder, leaving the user's own alone. The folder is
    // declared before the settings object and so outlives it.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("settings")));
    // Stored before the pane is built, since the pane is what reads them: one usable width and one
    // negative width that must be ignored.
    defaults.set(SearchResultsTable::widthsKey, QVariantMap{{QStringLiteral("size"), 222}, {QStringLiteral("hub"), -5}});
    SearchDocumentPane pane(&rig.center, nullptr, rig.document, nullptr, {}, &defaults);
    pane.resize(1200, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The saved width may arrive only once events have run after the window is shown, so the test
    // polls for up to three seconds and stops as soon as the column measures 222.
    QDeadlineTimer deadline(3000);
    while (pane.table().header()->sectionSize(SearchResultsTable::sizeColumn) != 222 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(pane.table().header()->sectionSize(SearchResultsTable::sizeColumn), 222);
    EXPECT_GT(pane.table().header()->sectionSize(SearchResultsTable::hubColumn), 0) << "a width below zero is ignored";
}

TEST(SearchProgressIndicator, TheWaitCountsDownAndNeverGoesNegative)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC);
    const QDateTime end = start.addSecs(20);
    // The wait lasts 20 seconds. At 12.2 seconds 7.8 remain, shown as 8; at 20 and at 25 the
    // countdown gives way to the receiving text; a clock 5 seconds before the start counts as
    // nothing elapsed, so the full 20 show.
    struct Case {
        qint64 ms;
        QString text;
    } cases[] = {{12'200, QStringLiteral("Ожидание: 8 с")},
                 {20'000, QStringLiteral("Приём ответов")},
                 {25'000, QStringLiteral("Приём ответов")},
                 {-5'000, QStringLiteral("Ожидание: 20 с")}};
    LanguageSelection::shared().select(AppLanguage::russian);
    for (const Case &c : cases) {
        const auto w = SearchProgressIndicator::wait(start, end, start.addMSecs(c.ms));
        EXPECT_EQ(SearchProgressIndicator::waitText(w), c.text) << c.ms;
        EXPECT_GE(w.elapsed, 0);
    }
    // An end equal to the start waits one second.
    EXPECT_EQ(SearchProgressIndicator::wait(start, start, start).total, 1);
    // An idle search shows nothing.
    Rig rig;
    SearchProgressIndicator idle(rig.document.get());
    EXPECT_EQ(idle.form(), SearchProgressIndicator::Form::empty);
}

TEST(SearchFileIcons, OneThemeRequestPerTypeAndFoldersAlwaysLookLikeFolders)
{
    // The counter belongs to the whole process, so the test compares against its starting value.
    // This relies on no earlier test in the run having asked for a JPEG icon.
    const int before = SearchFileIcons::themeRequests();
    SearchFileIcons::icon(QStringLiteral("a.JPG"), false);
    SearchFileIcons::icon(QStringLiteral("b.jpg"), false);
    SearchFileIcons::icon(QStringLiteral("c.jpeg"), false);
    // Three names cost one request: case is ignored, and jpg and jpeg lead to the same type.
    EXPECT_EQ(SearchFileIcons::themeRequests(), before + 1);
    SearchFileIcons::icon(QStringLiteral("README"), false);
    SearchFileIcons::icon(QStringLiteral("photos.jpg"), true);
    // Neither call asks the theme for a new type: README has no extension, and the folder flag
    // outweighs the .jpg in the folder's name.
    EXPECT_EQ(SearchFileIcons::themeRequests(), before + 1);
}

// Search answers ask a hub command's prompts in the application's one command sheet.
TEST(SearchHubCommandSheet, AsksEachPromptOnceAndSendsTheAnswers)
{
    HubUserCommand command;
    command.path = {QStringLiteral("Report"), QStringLiteral("File")};
    // The same prompt appears twice in the text, but it is asked once and its answer goes into
    // both places.
    command.text = QStringLiteral("<%[mynick]> %[nick] %[fileFN] %[line:Why] %[line:Why]|");
    HubUserCommandSubject subject;
    subject.nickname = QStringLiteral("bob");
    subject.filePath = QStringLiteral("films\\a.mkv");
    ASSERT_EQ(command.prompts(), QStringList{QStringLiteral("Why")});
    subject.answers.insert(QStringLiteral("Why"), QString());
    std::optional<HubUserCommandSubject> sent;
    HubUserCommandSheet sheet(HubUserCommandRequest{QUuid::createUuid(), command, subject, QStringLiteral("Hub"),
                                                    QStringLiteral("me"), std::nullopt},
                              [&sent](const HubUserCommandSubject &s) { sent = s; });
    const QList<QLineEdit *> fields = sheet.fields();
    ASSERT_EQ(fields.size(), 1);
    fields.front()->setText(QStringLiteral("fake"));
    const QString preview = sheet.previewText();
    EXPECT_TRUE(preview.startsWith(QStringLiteral("<me> bob"))) << preview.toStdString();
    EXPECT_TRUE(preview.contains(QStringLiteral("fake fake"))) << preview.toStdString();
    // `click()` runs its handlers before it returns, so the send callback has already stored the
    // subject when the next line checks it.
    sheet.sendButton()->click();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->answers.value(QStringLiteral("Why")), QStringLiteral("fake"));
}

TEST(SearchDocumentInspector, FileFactsDependOnHowManyAnswered)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    Rig rig;
    // A size of 0 is a real value here, and `reading` names the encoding in which the path was
    // read; both must appear in the facts for a single answer.
    HubSearchResult legacy = answer("1", "ann", "films\\same.mkv", 0, root(1), 1);
    legacy.reading = QStringLiteral("windows-1251");
    rig.add(legacy, rig.hubA);
    SearchDocumentInspector inspector(&rig.center, rig.document.get());
    // `isVisibleTo` works although the inspector itself is not shown. Zero-width spaces are
    // removed from a copy of each text so that whole strings can be compared.
    const auto labels = [&inspector] {
        QStringList texts;
        for (QLabel *l : inspector.findChildren<QLabel *>())
            if (l->isVisibleTo(&inspector))
                texts << l->text().remove(QChar(0x200B));
        return texts;
    };
    const auto &group = rig.document->results().groups.front();
    inspector.present(group.sources.front(), group);
    QApplication::processEvents();
    QStringList shown = labels();
    EXPECT_TRUE(shown.contains(QStringLiteral("Windows-1251 (путь)")));
    EXPECT_TRUE(shown.contains(FileSize::text(0))) << "a file of 0 bytes shows its size, not a dash";
    EXPECT_FALSE(shown.contains(QStringLiteral("Ников: 1, хабов: 2")));

    // The same user on a second hub: one line of nicks and hubs instead of the user block.
    rig.add(answer("2", "ann", "other\\same.mkv", 0, root(1), 1), rig.hubB);
    // Fetched again after the new answer instead of reusing `group`, because adding to the results
    // may move what the earlier reference pointed to.
    const auto &both = rig.document->results().groups.front();
    inspector.present(both.sources.front(), both);
    QApplication::processEvents();
    shown = labels();
    // Nicks are counted without repeats, so ann on two hubs gives one nick and two hubs. The
    // encoding belongs to a single answer's path and is dropped once there are several.
    EXPECT_TRUE(shown.contains(QStringLiteral("Ников: 1, хабов: 2")));
    EXPECT_FALSE(shown.contains(QStringLiteral("Windows-1251 (путь)")));

    // Nothing selected: the search comes first, no file section.
    inspector.present(std::nullopt, std::nullopt);
    QApplication::processEvents();
    // The file section has to be gone from the widget tree, not merely hidden, since `findChild`
    // also finds hidden widgets.
    EXPECT_EQ(inspector.findChild<QGroupBox *>(QStringLiteral("search.inspector.file")), nullptr);
}

} // namespace
