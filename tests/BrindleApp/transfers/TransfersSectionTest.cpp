// The transfers section's logic: the stored direction, the visible and expanded rows, the
// people behind rows, the footer's figures, and which menu blocks a selection offers.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/transfers/TransfersSection.h"
#include "support/InterfaceLanguageTest.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Item = TransfersMenuModel::Item;
const QString hub = QStringLiteral("adc://127.0.0.1:1511");
const QString otherHub = QStringLiteral("adc://127.0.0.1:1512");

// Callers that hand the row to fileRow pass an empty job, because fileRow puts in the real one.
TransferRow connectionRow(const QUuid &job, const QString &nick, const QString &at = hub)
{
    TransferRow r;
    r.kind = TransferRow::Connection{job, DownloadSource{at, nick, QString()}};
    r.id = QStringLiteral("d:") + job.toString() + nick + at;
    r.user = nick;
    r.folder = QStringLiteral("/dl");
    return r;
}

// Takes the connections by value because it rewrites them to belong to the new file. Each one must
// hold a TransferRow::Connection, or std::get throws.
TransferRow fileRow(const QString &name, std::vector<TransferRow> children, std::optional<double> speed = {})
{
    TransferRow r;
    // The job is new on each call while the row id depends only on the name. Two calls with the
    // same name thus act like two rebuilds of one row, which the expansion test needs.
    const QUuid job = QUuid::createUuid();
    r.kind = TransferRow::File{job};
    r.id = QStringLiteral("f:") + name;
    r.name = name;
    r.folder = QStringLiteral("/dl");
    r.speed = speed;
    for (TransferRow &c : children) {
        // The file and its connections must share a job, since menu entries that need a single job
        // compare them.
        c.kind = TransferRow::Connection{job, std::get<TransferRow::Connection>(c.kind).source};
        // The connection ids were made with an empty job, so the same nick on the same hub under
        // two files would share an id without this suffix.
        c.id += name;
    }
    // Leaves the children unset when there are none, as TransferRow::rows does for a file without
    // connections.
    if (!children.empty())
        r.children = std::move(children);
    return r;
}

TransferRow waitingRow(const QString &nick, const QString &at = hub)
{
    TransferRow r;
    r.kind = TransferRow::Waiting{DownloadPerson{at, nick}};
    r.id = QStringLiteral("w:") + at + nick;
    r.user = nick;
    return r;
}

// An empty folder stands for an upload with no place on disk to open, and an unset speed for one
// that is not moving.
TransferRow uploadRow(const QString &name, const QString &folder, std::optional<double> speed)
{
    TransferRow r;
    r.kind = TransferRow::Upload{QUuid::createUuid()};
    r.id = QStringLiteral("u:") + name;
    r.direction = FinishedTransfer::Direction::upload;
    r.name = name;
    r.folder = folder;
    r.speed = speed;
    return r;
}

class TransfersSectionLogic : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
    }
};

TEST_F(TransfersSectionLogic, TheDirectionIsStoredByItsExactRawText)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    EXPECT_EQ(TransferDirection::load(defaults), TransferDirectionFilter::all);
    TransferDirection::store(defaults, TransferDirectionFilter::uploads);
    // A second object over the same directory reads the value while the first is still alive, so
    // store() has to write it out without waiting for the first to be destroyed.
    UserDefaults again(dir.path());
    EXPECT_EQ(TransferDirection::load(again), TransferDirectionFilter::uploads);
    // The stored text is compared exactly, including its case. Anything unknown, even an empty
    // text, falls back to showing all directions instead of failing.
    for (const char *bad : {"Uploads", "UPLOADS", "", "sideways"}) {
        again.set(TransferDirection::key, QString::fromUtf8(bad));
        EXPECT_EQ(TransferDirection::load(again), TransferDirectionFilter::all) << bad;
    }
    // The titles are asked for again after each switch of language, so tabs() must not keep texts
    // from an earlier call.
    use(AppLanguage::english);
    EXPECT_EQ(TransferDirection::tabs()[1].title, QStringLiteral("Downloads"));
    use(AppLanguage::russian);
    EXPECT_EQ(TransferDirection::tabs()[1].title, QStringLiteral("Скачивание"));
}

TEST_F(TransfersSectionLogic, DirectionHidesRowsAndTheFooterCountsWhatIsLeft)
{
    // File "a" moves at 300 with two connections, while "b" has speed 0 and none. One person
    // waits, and of the two uploads only the first has a speed.
    const TransfersSection::Rows rows{
        fileRow(QStringLiteral("a"), {connectionRow({}, QStringLiteral("x")), connectionRow({}, QStringLiteral("y"))}, 300),
        fileRow(QStringLiteral("b"), {}, 0), waitingRow(QStringLiteral("w")),
        uploadRow(QStringLiteral("u1"), QStringLiteral("/s"), 50), uploadRow(QStringLiteral("u2"), QString(), {})};
    const auto all = TransfersSection::visible(rows, {}, TransferDirectionFilter::all, &TransferRow::defaultLess);
    EXPECT_EQ(all.size(), 5u);
    // The footer works on the rows that are left after the direction filter, but it also looks
    // inside them: the 2 connections are children of "a" and are not among the 5 visible rows.
    const auto f = TransfersSection::footer(all);
    EXPECT_EQ(f.files, 2);
    EXPECT_EQ(f.activeFiles, 1);
    // Files that are not active: 2 - 1 = 1. A speed of 0 does not make "b" active.
    EXPECT_EQ(f.connectingFiles(), 1);
    EXPECT_EQ(f.connections, 2);
    EXPECT_EQ(f.waiting, 1);
    EXPECT_EQ(f.uploads, 2);
    EXPECT_EQ(f.activeUploads, 1);
    EXPECT_EQ(f.downloadSpeed, 300);
    EXPECT_EQ(f.uploadSpeed, 50);
    // The footer prints a zero speed as a figure, unlike TransferFormat::speed, which prints a
    // dash.
    EXPECT_EQ(TransfersSection::footerSpeed(0), QStringLiteral("0 Б/с"));

    // No comparison is given here, and visible() must accept that.
    const auto ups = TransfersSection::visible(rows, {}, TransferDirectionFilter::uploads, {});
    EXPECT_EQ(ups.size(), 2u);
    EXPECT_EQ(TransfersSection::footer(ups).files, 0);
    const auto downs = TransfersSection::visible(rows, {}, TransferDirectionFilter::downloads, {});
    // A waiting person counts as a download: two files and one person make 3.
    EXPECT_EQ(downs.size(), 3u);
    EXPECT_EQ(TransfersSection::emptyTitle(TransferDirectionFilter::uploads), QStringLiteral("Нет отдач"));
    EXPECT_EQ(TransfersSection::emptyTitle(TransferDirectionFilter::downloads), QStringLiteral("Нет скачиваний"));
    EXPECT_EQ(TransfersSection::emptyTitle(TransferDirectionFilter::all), QStringLiteral("Ничего не передаётся"));
}

TEST_F(TransfersSectionLogic, ExpandedFilesListTheirConnectionsAcrossRebuildsAndSortingMovesOnlyTopRows)
{
    // Builds all rows anew each time, with new jobs, so only the row ids link one build to the
    // next.
    const auto build = [](std::optional<double> speedOfB) {
        return TransfersSection::Rows{
            fileRow(QStringLiteral("a"), {connectionRow({}, QStringLiteral("z")), connectionRow({}, QStringLiteral("m"))}, 10),
            fileRow(QStringLiteral("b"), {}, speedOfB)};
    };
    // Expansion is remembered by row id, which is why it survives a rebuild.
    const QSet<QString> expanded{QStringLiteral("f:a")};
    // Connection rows have no name in these tests, so they are listed by nick.
    auto names = [](const TransfersSection::Rows &rows) {
        QStringList out;
        for (const auto &r : rows)
            out << (r.isConnection() ? r.user : r.name);
        return out;
    };
    // File "a" moves and "b" does not, so "a" leads. Its connections stay in the order z, m, which
    // shows that the comparison is not applied to them. They are put in after sorting, so they
    // cannot drift away from their file.
    const auto first = TransfersSection::shown(
        TransfersSection::visible(build(std::nullopt), {}, TransferDirectionFilter::all, &TransferRow::defaultLess), expanded);
    EXPECT_EQ(names(first), (QStringList{QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("m"), QStringLiteral("b")}));
    // The next rebuild makes b the fastest: it moves above a, whose connections stay under it.
    const auto second = TransfersSection::shown(
        TransfersSection::visible(build(500), {}, TransferDirectionFilter::all, &TransferRow::defaultLess), expanded);
    EXPECT_EQ(names(second), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("z"), QStringLiteral("m")}));
    // With nothing expanded only the two files are shown.
    EXPECT_EQ(TransfersSection::shown(build(500), {}).size(), 2u);
    // Flattening ignores what is expanded: two files and two connections make 4.
    EXPECT_EQ(TransfersSection::flattened(build(500)).size(), 4u);
}

TEST_F(TransfersSectionLogic, PeopleAreDistinctByNickAndHubInFirstSeenOrder)
{
    const QUuid record = QUuid::createUuid();
    TransferRow up = uploadRow(QStringLiteral("u"), QString(), {});
    // Replaces the random record id with a known one, so that the lookup below can recognise this
    // upload.
    up.kind = TransferRow::Upload{record};
    const TransfersSection::Rows rows{
        fileRow(QStringLiteral("a"), {connectionRow({}, QStringLiteral("anna"))}),
        fileRow(QStringLiteral("b"), {connectionRow({}, QStringLiteral("anna")), connectionRow({}, QStringLiteral("anna"), otherHub)}),
        waitingRow(QStringLiteral("anna")), up};
    // An upload row holds only a record id, so its peer comes from this lookup as a nick and a
    // hub; the other rows carry their person themselves.
    const auto people = TransfersSection::people(rows, [&](const QUuid &id) -> std::optional<std::pair<QString, QString>> {
        if (id == record)
            return std::pair{QStringLiteral("bob"), QString()};
        return std::nullopt;
    });
    // The rows name a person five times: anna, anna, anna on the other hub, anna waiting, and bob.
    // The same nick on another hub is someone else, so three remain, in the order first met.
    ASSERT_EQ(people.size(), 3);
    EXPECT_EQ(people[0], (UserMenuPerson{QStringLiteral("anna"), hub}));
    EXPECT_EQ(people[1], (UserMenuPerson{QStringLiteral("anna"), otherHub}));
    // The lookup gave an empty hub, which becomes an unset one.
    EXPECT_EQ(people[2], (UserMenuPerson{QStringLiteral("bob"), std::nullopt}));
}

TEST_F(TransfersSectionLogic, TheRowMenuOffersWhatTheSelectionAllows)
{
    const TransferRow a = fileRow(QStringLiteral("a"), {connectionRow({}, QStringLiteral("anna"))});
    const TransferRow b = fileRow(QStringLiteral("b"), {});
    const TransferRow w = waitingRow(QStringLiteral("wait"));
    const TransferRow upFolder = uploadRow(QStringLiteral("u"), QStringLiteral("/srv/share"), 5);
    const TransferRow upList = uploadRow(QStringLiteral("list"), QString(), 5);
    const TransfersSection::Rows rows{a, b, w, upFolder, upList};
    // Read from the finished file row, because fileRow changes the ids of its connections.
    const QString connectionId = a.children->front().id;
    // Answers for any record, so the upload rows have a person behind them and can offer the user
    // menu.
    const auto noPeer = [](const QUuid &) -> std::optional<std::pair<QString, QString>> {
        return std::pair{QStringLiteral("peer"), hub};
    };
    // The two flags say whether the user menu and the source search are available at all;
    // singleJob says whether entries meant for one download should be enabled.
    struct Case {
        const char *what;
        QSet<QString> selection;
        bool userMenu;
        bool search;
        std::vector<Item> items;
        bool singleJob;
    };
    // Entries follow the kinds of the selected rows. A connection adds closing, a file adds
    // removal from the queue, and a file with its own connection adds both while still counting as
    // one job. Two files keep the search entry but disable it. Turning the search flag off removes
    // the entry, as in the fourth case. With nothing selected the menu is empty even though both
    // flags are on.
    const std::vector<Case> cases{
        {"nothing", {}, true, true, {}, false},
        {"one connection", {connectionId}, false, true,
         {Item::openFolders, Item::showInQueue, Item::searchSources, Item::copyMagnets, Item::pause, Item::closeConnections},
         true},
        {"two files", {a.id, b.id}, false, true,
         {Item::openFolders, Item::showInQueue, Item::searchSources, Item::copyMagnets, Item::pause, Item::removeFromQueue},
         false},
        {"file and its connection", {a.id, connectionId}, false, false,
         {Item::openFolders, Item::showInQueue, Item::copyMagnets, Item::pause, Item::closeConnections, Item::removeFromQueue},
         true},
        {"waiting only", {w.id}, true, true, {Item::userMenu, Item::retryNow}, false},
        {"uploads only", {upFolder.id, upList.id}, true, true, {Item::userMenu, Item::openFolders, Item::stopUploads}, false},
    };
    for (const Case &c : cases) {
        const auto m = TransfersMenuModel::make(rows, c.selection, c.userMenu, c.search, noPeer);
        std::vector<Item> items;
        for (const auto &e : m.entries)
            items.push_back(e.item);
        EXPECT_EQ(items, c.items) << c.what;
        // Some selections do not offer this entry, and entry() then returns null, so the state is
        // checked only where the entry exists.
        if (const auto *show = m.entry(Item::showInQueue)) {
            EXPECT_EQ(show->enabled, c.singleJob) << c.what;
        }
        if (const auto *search = m.entry(Item::searchSources)) {
            EXPECT_EQ(search->enabled, c.singleJob) << c.what;
        }
    }
    // Both uploads are selected but only one has a folder; the empty one must not become a target.
    const auto uploads = TransfersMenuModel::make(rows, {upFolder.id, upList.id}, false, false, noPeer);
    EXPECT_EQ(uploads.targets.folders, QStringList{QStringLiteral("/srv/share")});
    // With one connection selected the title is in the singular.
    EXPECT_EQ(TransfersMenuModel::make(rows, {connectionId}, false, false, noPeer).entry(Item::closeConnections)->title,
              QStringLiteral("Закрыть соединение"));
}

TEST_F(TransfersSectionLogic, ADoubleClickFollowsTheFirstSelectedRowOnly)
{
    const TransferRow f = fileRow(QStringLiteral("a"), {});
    const TransferRow up = uploadRow(QStringLiteral("u"), QString(), {});
    // "First" means first in the list of rows, since the selection is a set and has no order. An
    // upload leads here, so there is no job, although a selected file follows it.
    EXPECT_FALSE(TransfersSection::primaryJob({up, f}, {up.id, f.id}));
    EXPECT_EQ(TransfersSection::primaryJob({f, up}, {up.id, f.id}), f.jobID());
}

TEST_F(TransfersSectionLogic, TimeLeftAndProgressTexts)
{
    TransferRow r;
    r.total = 1'000'000;
    // Seconds are shown up to the minutes and dropped once there are hours: 90 gives 1 min 30 s
    // and 7500 gives 2 h 5 min. Parts that are zero are left out, as with 7200. A remainder of 0.2
    // s reads as 1 s, never as 0.
    const std::vector<std::pair<double, QString>> cases{
        {30, QStringLiteral("30 с")},          {90, QStringLiteral("1 мин 30 с")}, {7200, QStringLiteral("2 ч")},
        {7500, QStringLiteral("2 ч 5 мин")}, {0.2, QStringLiteral("1 с")}};
    for (const auto &[seconds, text] : cases) {
        r.speed = 1000;
        // At 1000 bytes a second, leaving seconds * 1000 bytes produces the wanted time: for 90 s,
        // 90,000 bytes remain.
        r.done = r.total - qint64(seconds * 1000);
        EXPECT_EQ(TransfersSection::timeLeftText(r), text) << seconds;
    }
    // The same limit as in timeLeftValue(): exactly 1.0 gives no estimate, 1.5 does.
    r.speed = 1.0;
    r.done = 0;
    EXPECT_EQ(TransfersSection::timeLeftText(r), QStringLiteral("—"));
    r.speed = 1.5;
    EXPECT_NE(TransfersSection::timeLeftText(r), QStringLiteral("—"));

    // Before the first byte the cell stays blank, but the help still has something to say. With a
    // total of 0 even the help is empty.
    EXPECT_EQ(TransferProgressText::percent(0, 100), QString());
    EXPECT_EQ(TransferProgressText::text(0, 100), QString());
    EXPECT_FALSE(TransferProgressText::help(0, 100).isEmpty());
    EXPECT_EQ(TransferProgressText::help(5, 0), QString());
    EXPECT_EQ(TransferProgressText::percent(100, 100), QStringLiteral("100%"));
    EXPECT_EQ(TransferProgressText::percent(150, 100), QStringLiteral("100%"));
    // 99.9999 percent is cut to 99.9 and not rounded up, so 100% appears only when everything has
    // arrived.
    EXPECT_EQ(TransferProgressText::percent(999'999, 1'000'000), QStringLiteral("99.9%"));
    EXPECT_EQ(TransferProgressText::percent(425, 1000), QStringLiteral("42.5%"));
    // There is no pie to draw before the first byte or without a known total.
    EXPECT_FALSE(TransferProgressText::pie(0, 100));
    EXPECT_FALSE(TransferProgressText::pie(5, 0));
}

} // namespace
