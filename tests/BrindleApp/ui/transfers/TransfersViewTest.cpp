// The transfers section over a real queue store and upload server: the direction tabs and their
// setting, the footer halves, connection rows that stay open across rebuilds, the toolbar's
// targets, the bottom pane's plain empty text, and pictures in both languages.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/transfers/ToolbarSearchFocus.h"
#include "BrindleApp/ui/transfers/TransfersSectionView.h"
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/InterfaceLanguageTest.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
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
    std::vector<Connection> live;
    std::vector<Connection> connections() const override { return live; }
};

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

QString shotPath(const QString &name)
{
    QDir().mkpath(QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots"));
    return QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
}

class TransfersView : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
        store = rig.make();
        ASSERT_TRUE(opsfixtures::until([&] { return !store->restoring(); }));
        server = std::make_unique<UploadServer>(UploadShare{}, std::nullopt, rig.defaults.get());
    }
    void TearDown() override
    {
        server.reset();
        opsfixtures::stop(*store);
        InterfaceLanguageTest::TearDown();
    }
    QUuid addDownload(qint64 n, qint64 size, std::vector<Connection> connections)
    {
        auto j = opsfixtures::job(rig.downloads(), n, size);
        EXPECT_TRUE(store->add(j));
        auto runner = std::make_shared<LiveRunner>();
        runner->store = store.get();
        runner->id = j.id;
        runner->live = std::move(connections);
        store->attachRunner(j.id, runner);
        runners.push_back(runner);
        return j.id;
    }
    void addUpload(const QString &peerName, const QString &path, qint64 size, qint64 sent)
    {
        const QDateTime start = QDateTime::currentDateTime().addSecs(-8);
        server->now = [start] { return start; };
        UploadEvent began;
        began.record = QUuid::createUuid();
        began.path = path;
        began.fileSize = began.length = size;
        server->apply(began, QUuid::createUuid(),
                      {QStringLiteral("Home hub"), QStringLiteral("adc://127.0.0.1:1"), {}, peerName}, true);
        UploadEvent progress{UploadEvent::Kind::sent, began.record};
        progress.sent = sent;
        server->now = [start] { return start.addSecs(8); };
        server->apply(progress, {}, {}, true);
    }
    // A shown view, its first fill done.
    std::unique_ptr<TransfersSectionView> view(bool embedded = false)
    {
        auto v = std::make_unique<TransfersSectionView>(*store, *server, nullptr, *rig.defaults, embedded);
        v->resize(1200, 520);
        v->show();
        QTest::qWait(20);
        return v;
    }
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

    v->setSelection({v->visibleRows().front().id});
    auto *tabs = v->findChild<WorkspaceInsetSegmentedControl *>(QStringLiteral("transfers.direction"));
    ASSERT_NE(tabs, nullptr);
    emit tabs->activated(2); // the "Отдача" tab
    EXPECT_TRUE(v->selection().isEmpty());
    EXPECT_FALSE(v->pauseAction()->isEnabled());
    ASSERT_EQ(v->visibleRows().size(), 1u);
    EXPECT_TRUE(v->visibleRows().front().isUpload());
    EXPECT_FALSE(v->footerText().contains(QStringLiteral("↓")));
    EXPECT_TRUE(v->footerText().contains(QStringLiteral("↑")));
    v.reset();

    // A new view, as after a restart, opens on the stored direction.
    auto again = view();
    EXPECT_EQ(again->direction(), TransferDirectionFilter::uploads);
    again->setDirection(TransferDirectionFilter::downloads);
    ASSERT_EQ(again->visibleRows().size(), 1u);
    EXPECT_TRUE(again->visibleRows().front().isFile());
    EXPECT_FALSE(again->footerText().contains(QStringLiteral("↑")));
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
    ASSERT_EQ(v->model()->rowCount(), 4);

    runners.front()->live[0].delivered += 50'000; // the next rebuild has new figures
    v->presentation().refreshNow([&] { return v->makeRows(); });
    QTest::qWait(20);
    ASSERT_EQ(v->model()->rowCount(), 4);
    EXPECT_EQ(v->model()->rows()[1].user, QStringLiteral("anna"));
    EXPECT_EQ(v->model()->rows()[1].done, runners.front()->live[0].delivered);

    v->setSelection({v->model()->rows()[2].id});
    EXPECT_TRUE(v->pauseAction()->isEnabled());
    EXPECT_FALSE(v->stopAction()->isEnabled());
    v->pauseAction()->trigger();
    EXPECT_EQ(runners.front()->pauses, 1);
    EXPECT_TRUE(store->queue().entry(id));

    v->toggleExpanded(fileId);
    EXPECT_EQ(v->model()->rowCount(), 2);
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
    section->setFilter(QStringLiteral("   "));
    auto *title = section->findChild<QLabel *>(QStringLiteral("transfers.empty.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Ничего не передаётся"));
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
        const int remaining = TableColumns::logicalIndex(table->horizontalHeader(), QStringLiteral("remaining"));
        ASSERT_GE(remaining, 0);
        EXPECT_EQ(table->horizontalHeader()->sectionSize(remaining), 60) << (embedded ? "bottom pane" : "section");
    }
}

TEST_F(TransfersView, Pictures)
{
    const QUuid id = addDownload(1, 734'003'200, {peer(QStringLiteral("anna"), 2'400'000, 0, 200'000'000, true),
                                                  peer(QStringLiteral("bob"), 900'000, 200'000'000, 400'000'000, false)});
    addDownload(2, 52'428'800, {peer(QStringLiteral("carol"), 310'000, 0, 52'428'800, false)});
    addDownload(3, 1'048'576, {});
    addUpload(QStringLiteral("dave"), QStringLiteral("/srv/share/Music/Album/01 Track.flac"), 31'457'280, 12'582'912);
    (void)id;
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        use(language);
        auto v = view();
        v->toggleExpanded(v->visibleRows().front().id);
        QTest::qWait(50);
        const QString tag = language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
        EXPECT_TRUE(v->grab().save(shotPath(QStringLiteral("transfers-section-") + tag)));
        QMenu *menu = v->menu({v->visibleRows().front().id}, v.get());
        EXPECT_FALSE(menu->isEmpty());
        delete menu;
    }
}

} // namespace

TEST(ToolbarSearchFocusTest, FocusGoesToTheMarkedFieldOfAToolbarOnly)
{
    EXPECT_FALSE(ToolbarSearchFocus::activate(nullptr));
    QMainWindow window;
    QToolBar *bar = window.addToolBar(QStringLiteral("bar"));
    auto *other = new QLineEdit(bar);
    bar->addWidget(other);
    window.show();
    EXPECT_FALSE(ToolbarSearchFocus::activate(&window));
    auto *search = new QLineEdit(bar);
    search->setProperty(ToolbarSearchFocus::searchFieldProperty, true);
    search->setText(QStringLiteral("typed"));
    bar->addWidget(search);
    window.activateWindow();
    EXPECT_TRUE(ToolbarSearchFocus::activate(&window));
    EXPECT_EQ(search->selectedText(), QStringLiteral("typed"));
}
