// The transfers section over a real queue store and upload server: the direction tabs and their
// setting, the footer halves, connection rows that stay open across rebuilds, the toolbar's
// targets, the bottom pane's plain empty text, and pictures in both languages.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/ui/app/CachedTextDelegate.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"
#include "BrindleApp/ui/transfers/TransferProgressCell.h"
#include "BrindleApp/ui/transfers/TransfersNameDelegate.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/ui/transfers/TransfersTableModel.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/InterfaceLanguageTest.h"

#include <QAbstractItemModelTester>
#include <QPaintEvent>
#include <QScreen>
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using Connection = SingleDownloadRunner::Connection;

// A running download that reports its peer connections as the real runner does.
struct LiveRunner : opsfixtures::FakeRunner {
    // Tests change these between rebuilds. connections() hands out a copy, so a new figure shows
    // only once the rows are made again.
    std::vector<Connection> live;
    std::vector<Connection> connections() const override { return live; }
};

// Builds a connection in the middle of a transfer. A third of its segment counts as delivered,
// rounded down: a segment from 0 to 1'000'000 has 333'333. Hub and path are the same for every
// peer, so the connections of one file are told apart by nick, segment and speed.
Connection peer(const QString &nick, double speed, qint64 from, qint64 to, bool secure)
{
    Connection c;
    c.phase = Connection::Phase::transferring;
    c.bytesPerSecond = speed;
    c.source = DownloadSource{storefixtures::hub, nick, QStringLiteral("Share/x")};
    c.segment = ByteRanges::Range{from, to};
    c.delivered = (to - from) / 3;
    c.secure = secure;
    return c;
}

// Makes the folder on each call, as saving a picture does not create missing folders; mkpath also
// succeeds when the folder is already there.
QString shotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots"));
    return QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
}

// Each test gets its own store, server and defaults, with Russian as the language. Tests fill the
// queue through addDownload and addUpload, then open a view over it. Views are locals of the test
// body, so they are gone before TearDown stops the store they were given by reference.
class TransfersView : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        // The tests compare Russian texts, so the language is set before any view exists; Pictures
        // switches it itself.
        use(AppLanguage::russian);
        store = rig.make();
        // Jobs are added only after the store has finished restoring. If the wait fails, the test
        // body is skipped but TearDown still runs: it finds a store to stop and a null server,
        // which reset() accepts.
        ASSERT_TRUE(opsfixtures::until([&] { return !store->restoring(); }));
        server = std::make_unique<UploadServer>(UploadShare{}, std::nullopt, rig.defaults.get());
    }
    void TearDown() override
    {
        // The server goes before the store is stopped, and while the defaults it was given a
        // pointer to are still alive in the rig.
        server.reset();
        opsfixtures::stop(*store);
        InterfaceLanguageTest::TearDown();
    }
    // Queues job n and attaches a runner under the same id, which is how the store ties the
    // connections to the file. An empty list gives a file without connection rows. The checks are
    // EXPECT, since gtest's ASSERT macros need a function that returns void.
    QUuid addDownload(qint64 n, qint64 size, std::vector<Connection> connections)
    {
        auto j = opsfixtures::job(rig.downloads(), n, size);
        EXPECT_TRUE(store->add(j));
        auto runner = std::make_shared<LiveRunner>();
        runner->store = store.get();
        runner->id = j.id;
        runner->live = std::move(connections);
        store->attachRunner(j.id, runner);
        // Kept so that a test can reach the runner later, to alter its live figures or read its
        // count of pauses. The order is that of the addDownload calls, so front() is the first
        // file's runner.
        runners.push_back(runner);
        return j.id;
    }
    // Feeds the server the two events of an upload under way, moving its clock by hand between
    // them. The figures then don't depend on how fast the test runs: 500'000 bytes over 8 seconds
    // is 62'500 a second on average.
    void addUpload(const QString &peerName, const QString &path, qint64 size, qint64 sent)
    {
        // Eight seconds back, so the second event falls at about the real present.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-8);
        server->now = [start] { return start; };
        UploadEvent began;
        began.record = QUuid::createUuid();
        began.path = path;
        began.fileSize = began.length = size;
        server->apply(began, QUuid::createUuid(),
                      {QStringLiteral("Home hub"), QStringLiteral("adc://127.0.0.1:1"), {}, peerName}, true);
        // The same record id ties this event to the upload begun above; the session and the peer
        // are not given again.
        UploadEvent progress{UploadEvent::Kind::sent, began.record};
        progress.sent = sent;
        // The clock stays at this moment after the call, until another addUpload sets it anew.
        server->now = [start] { return start.addSecs(8); };
        server->apply(progress, {}, {}, true);
    }
    // A shown view, its first fill done.
    std::unique_ptr<TransfersSectionView> view(bool embedded = false)
    {
        // No parent is passed, so the unique_ptr is the sole owner and a test can close the view
        // early with reset().
        auto v = std::make_unique<TransfersSectionView>(*store, *server, nullptr, *rig.defaults, embedded);
        v->resize(1200, 520);
        v->show();
        // Runs the event loop for a moment, so that work the view has queued on being shown is
        // done before the test reads its rows.
        QTest::qWait(20);
        return v;
    }
    // Declared first and so destroyed last: the server and the views use the defaults it holds.
    opsfixtures::Rig rig;
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<UploadServer> server;
    std::vector<std::shared_ptr<LiveRunner>> runners;
};

TEST_F(TransfersView, TheDirectionIsKeptAndHidesRowsAndTheFooterHalf)
{
    addDownload(1, 4'000'000, {peer(QStringLiteral("anna"), 120'000, 0, 1'000'000, true)});
    addUpload(QStringLiteral("bob"), QStringLiteral("/srv/share/song.mp3"), 2'000'000, 500'000);
    auto v = view();
    ASSERT_EQ(v->visibleRows().size(), 2u);
    EXPECT_TRUE(v->footerText().contains(QStringLiteral("↓")));
    EXPECT_TRUE(v->footerText().contains(QStringLiteral("↑")));

    // Selects a row before the switch, so that the empty selection and the disabled pause
    // afterwards are an effect of changing the direction.
    v->setSelection({v->visibleRows().front().id});
    auto *tabs = v->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("transfers.direction"));
    ASSERT_NE(tabs, nullptr);
    // Sends the signal of the control itself instead of calling setDirection, so the link from the
    // tabs to the view is tested too.
    emit tabs->activated(2); // the "Отдача" tab
    EXPECT_TRUE(v->selection().isEmpty());
    EXPECT_FALSE(v->pauseAction()->isEnabled());
    ASSERT_EQ(v->visibleRows().size(), 1u);
    EXPECT_TRUE(v->visibleRows().front().isUpload());
    EXPECT_FALSE(v->footerText().contains(QStringLiteral("↓")));
    EXPECT_TRUE(v->footerText().contains(QStringLiteral("↑")));
    // The first view is gone before the second is made, so the direction can reach the new one
    // only through the defaults.
    v.reset();

    // A new view, as after a restart, opens on the stored direction.
    auto again = view();
    EXPECT_EQ(again->direction(), TransferDirectionFilter::uploads);
    again->setDirection(TransferDirectionFilter::downloads);
    ASSERT_EQ(again->visibleRows().size(), 1u);
    EXPECT_TRUE(again->visibleRows().front().isFile());
    EXPECT_FALSE(again->footerText().contains(QStringLiteral("↑")));
    // The stored value is a word, not the index of a tab. It must follow setDirection as well as
    // the tabs.
    EXPECT_EQ(rig.defaults->string(QStringLiteral("transfers.direction.v1")), QStringLiteral("downloads"));
}

TEST_F(TransfersView, AnExpandedFileStaysOpenAcrossRebuildsAndItsConnectionPausesTheFile)
{
    const QUuid id = addDownload(1, 4'000'000, {peer(QStringLiteral("anna"), 100'000, 0, 1'000'000, true),
                                                peer(QStringLiteral("bob"), 50'000, 1'000'000, 2'000'000, false)});
    addDownload(2, 1000, {});
    auto v = view();
    ASSERT_EQ(v->model()->rowCount(), 2);
    const QString fileId = v->visibleRows().front().id;
    v->toggleExpanded(fileId);
    // The two connections come right after their file: row 0 is the first file, 1 is anna, 2 is
    // bob and 3 is the second file, which has no connections to show.
    ASSERT_EQ(v->model()->rowCount(), 4);

    // Anna goes from 333'333 to 383'333 delivered, so the rebuild makes a row that differs from
    // the one shown. The open file must survive that, not just a rebuild with equal rows.
    runners.front()->live[0].delivered += 50'000; // the next rebuild has new figures
    v->presentation().refreshNow([&] { return v->makeRows(); });
    QTest::qWait(20);
    ASSERT_EQ(v->model()->rowCount(), 4);
    EXPECT_EQ(v->model()->rows()[1].user, QStringLiteral("anna"));
    EXPECT_EQ(v->model()->rows()[1].done, runners.front()->live[0].delivered);

    // Selects bob's connection, not the file. Pause then acts on the file it belongs to, and once,
    // though two connections run; stop is off for such a row.
    v->setSelection({v->model()->rows()[2].id});
    EXPECT_TRUE(v->pauseAction()->isEnabled());
    EXPECT_FALSE(v->stopAction()->isEnabled());
    v->pauseAction()->trigger();
    EXPECT_EQ(runners.front()->pauses, 1);
    // Pausing leaves the file in the queue.
    EXPECT_TRUE(store->queue().entry(id));

    // The second toggle closes the file again and takes both connection rows away.
    v->toggleExpanded(fileId);
    EXPECT_EQ(v->model()->rowCount(), 2);
}

// A view behind another one makes no rows while downloads start and end; shown again, it lists
// what runs then, not what ran when it was hidden.
TEST_F(TransfersView, AViewShownAgainListsWhatRunsNow)
{
    addDownload(1, 4'000'000, {peer(QStringLiteral("anna"), 120'000, 0, 1'000'000, true)});
    auto v = view();
    ASSERT_EQ(v->visibleRows().size(), 1u);
    v->hide();
    // Both kinds of change happen behind the hidden view: a new file, and progress in one that was
    // already listed.
    addDownload(2, 2'000'000, {peer(QStringLiteral("bob"), 80'000, 0, 1'000'000, false)});
    runners.front()->live[0].delivered += 70'000;
    // Waits longer than the presentation's delay, so a refresh put off by that delay would have
    // come due before the view is shown again.
    QTest::qWait(int(TransferListPresentation::delay.count()) + 100);
    v->show();
    QTest::qWait(20);
    ASSERT_EQ(v->model()->rowCount(), 2);
    // The model holds what shown() makes of the visible rows and the set of open files, so the
    // table agrees with the view's own list.
    EXPECT_EQ(v->model()->rows(), TransfersSection::shown(v->visibleRows(), v->expanded()));
    // Compares with rows made at this moment, so the first file must have its 403'333 bytes, not
    // the 333'333 it had when the view was hidden.
    EXPECT_EQ(v->presentation().rows(), v->makeRows());
}

TEST_F(TransfersView, TheBottomPaneHasNoToolbarAndAPlainEmptyText)
{
    auto pane = view(true);
    EXPECT_EQ(pane->toolBar(), nullptr);
    auto *plain = pane->findChild<QLabel *>(QStringLiteral("transfers.empty.plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->text(), QStringLiteral("Ничего не передаётся"));
    auto section = view(false);
    // A filter of spaces alone counts as no filter: the title still says that nothing is being
    // transferred, not that nothing matched.
    section->setFilter(QStringLiteral("   "));
    auto *title = section->findChild<QLabel *>(QStringLiteral("transfers.empty.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Ничего не передаётся"));
    // A real filter is quoted as it was typed, with its outer spaces. The title changes within
    // setFilter, as it is read with no wait in between.
    section->setFilter(QStringLiteral(" zz "));
    EXPECT_TRUE(title->text().contains(QStringLiteral(" zz ")));
}

TEST_F(TransfersView, TheRemainingColumnStartsAtItsIdealWidth)
{
    // A profile with no stored widths: the section and the bottom pane both start at the ideal.
    for (const bool embedded : {false, true}) {
        auto v = view(embedded);
        auto *table = v->findChild<QTableView *>(QStringLiteral("transfers.table"));
        ASSERT_TRUE(table);
        // The column is found by its id, so the test holds if columns are reordered. The check
        // below stops a missing column before its index is used.
        const int remaining = TableColumns::logicalIndex(table->horizontalHeader(), QStringLiteral("remaining"));
        ASSERT_GE(remaining, 0);
        EXPECT_EQ(table->horizontalHeader()->sectionSize(remaining), 60) << (embedded ? "bottom pane" : "section");
    }
}

// Saves pictures for a person to look at. They are not compared with anything: the test fails only
// if a picture can't be saved or the row's menu is empty.
TEST_F(TransfersView, Pictures)
{
    const QUuid id = addDownload(1, 734'003'200, {peer(QStringLiteral("anna"), 2'400'000, 0, 200'000'000, true),
                                                  peer(QStringLiteral("bob"), 900'000, 200'000'000, 400'000'000, false)});
    addDownload(2, 52'428'800, {peer(QStringLiteral("carol"), 310'000, 0, 52'428'800, false)});
    addDownload(3, 1'048'576, {});
    // 12 MiB sent of 30 MiB, so the upload is drawn at 40 percent.
    addUpload(QStringLiteral("dave"), QStringLiteral("/srv/share/Music/Album/01 Track.flac"), 31'457'280, 12'582'912);
    (void)id;
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        // Set before the view is made, so all its texts are created in this language.
        use(language);
        auto v = view();
        v->toggleExpanded(v->visibleRows().front().id);
        QTest::qWait(50);
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(v->grab().save(shotPath(QStringLiteral("transfers-section-") + tag)));
        QMenu *menu = v->menu({v->visibleRows().front().id}, v.get());
        EXPECT_FALSE(menu->isEmpty());
        // The menu was made with the view as its parent and would otherwise stay until the view
        // goes.
        delete menu;
    }
}

} // namespace

namespace {

// A file row out of a total of 1000, so done reads as thousandths: 400 is 40 percent. Rows made
// with the same arguments are equal, so two rows differ just where a test says so.
TransferRow modelRow(const char *id, const char *name, qint64 done = 0, std::optional<double> speed = {})
{
    TransferRow r;
    r.id = QString::fromLatin1(id);
    r.kind = TransferRow::File{};
    r.name = QString::fromLatin1(name);
    r.done = done;
    r.total = 1000;
    r.speed = speed;
    return r;
}

} // namespace

// The table is told what changed, row by row and cell by cell: files starting and ending insert
// and remove their rows, a progress repaints only its own cells. While the number of rows stays
// (a file ended as the next began, a new order) no row is inserted, removed or moved, each of
// which makes the view repaint all of itself: the places that show another row change. Rows
// that stay keep their persistent indexes (the view's selection and current row) either way, and
// Qt's model tester checks every step.
TEST(TransfersTableModelChanges, RowsComeGoMoveAndChangeWithoutAReset)
{
    const auto a = modelRow("a", "A");
    const auto b = modelRow("b", "B");
    const auto c = modelRow("c", "C");
    const auto d = modelRow("d", "D");
    // One step from before to after; expected lists the model's signals in the order they must
    // come. Nothing is expanded before the step.
    struct Case {
        const char *what;
        TransfersSection::Rows before, after;
        QSet<QString> expandedAfter;
        QStringList expected;
    };
    // Removals run from the end, so the numbers of earlier rows still hold: a b c d to b gives
    // 2-3, then 0-0. Insertions run from the front and count in the new list: a c to a b c d gives
    // 1-1, then 3-3. From a b c to c a the count differs, so b is removed first and the remaining
    // a c are reordered by a layout change. An id that occurs twice can't identify a row, hence
    // the reset.
    const std::vector<Case> cases = {
        {"nothing changed", {a, b, c}, {a, b, c}, {}, {}},
        {"a progress", {a, b, c}, {a, modelRow("b", "B", 400), c}, {}, {"change 1-1 cells 4-7"}},
        {"a speed", {a, b}, {a, modelRow("b", "B", 0, 2048.0)}, {}, {"change 1-1 cells 5-6"}},
        {"two neighbours' progress", {a, b, c}, {modelRow("a", "A", 1), modelRow("b", "B", 2), c}, {},
         {"change 0-1 cells 4-7"}},
        {"a file ended", {a, b, c}, {a, c}, {}, {"remove 1-1"}},
        {"two files ended", {a, b, c, d}, {b}, {}, {"remove 2-3", "remove 0-0"}},
        {"files started", {a, c}, {a, b, c, d}, {}, {"insert 1-1", "insert 3-3"}},
        {"everything went", {a, b}, {}, {}, {"remove 0-1"}},
        {"a new order", {a, b, c}, {c, a, b}, {}, {"change 0-2 cells 0-9"}},
        {"a new order of fewer", {a, b, c}, {c, a}, {}, {"remove 1-1", "layout"}},
        {"ended, started and renamed at once", {a, b, c}, {modelRow("a", "A2"), d, c}, {},
         {"change 0-0 cells 1-1", "change 1-1 cells 0-9"}},
        {"ended and started elsewhere", {a, b, c}, {a, c, d}, {}, {"change 1-2 cells 0-9"}},
        {"expanded", {a, b}, {a, b}, {"a"}, {"change 0-0 cells 0-9"}},
        {"one id twice", {a, b}, {a, a}, {}, {"reset"}},
    };
    for (const Case &k : cases) {
        TransfersTableModel model;
        // Checks the model's promises at each signal and ends the program at the first one broken.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Filled before the signals are connected, so only the second setRows is recorded.
        model.setRows(k.before, {});
        // Column 3 is chosen so that the later check also catches an index that kept its row but
        // lost its column.
        std::vector<std::pair<QString, QPersistentModelIndex>> kept;
        for (int r = 0; r < model.rowCount(); ++r)
            kept.emplace_back(model.rows()[size_t(r)].id, QPersistentModelIndex(model.index(r, 3)));
        QStringList seen;
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { seen << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { seen << QStringLiteral("layout"); });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int first, int last) {
            seen << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
            seen << QStringLiteral("change %1-%2 cells %3-%4").arg(from.row()).arg(to.row()).arg(from.column()).arg(to.column());
        });
        model.setRows(k.after, k.expandedAfter);
        EXPECT_EQ(seen.join(QStringLiteral(", ")).toStdString(), k.expected.join(QStringLiteral(", ")).toStdString()) << k.what;
        ASSERT_EQ(model.rows(), k.after) << k.what;
        // A reset makes all persistent indexes invalid, so there is nothing left to follow.
        if (seen.contains(QStringLiteral("reset")))
            continue;
        // Each index must follow its file, not its place. In the new order c a b the index of a
        // has to move from row 0 to row 1 although only a data change is announced; where d takes
        // the place of b, the index of b must become invalid instead of pointing at d.
        for (const auto &[id, index] : kept) {
            const bool stays = std::any_of(k.after.begin(), k.after.end(), [&](const TransferRow &r) { return r.id == id; });
            EXPECT_EQ(index.isValid(), stays) << k.what << ": " << id.toStdString();
            if (stays && index.isValid()) {
                EXPECT_EQ(index.data(TransfersTableModel::rowIdRole).toString(), id) << k.what;
                EXPECT_EQ(index.column(), 3) << k.what;
            }
        }
    }
}

// Each kind of row draws one icon made once, not one made (and its image decoded) per row and
// repaint: every file row gives the very same icon, every call; an upload has its own.
TEST(TransfersTableModelIcons, EachKindOfRowDrawsTheIconMadeForItOnce)
{
    TransferRow upload = modelRow("u", "U");
    upload.kind = TransferRow::Upload{};
    TransfersTableModel model;
    model.setRows({modelRow("a", "A"), modelRow("b", "B"), upload}, {});
    const int name = int(TransfersTableModel::columnIDs().indexOf(QStringLiteral("name")));
    const auto iconAt = [&](int row) { return model.index(row, name).data(Qt::DecorationRole).value<QIcon>(); };
    // Null icons all have the key 0 and would pass the comparisons below, so they are ruled out
    // first.
    ASSERT_FALSE(iconAt(0).isNull());
    // Copies of one icon share its key, while an icon made anew gets another. Two calls with equal
    // keys therefore return the same icon.
    EXPECT_EQ(iconAt(0).cacheKey(), iconAt(0).cacheKey());
    EXPECT_EQ(iconAt(0).cacheKey(), iconAt(1).cacheKey());
    ASSERT_FALSE(iconAt(2).isNull());
    EXPECT_EQ(iconAt(2).cacheKey(), iconAt(2).cacheKey());
    EXPECT_NE(iconAt(0).cacheKey(), iconAt(2).cacheKey());
}

TEST(ToolbarSearchFocusTest, FocusGoesToTheMarkedFieldOfAToolbarOnly)
{
    EXPECT_FALSE(ToolbarSearchFocus::activate(nullptr));
    QMainWindow window;
    QToolBar *bar = window.addToolBar(QStringLiteral("bar"));
    auto *other = new QLineEdit(bar);
    bar->addWidget(other);
    window.show();
    // The bar has a text field but it is not marked, so it must not be taken for the search field.
    EXPECT_FALSE(ToolbarSearchFocus::activate(&window));
    auto *search = new QLineEdit(bar);
    search->setProperty(ToolbarSearchFocus::searchFieldProperty, true);
    search->setText(QStringLiteral("typed"));
    bar->addWidget(search);
    window.activateWindow();
    EXPECT_TRUE(ToolbarSearchFocus::activate(&window));
    // The whole text is selected, so the next typing replaces the old search.
    EXPECT_EQ(search->selectedText(), QStringLiteral("typed"));
}

namespace {

// What the window shows of a widget now (its backing store), not a fresh drawing of it.
QImage onScreen(QWidget &w)
{
    // The grab below is from the top-level window, so the widget's corner is needed in that
    // window's coordinates; for the table's viewport it lies below the header.
    const QPoint at = w.mapTo(w.window(), QPoint(0, 0));
    return w.screen()->grabWindow(w.window()->winId(), at.x(), at.y(), w.width(), w.height()).toImage();
}

} // namespace

// The table's cells keep their laid-out texts between paints: after a change, what the window
// shows is what a full drawing of the new rows shows (every changed cell has its new text, none
// is left stale), in the selected row and out of it.
TEST(TransfersTableRepaints, ChangedCellsShowTheirNewTexts)
{
    // The first letter of the id becomes the last digit of the file's UUID, so ids here must start
    // with a hex digit: "a" gives one ending in 0a, while "g" would give a null UUID.
    const auto row = [](const char *id, const char *name, qint64 done, const char *user = "anna") {
        TransferRow r = modelRow(id, name, done, 2048.0);
        r.user = QString::fromLatin1(user);
        r.kind = TransferRow::File{QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000%1}").arg(QLatin1Char(id[0])))};
        return r;
    };
    const TransfersSection::Rows before = {row("a", "alpha.bin", 100), row("b", "bravo.bin", 200), row("c", "charlie.bin", 300),
                                           row("d", "delta.bin", 400)};
    const int nameColumn = int(TransfersTableModel::columnIDs().indexOf(QStringLiteral("name")));
    const int progressColumn = int(TransfersTableModel::columnIDs().indexOf(QStringLiteral("progress")));
    struct Case {
        const char *what;
        int row;
        TransferRow after;
    };
    // Row 1 is the selected one, so the first and third cases change cells in the selection, the
    // others outside it. The progress goes from 20 to 90 percent. In the last case the file itself
    // changes while the number of rows stays.
    const std::vector<Case> cases = {
        {"a progress", 1, row("b", "bravo.bin", 900)},
        {"a name", 0, row("a", "alpha-renamed.bin", 100)},
        {"a name and a user in the selected row", 1, row("b", "bravo-2.bin", 200, "bob")},
        {"another file in the same place", 2, row("e", "echo.bin", 10)},
    };
    // The table as the section sets it up, shown alone (so active), a row selected.
    struct Table {
        // Declared before the view, so it outlives it.
        TransfersTableModel model;
        QTableView view;
        Table(const TransfersSection::Rows &rows, int nameColumn, int progressColumn)
        {
            view.setModel(&model);
            view.setShowGrid(false);
            view.setWordWrap(false);
            view.setTextElideMode(Qt::ElideRight);
            view.verticalHeader()->hide();
            view.verticalHeader()->setDefaultSectionSize(22);
            // The view does not take ownership of its delegates; having it as their parent is what
            // deletes them.
            view.setItemDelegate(new CachedTextDelegate(&view));
            view.setItemDelegateForColumn(nameColumn, new TransfersNameDelegate(&view));
            view.setItemDelegateForColumn(progressColumn, new TransferProgressCell(&view));
            view.setSelectionBehavior(QAbstractItemView::SelectRows);
            view.horizontalHeader()->setDefaultSectionSize(160);
            model.setRows(rows, {});
            // Wide enough for all ten columns of 160 and high enough for five rows of 22, one more
            // than there are. No cell is scrolled out of sight, so each one takes part in the
            // comparison.
            view.resize(1700, view.horizontalHeader()->sizeHint().height() + 5 * 22 + 2 * view.frameWidth());
            // Comes after setRows, as there would be no row to select before it.
            view.selectRow(1);
            view.show();
        }
    };
    for (const Case &k : cases) {
        TransfersSection::Rows after = before;
        after[size_t(k.row)] = k.after;
        QImage fresh;
        {
            // Drawn from the new rows from the start, so no older text can be kept in it. The
            // block closes this window before the other opens: with both open only one would be
            // active, and the selected row may look different in an inactive window.
            Table reference(after, nameColumn, progressColumn);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference.view));
            QTest::qWait(20);
            fresh = onScreen(*reference.view.viewport());
        }
        // Two null images compare equal, so a failed grab would otherwise pass as a match.
        ASSERT_FALSE(fresh.isNull());
        Table table(before, nameColumn, progressColumn);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view));
        // The old rows must have been painted before they are replaced, or the delegates would
        // hold no old texts that could go stale.
        QTest::qWait(20);
        // Nothing asks the view to repaint: it has only the model's signals to tell it which cells
        // to draw again.
        table.model.setRows(after, {});
        QTest::qWait(20);
        EXPECT_EQ(onScreen(*table.view.viewport()), fresh) << k.what;
    }
}
