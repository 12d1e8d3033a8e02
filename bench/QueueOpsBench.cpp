// The queue store's latencies on the main thread, run once by hand:
//   QueueOpsBench add <folder> [files]          a folder add of 200,000 files in slices; reports the
//                                               time from the end of the add to the first journal
//                                               batch on disk, and the worst main-thread stall
//   QueueOpsBench write <folder> [files]        the same add with no list shown (nothing projected):
//                                               the stalls after the add are the journal writer's
//   QueueOpsBench project <folder> [entries]    a queue of 4,000,000 entries restored and mirrored;
//                                               reports the latency of one change set of 10,000
//                                               touched paths and the worst main-thread stall
// The main-thread stall is the longest gap between ticks of a 1 ms timer. Target: under 50 ms.
#include "BrindleApp/platform/UserDefaults.h"
#include "bench/StallMeter.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "tests/BrindleApp/queue/QueueFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <sqlite3.h>
#include <thread>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

using queuefixtures::root;


// Turns of the event loop until `done`, each waiting for its events as the application's loop
// does: a loop that spun instead would count its own spinning as the main thread's busy time.
// The meter's 1 ms timer wakes every wait.
template <typename F>
void until(F done)
{
    QTimer tick;
    tick.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool finished = false;
    [](QCoro::Task<T> t, std::optional<T> *o, bool *f) -> QCoro::Task<> {
        o->emplace(co_await std::move(t));
        *f = true;
    }(std::move(task), &out, &finished);
    until([&] { return finished; });
    return std::move(*out);
}

qint64 storedRows(const QString &path)
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

struct Pool : QueueStoreSessionPool {
    int n = 8;
    int maximum() const override { return n; }
    void setMaximum(int m) override { n = m; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)>) override {}
    QCoro::Task<> closeAll() override { co_return; }
};

DownloadQueueStore::Options options(const QString &folder, UserDefaults *defaults, bool projecting = true)
{
    DownloadQueueStore::Options o;
    o.journal = DownloadQueueJournal(folder + QStringLiteral("/SingleDownload"));
    o.pool = std::make_shared<Pool>();
    o.defaults = defaults;
    o.projectsWhileHidden = projecting;
    o.resumesAtLaunch = false;
    return o;
}

SingleDownloadJob job(const QString &folder, qint64 n)
{
    SingleDownloadJob j;
    j.id = QUuid::createUuid();
    j.selection.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:1511"),
                                              QStringLiteral("peer%1").arg(n % 13)};
    j.selection.remoteName = QStringLiteral("file-%1.bin").arg(n);
    j.selection.remotePath = QStringLiteral("Share/") + j.selection.remoteName;
    j.selection.size = 1000 + n;
    j.selection.tth = *TigerTreeRoot::validating(root(quint64(n) + 1));
    j.destination = SingleDownloadDestination{folder + QStringLiteral("/d%1").arg(n / 1000), j.selection.remoteName};
    j.state = SingleDownloadState::authorized();
    return j;
}

int benchAdd(const QString &folder, qint64 files, bool projecting)
{
    UserDefaults defaults(folder + QStringLiteral("/settings"));
    DownloadQueueStore store(options(folder, &defaults, projecting));
    // The jobs are made on a thread of their own, as the application makes a folder's jobs on a
    // worker: what the add lets go of them is then not the main thread's heap to sort.
    DownloadQueueStore::PreparedBatch batch;
    std::thread maker([&] {
        batch.jobs.reserve(size_t(files));
        for (qint64 i = 0; i < files; ++i) {
            auto j = job(folder + QStringLiteral("/Downloads"), i);
            batch.jobs.emplace_back(j.selection.remoteName, std::move(j));
        }
    });
    maker.join();
    StallMeter stall;
    stall.start();
    const auto began = Clock::now();
    // The longest slice: from one progress report to the next, less the 1 ms pause.
    auto lastReport = Clock::now();
    double worstSlice = 0;
    auto lastSlice = Clock::now();
    const auto result = wait(store.addInBackground(std::move(batch), std::nullopt, false, DownloadQueueStore::sliceSize,
                                                   [&](qsizetype, qsizetype) {
                                                       const auto now = Clock::now();
                                                       worstSlice = std::max(worstSlice, std::chrono::duration<double, std::milli>(now - lastReport).count());
                                                       lastReport = now;
                                                       lastSlice = now;
                                                   }));
    const double finish = std::chrono::duration<double, std::milli>(Clock::now() - lastSlice).count();
    const auto added = Clock::now();
    const double addStall = stall.worstMs();
    const double addBusy = stall.worstCpuMs();
    // With KX_QUEUEOPS_GAPS set, the gaps of the write that held most CPU, with the monotonic
    // clock at their end, so a profile recorded on that clock (perf -k CLOCK_MONOTONIC) finds them.
    struct Gap {
        qint64 cpu;
        qint64 endedNs;
    };
    std::vector<Gap> gaps;
    gaps.reserve(1 << 16); // no allocation of the meter's own in the gaps it measures
    if (qEnvironmentVariableIsSet("KX_QUEUEOPS_GAPS"))
        stall.onTick = [&gaps](qint64 cpu, qint64) {
            if (cpu < 1'000'000 || gaps.size() == gaps.capacity())
                return;
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            gaps.push_back({cpu, qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec});
        };
    stall.start();
    // The database is watched from another thread: opening it here would stall the very thread
    // whose stalls are measured.
    const QString db = DownloadQueueJournal(folder + QStringLiteral("/SingleDownload")).databasePath();
    std::atomic<bool> seen = false;
    Clock::time_point first;
    std::thread watcher([&] {
        while (storedRows(db) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first = Clock::now();
        seen = true;
    });
    until([&] { return seen.load(); });
    watcher.join();
    until([&] { return !store.hasWriter(); });
    const auto all = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("files added: %lld in %.0f ms (longest slice %.1f ms, save and list request %.1f ms)\n",
                qlonglong(result.added.size()), ms(added - began), worstSlice, finish);
    std::printf("first journal batch on disk: %.1f ms after the add ended\n", ms(first - added));
    std::printf("whole journal written: %.0f ms after the add ended\n", ms(all - added));
    std::printf("worst main-thread stall: %.1f ms while adding, %.1f ms while writing and projecting\n", addStall,
                stall.worstMs());
    std::printf("of which busy on the main thread: %.1f ms while adding, %.1f ms while writing and projecting\n",
                addBusy, stall.worstCpuMs());
    std::sort(gaps.begin(), gaps.end(), [](const Gap &a, const Gap &b) { return a.cpu > b.cpu; });
    for (size_t i = 0; i < gaps.size() && i < 8; ++i)
        std::printf("gap of %.2f ms CPU ended at %.6f s\n", double(gaps[i].cpu) / 1e6, double(gaps[i].endedNs) / 1e9);
    std::printf("gaps over 1 ms CPU while writing: %zu\n", gaps.size());
    return 0;
}

int benchProject(const QString &folder, qint64 entries)
{
    const QString queueFolder = folder + QStringLiteral("/SingleDownload");
    const DownloadQueueJournal journal(queueFolder);
    if (storedRows(journal.databasePath()) != entries) {
        std::vector<DownloadQueueJournal::Entry> part;
        for (qint64 i = 0; i < entries; ++i) {
            DownloadQueueJournal::Entry e;
            e.jobID = QUuid::createUuid();
            e.fileName = QStringLiteral("file-%1.bin").arg(i);
            e.remoteName = e.fileName;
            e.remotePath = QLatin1Char('/') + e.remoteName;
            e.sources = {DownloadSource{QStringLiteral("adc://127.0.0.1:1511"), QStringLiteral("peer%1").arg(i % 97),
                                        e.remotePath}};
            e.size = 1000 + i;
            e.tth = root(quint64(i) + 1);
            e.directory = folder + QStringLiteral("/Downloads/d%1").arg(i / 1000);
            e.order = i;
            e.updatedAt = QDateTime::currentDateTimeUtc();
            part.push_back(std::move(e));
            if (part.size() == 20'000 || i + 1 == entries) {
                if (!journal.write(part, {}, i + 1)) {
                    std::fprintf(stderr, "write failed\n");
                    return 1;
                }
                part.clear();
            }
        }
    }
    UserDefaults defaults(folder + QStringLiteral("/settings"));
    const auto began = Clock::now();
    DownloadQueueStore store(options(folder, &defaults));
    until([&] { return !store.restoring() && !store.isProjecting() && (store.engineRevision() == 1 || store.message()); });
    if (store.engineRevision() != 1) {
        std::fprintf(stderr, "no list: %s\n", qPrintable(store.message().value_or(QString())));
        return 1;
    }
    const auto loaded = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("entries: %lld, restored and mirrored in %.0f ms\n", qlonglong(store.queue().count()), ms(loaded - began));
    QSet<QUuid> touched;
    const qsizetype step = std::max<qsizetype>(1, store.queue().count() / 10'000);
    for (qsizetype slot = 0; slot < store.queue().count() && touched.size() < 10'000; slot += step)
        touched.insert(store.queue().idAt(slot));
    const auto edit = Clock::now();
    // Restored entries wait on a restart hold (resuming at launch is off here): releasing
    // them changes their records. The edit itself runs at once, as every user edit does; the
    // stalls counted are those of bringing the list up to it.
    store.resume(touched);
    const auto edited = Clock::now();
    StallMeter stall;
    stall.start();
    until([&] { return store.engineRevision() == 2 && !store.isProjecting(); });
    const auto shown = Clock::now();
    std::printf("resume of %lld entries: %.1f ms on the main thread\n", qlonglong(touched.size()), ms(edited - edit));
    std::printf("change set of 10,000 paths to the list shown: %.1f ms\n", ms(shown - edit));
    std::printf("worst main-thread stall while the list follows: %.1f ms (busy %.1f ms)\n", stall.worstMs(),
                stall.worstCpuMs());
    until([&] { return !store.hasWriter(); });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // As the application does (see its main): no fast bins, so freeing a large add never ends in
    // one long merge of them on the main thread.
    mallopt(M_MXFAST, 0);
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: QueueOpsBench add|write|project <folder> [count]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (mode == QLatin1String("add"))
        return benchAdd(folder, argc > 3 ? std::atoll(argv[3]) : 200'000, true);
    if (mode == QLatin1String("write"))
        return benchAdd(folder, argc > 3 ? std::atoll(argv[3]) : 200'000, false);
    if (mode == QLatin1String("project"))
        return benchProject(folder, argc > 3 ? std::atoll(argv[3]) : 4'000'000);
    return 2;
}
