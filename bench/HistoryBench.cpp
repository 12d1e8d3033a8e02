// Timed tool: writes a history of N records (default 1,000,000) into a temporary folder, then
// starts a history store on it as the application does (background load, index seeding) and
// reports the time until the first page is built, the peak resident memory, and the time of
// single page queries over the whole history, then the main thread's time for recording 10,000
// downloads into it.
//   HistoryBench [records]
#include "BrindleApp/history/FinishedHistoryPage.h"
#include "BrindleApp/history/TransferHistoryStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

FinishedTransfer make(int i)
{
    FinishedTransfer t;
    t.id = QUuid::createUuid();
    t.direction = i % 4 == 0 ? FinishedTransfer::Direction::upload : FinishedTransfer::Direction::download;
    t.name = QStringLiteral("Some.Show.S%1E%2.1080p.mkv").arg(i % 20).arg(i % 97);
    t.path = QStringLiteral("/home/user/Downloads/Shows/Season %1/").arg(i % 20) + t.name;
    t.size = 100'000'000 + (i * 7919LL) % 4'000'000'000LL;
    t.transferred = t.size;
    t.users = {{QStringLiteral("peer%1").arg(i % 500), QStringLiteral("adcs://hub.example.org:1511")}};
    t.finished = 1'765'000'000.0 - i * 60.0; // one a minute, about two years back
    t.elapsed = 30 + i % 600;
    t.tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
    t.device = 2049;
    t.inode = quint64(1'000'000 + i);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const TransferHistoryJournal journal(dir.path() + QStringLiteral("/SingleDownload"));

    QElapsedTimer timer;
    timer.start();
    {
        auto db = TransferHistoryDatabase::open(journal);
        if (!db)
            return 1;
        for (int from = 0; from < records; from += 50'000) {
            FinishedTransfers batch;
            for (int i = from; i < std::min(records, from + 50'000); ++i)
                batch.push_back(make(i));
            if (!(*db)->apply(batch, {}))
                return 1;
        }
    }
    std::printf("write %d records in batches of 50,000: %.2f s\n", records, double(timer.elapsed()) / 1000);
    std::printf("peak RSS after writing: %.0f MiB\n", peakMiB());

    timer.restart();
    TransferHistoryStore store(journal);
    const qint64 started = timer.elapsed();
    while (store.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 loaded = timer.elapsed();
    const auto first = FinishedHistoryPage::build(store.entries(), {}, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    const qint64 firstPage = timer.elapsed();
    std::printf("store start (main thread): %lld ms; background load and index seeding: %lld ms; first page at %lld ms "
                "(%zu rows of %lld)\n",
                static_cast<long long>(started), static_cast<long long>(loaded), static_cast<long long>(firstPage),
                first ? first->rows().size() : 0, first ? static_cast<long long>(first->total) : 0LL);
    std::printf("peak RSS after loading: %.0f MiB\n", peakMiB());

    const struct {
        const char *what;
        FinishedHistoryQuery query;
    } queries[] = {
        {"newest first, page 0", {}},
        {"newest first, page 2000", {std::nullopt, {}, {}, 2000}},
        {"uploads only", {FinishedTransfer::Direction::upload, {}, {}, 0}},
        {"filter \"S7E\"", {std::nullopt, QStringLiteral("S7E"), {}, 0}},
        {"size descending", {std::nullopt, {}, {{FinishedHistorySort::Field::size, false}}, 0}},
        {"name ascending", {std::nullopt, {}, {{FinishedHistorySort::Field::name, true}}, 0}},
    };
    // The best of three runs: the machine is shared, and the best run is the least disturbed.
    for (const auto &q : queries) {
        double best = 1e300;
        qint64 total = 0;
        for (int run = 0; run < 3; ++run) {
            timer.restart();
            const auto page = FinishedHistoryPage::build(store.entries(), q.query, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
            best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
            total = page ? page->total : 0;
        }
        std::printf("page query, %s: %.1f ms (%lld matching)\n", q.what, best, static_cast<long long>(total));
    }

    // Downloads ending one after another on the main thread, each newer than the whole history:
    // the cost of entering one must not grow with the history's length.
    {
        constexpr int ended = 10'000;
        double slowest = 0;
        timer.restart();
        for (int i = 0; i < ended; ++i) {
            QElapsedTimer one;
            one.start();
            store.recordDownload(QStringLiteral("ended-%1.bin").arg(i), QStringLiteral("/nowhere/ended-%1.bin").arg(i), 1,
                                 {{QStringLiteral("peer"), QStringLiteral("adcs://hub.example.org:1511")}}, 1,
                                 QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN"), 1'766'000'000.0 + i);
            slowest = std::max(slowest, double(one.nsecsElapsed()) / 1e6);
        }
        std::printf("%d downloads recorded into a history of %lld: %.1f ms in all, slowest %.2f ms\n", ended,
                    static_cast<long long>(records), double(timer.nsecsElapsed()) / 1e6, slowest);
        store.flush();
    }
    std::printf("peak RSS at the end: %.0f MiB\n", peakMiB());
    return 0;
}
