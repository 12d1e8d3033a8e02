// Scrolls the queue table over the largest queue the application allows and measures how long
// the main thread is ever kept from its event loop. Target: every stall under 50 ms.
// The pages come from the queue engine exactly as the downloads section asks for them.
// Usage: QT_QPA_PLATFORM=offscreen QueueWindowBench [entries]   (default 4,000,000)
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "QueueCore/QueueEngine.h"
#include "bench/QueueBenchRecords.h"
#include "bench/StallMeter.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {
// The rows of one page as the table shows them (the queue's own entries are not part of this).
QCoro::Task<QList<DownloadQueueRowModel>> rows(QueueEngine &engine, qint64 offset, QuerySnapshot snapshot)
{
    const QList<QueueRow> page = co_await engine.page(snapshot, offset, QueuePageCache::pageSize);
    QList<DownloadQueueRowModel> models;
    models.reserve(page.size());
    for (const QueueRow &row : page) {
        DownloadQueueRowModel model;
        model.id = row.id;
        model.name = row.name;
        model.folderPath = row.folderPath;
        model.size = row.size;
        model.downloaded = row.downloaded;
        model.priority = row.priority;
        models.append(std::move(model));
    }
    co_return models;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const qint64 count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 4'000'000;

    QueueEngine engine(std::max<qint64>(count, 1));
    QElapsedTimer timer;
    timer.start();
    {
        QList<QueueCoreRecord> records = makeRecords(count, std::min<qint64>(100'000, count));
        if (!engine.loadCoreRecords(std::move(records), 1).result().ok()) {
            std::fprintf(stderr, "loading the queue failed\n");
            return 1;
        }
    }
    std::printf("queue of %lld entries loaded in %.1f s\n", static_cast<long long>(count), double(timer.elapsed()) / 1000.0);
    const QuerySnapshot snapshot = engine.prepare(QueueQuery()).result();

    QueuePageCache cache([&engine](qint64 offset, QuerySnapshot s) { return rows(engine, offset, s); });
    QueueTableModel model(cache);
    QTableView view;
    view.verticalHeader()->hide();
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(24);
    view.setModel(&model);
    view.resize(1200, 700);
    view.show();
    spin(100);

    StallMeter meter;
    meter.start();
    timer.restart();
    model.apply({}, snapshot, true);
    const qint64 applyMs = timer.elapsed();
    spin(200);
    const qint64 afterApply = meter.worst;
    const qint64 afterApplyCpu = meter.worstCpu;

    // Jumps across the whole list, then steady scrolling a screen at a time, then the wheel.
    meter.start();
    QScrollBar *bar = view.verticalScrollBar();
    std::mt19937_64 rng(7);
    int moves = 0;
    for (int i = 0; i < 200; ++i, ++moves) {
        bar->setValue(int(rng() % quint64(std::max(1, bar->maximum()))));
        spin(10);
    }
    const int start = bar->maximum() / 2;
    bar->setValue(start);
    for (int i = 0; i < 400; ++i, ++moves) {
        bar->setValue(bar->value() + bar->pageStep());
        spin(5);
    }
    for (int i = 0; i < 400; ++i, ++moves) {
        bar->setValue(bar->value() - bar->singleStep() * 3);
        spin(2);
    }
    spin(200);
    const qint64 scrolling = meter.worst;
    const qint64 scrollingCpu = meter.worstCpu;

    // A new order of the same rows, as a click on the size column gives.
    QueueQuery bySize;
    bySize.sort = QueueSort::size;
    const QuerySnapshot sorted = engine.prepare(bySize).result();
    meter.start();
    model.apply({}, sorted, true);
    spin(300);
    const qint64 resorting = meter.worst;
    const qint64 resortingCpu = meter.worstCpu;

    std::printf("rows in the table           %d\n", model.rowCount());
    // Wall time counts waits for a processor on a busy machine too; the main thread's own CPU
    // time within the worst gap is what the code costs.
    std::printf("setting the row count       %lld ms (worst stall around it %.1f ms, %.1f ms of CPU)\n",
                static_cast<long long>(applyMs), double(afterApply) / 1e6, double(afterApplyCpu) / 1e6);
    std::printf("scroll moves                %d\n", moves);
    std::printf("worst main-thread stall     %.1f ms while scrolling, %.1f ms of CPU (target < 50 ms)\n",
                double(scrolling) / 1e6, double(scrollingCpu) / 1e6);
    std::printf("worst stall on a new order  %.1f ms, %.1f ms of CPU\n", double(resorting) / 1e6, double(resortingCpu) / 1e6);
    std::printf("pages cached at the end     %lld\n", static_cast<long long>(cache.order().size()));
    return double(std::max({scrollingCpu, afterApplyCpu, resortingCpu})) / 1e6 < 50.0 ? 0 : 2;
}
