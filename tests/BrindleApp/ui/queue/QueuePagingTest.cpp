// The queue table pages a large list 256 rows at a time: scrolling far asks only for the pages
// on screen, never more than eight loads at once, and keeps at most eight pages.
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/ui/queue/QueueFolderOutlineModel.h"
#include "support/InterfaceLanguageTest.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <chrono>

namespace {
template <typename F>
bool until(F done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

class QueuePaging : public kxtest::InterfaceLanguageTest {
protected:
    void SetUp() override
    {
        InterfaceLanguageTest::SetUp();
        use(AppLanguage::russian);
    }
};
using QueueOutline = QueuePaging;

// A list of `count` files whose pages arrive after a short wait, recording what was asked.
struct FakeList {
    qint64 count;
    QList<qint64> asked;
    int running = 0;
    int peak = 0;
    QuerySnapshot snapshot{QUuid::createUuid(), 0, 0, 1};

    explicit FakeList(qint64 n) : count(n) { snapshot.count = n; }
    QueuePageCache::Loader loader()
    {
        return [this](qint64 offset, QuerySnapshot) { return serve(this, offset); };
    }
    // A coroutine of its own, so nothing it reads lives in the loader's function object.
    static QCoro::Task<QList<DownloadQueueRowModel>> serve(FakeList *list, qint64 offset)
    {
        list->asked.append(offset / 256);
        list->peak = std::max(list->peak, ++list->running);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20);
        co_await timer;
        --list->running;
        QList<DownloadQueueRowModel> rows;
        for (qint64 i = offset; i < std::min(offset + 256, list->count); ++i) {
            DownloadQueueRowModel row;
            row.id = i;
            row.name = QStringLiteral("file %1").arg(i);
            rows.append(row);
        }
        co_return rows;
    }
};
}

TEST_F(QueuePaging, ScrollingFarLoadsOnlyThePagesOnScreenAndEvictsTheOldest)
{
    FakeList list(10'000);
    QueuePageCache cache(list.loader());
    QueueTableModel model(cache);
    QTableView view;
    view.verticalHeader()->setDefaultSectionSize(24);
    view.setModel(&model);
    view.resize(800, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    model.apply({}, list.snapshot, true);
    ASSERT_EQ(model.rowCount(), 10'000);
    ASSERT_TRUE(until([&] { return cache.order().contains(0); }));
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("file 0"));

    view.scrollTo(model.index(5000, 0), QAbstractItemView::PositionAtTop);
    // Row 5,000 lies on page 19 (5,000 / 256); until it arrives the row says it is loading.
    EXPECT_EQ(model.index(5000, 0).data().toString(), QString::fromUtf8("Загрузка…"));
    ASSERT_TRUE(until([&] { return cache.order().contains(19); }));
    EXPECT_EQ(model.index(5000, 0).data().toString(), QStringLiteral("file 5000"));
    EXPECT_FALSE(list.asked.contains(10)) << "pages between the two places are never asked for";

    // Asking for many pages at once starts eight loads; the rest wait for a later request.
    for (qint64 page = 20; page < 36; ++page)
        cache.requestPage(page);
    EXPECT_EQ(cache.loadsRunning(), QueuePageCache::maximumLoads);
    ASSERT_TRUE(until([&] { return cache.loadsRunning() == 0; }));
    EXPECT_LE(list.peak, QueuePageCache::maximumLoads);

    // At most eight pages stay, the earliest arrivals leave first.
    EXPECT_EQ(cache.order().size(), QueuePageCache::maximumPages);
    EXPECT_FALSE(cache.order().contains(0));
    EXPECT_FALSE(cache.order().contains(19));
    EXPECT_EQ(cache.cached(0), nullptr);
    EXPECT_EQ(cache.cached(5000), nullptr);
    EXPECT_NE(cache.cached(27 * 256), nullptr);
}

TEST_F(QueuePaging, ANewListDropsLoadsInFlightAndANewCountKeepsThePages)
{
    FakeList list(1000);
    QueuePageCache cache(list.loader());
    cache.reset(list.snapshot, true);
    cache.requestPage(0);
    ASSERT_TRUE(until([&] { return cache.order() == QList<qint64>{0}; }));

    // The same listing grown by a few rows: the loaded rows stay on screen meanwhile.
    cache.requestPage(1);
    cache.reset(list.snapshot, false);
    EXPECT_EQ(cache.loadsRunning(), 0);
    EXPECT_NE(cache.cached(10), nullptr);
    QTest::qWait(60);
    EXPECT_FALSE(cache.order().contains(1)) << "an answer for an older generation is dropped";

    cache.reset(list.snapshot, true);
    EXPECT_EQ(cache.cached(10), nullptr);
}

TEST_F(QueueOutline, ShowMoreFetchesTheFilesPastTheFirst256)
{
    // One folder with 300 files of its own and a subfolder of 5.
    const QList<QueueFolder> folders{{QStringLiteral("/"), std::nullopt, QStringLiteral("/"), 305, 3050},
                                     {QStringLiteral("/m"), QStringLiteral("/"), QStringLiteral("m"), 305, 3050},
                                     {QStringLiteral("/m/sub"), QStringLiteral("/m"), QStringLiteral("sub"), 5, 50}};
    int calls = 0;
    QueueFolderOutlineModel model([&calls](QString folder, qint64 offset) -> QCoro::Task<QList<QueueRow>> {
        ++calls;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
        const qint64 own = folder == QLatin1String("/m") ? 300 : 5;
        QList<QueueRow> rows;
        for (qint64 i = offset; i < std::min(offset + 256, own); ++i)
            rows.append(QueueRow(i, QStringLiteral("f%1").arg(i), folder, folder, 10, 0, QueuePriority::normal));
        co_return rows;
    });
    model.setTree(QueueFolderTree(folders, QueueFolderTree::Order::name));
    QTreeView view;
    view.setModel(&model);
    view.show();
    const QModelIndex m = model.indexOfFolder(QStringLiteral("/m"));
    ASSERT_TRUE(m.isValid());
    view.expand(m);
    // Expanding shows the subfolder and one row that is loading.
    EXPECT_EQ(model.rowCount(m), 2);
    EXPECT_EQ(model.index(1, 0, m).data().toString(), QString::fromUtf8("Загрузка…"));
    ASSERT_TRUE(until([&] { return !model.isLoading(QStringLiteral("/m")); }));
    ASSERT_EQ(model.rowCount(m), 1 + 256 + 1);
    const QModelIndex more = model.index(257, 0, m);
    EXPECT_EQ(model.kind(more), QueueFolderOutlineModel::Kind::more);
    EXPECT_EQ(more.data().toString(), QString::fromUtf8("Показать ещё…"));
    EXPECT_FALSE(model.flags(more) & Qt::ItemIsSelectable);

    calls = 0;
    model.loadFiles(QStringLiteral("/m"), true);
    ASSERT_TRUE(until([&] { return !model.isLoading(QStringLiteral("/m")); }));
    EXPECT_EQ(calls, 2) << "the list is fetched again from the start, up to 512 files";
    EXPECT_EQ(model.rowCount(m), 1 + 300) << "all files, and no more row";
    EXPECT_EQ(model.kind(model.index(300, 0, m)), QueueFolderOutlineModel::Kind::file);

    // Collapsing forgets the files; the subfolder alone has nothing to load.
    view.collapse(m);
    model.dropFiles(m);
    EXPECT_EQ(model.rowCount(m), 2);
    const QModelIndex sub = model.indexOfFolder(QStringLiteral("/m/sub"));
    EXPECT_TRUE(model.canFetchMore(sub));
}
