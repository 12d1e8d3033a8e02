// One scheduling pick over a large queue, run once by hand:
//   DownloadSchedulerBench <folder> [people] [entries per person]     (default 10,000 × 400)
// Reports the time of a cold pick (every person's entries scanned, short lists built) and of a
// warm one (the short lists reused), and the worst main-thread stall during each: the longest
// gap between ticks of a 1 ms timer. Target: under 50 ms.
#include "BrindleApp/platform/UserDefaults.h"
#include "bench/StallMeter.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "tests/BrindleApp/queue/QueueFixtures.h"
#include "tests/support/SyncWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;


// Keeps only a slot number and never opens a session, which is enough for a store that is filled
// and picked from but downloads nothing.
struct Pool : QueueStoreSessionPool {
    int n = 8;
    int maximum() const override { return n; }
    void setMaximum(int m) override { n = m; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)>) override {}
    QCoro::Task<> closeAll() override { co_return; }
};

// Runs a task to its end on this thread by turning the event loop until the result is there, so
// timers such as the stall meter's keep firing while the task is suspended.
template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool finished = false;
    // The lambda captures nothing and takes all it needs as parameters: those live in the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement. The two pointers stay valid because wait() does not return before the flag is
    // set.
    [](QCoro::Task<T> t, std::optional<T> *o, bool *f) -> QCoro::Task<> {
        // The value is stored before the flag goes up, so the loop below never ends with an empty
        // result.
        o->emplace(co_await std::move(t));
        *f = true;
    }(std::move(task), &out, &finished);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return std::move(*out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: DownloadSchedulerBench <folder> [people] [entries per person]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const qint64 people = argc > 2 ? QString::fromLatin1(argv[2]).toLongLong() : 10'000;
    // With 0 here the filling loop has no rounds, so the division by each inside it is never
    // reached.
    const qint64 each = argc > 3 ? QString::fromLatin1(argv[3]).toLongLong() : 400;

    // The store keeps a pointer to this through its options, so it has to be declared first.
    UserDefaults defaults(folder + QStringLiteral("/settings"));
    DownloadQueueStore::Options o;
    o.journal = DownloadQueueJournal(folder + QStringLiteral("/SingleDownload"));
    o.pool = std::make_shared<Pool>();
    o.defaults = &defaults;
    o.resumesAtLaunch = false;
    // Both this and reachable say yes to whatever they are asked, so no person is reported as
    // offline to the store.
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &) { return true; };
    o.shownShare = [](const DownloadSource &) { return std::nullopt; };
    DownloadQueueStore store(o);
    DownloadQueueScheduler::Options so;
    DownloadQueueScheduler scheduler(&store, so); // no downloads are made: only the pick runs

    const auto filling = Clock::now();
    // The default 10,000 x 400 makes 4,000,000 entries in 40 batches; the last batch is shorter
    // when the total is not a multiple of 100,000.
    for (qint64 first = 0; first < people * each; first += 100'000) {
        DownloadQueueStore::PreparedBatch batch;
        for (qint64 n = first; n < std::min(people * each, first + 100'000); ++n) {
            SingleDownloadJob j;
            j.id = QUuid::createUuid();
            // Entries go to people in runs: with 400 each, 0 to 399 belong to peer0 and 400 starts
            // peer1. The connection id is new for each entry, while hub and nick repeat within a
            // run.
            j.selection.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:1511"),
                                                      QStringLiteral("peer%1").arg(n / each)};
            j.selection.remoteName = QStringLiteral("file-%1.bin").arg(n);
            j.selection.remotePath = QStringLiteral("Share/") + j.selection.remoteName;
            j.selection.size = 1000 + n;
            j.selection.tth = *TigerTreeRoot::validating(queuefixtures::root(quint64(n) + 1));
            // A folder takes 1000 entries, so 4,000,000 of them spread over d0 to d3999.
            j.destination = SingleDownloadDestination{folder + QStringLiteral("/dl/d%1").arg(n / 1000),
                                                      j.selection.remoteName};
            j.state = SingleDownloadState::authorized();
            batch.jobs.emplace_back(j.selection.remoteName, std::move(j));
        }
        // Waiting here keeps one batch in flight at a time and adds the batches in order.
        syncwait::wait(store.addInBackground(std::move(batch), std::nullopt, false, DownloadQueueStore::sliceSize));
    }
    // The fill time includes building the jobs, not just the store's share of the work.
    std::printf("queue: %lld people x %lld entries = %lld (filled in %.1f s)\n", qlonglong(people), qlonglong(each),
                qlonglong(store.queue().count()),
                std::chrono::duration<double>(Clock::now() - filling).count());

    // The journal of the new entries is written first, so that its slices do not count here.
    const auto writing = Clock::now();
    while (store.hasWriter() || store.isProjecting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("journal written in %.1f s\n", std::chrono::duration<double>(Clock::now() - writing).count());

    StallMeter stall;
    // The order makes the labels true: the first pick finds no short lists and the second comes
    // with the queue unchanged. A pick made before this loop would turn the cold figure into a
    // warm one.
    for (const char *label : {"cold", "warm"}) {
        // Made anew each round, so whatever the second pick reuses comes from the scheduler and
        // not from this.
        DownloadQueueScheduler::HubReach reach;
        stall.start();
        const auto began = Clock::now();
        const auto picked = wait(scheduler.pick(3, reach, Clock::now()));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        // Stopped before printing, so the output is not measured as a stall.
        stall.timer.stop();
        std::printf("%s pick: %.1f ms, %zu picked, %lld short lists, worst main-thread stall %.1f ms\n", label, ms,
                    picked.size(), qlonglong(scheduler.shortlists().size()), stall.worstMs());
    }
    return 0;
}
