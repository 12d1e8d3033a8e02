// Times the queue engine on the largest mirror the application allows, through the same
// awaited operations the application uses. Targets it must reach:
//   page of 256 rows                    under 1 ms
//   in-place update                     under 10 ms
//   parallel sort / the same on 1 core  at most 0.6 on 2 cores, at most 0.3 on 8 cores
// Usage: QueueEngineBench [entries]   (default 4,000,000)
#include "QueueCore/QueueEngine.h"
#include "bench/QueueBenchRecords.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The second field of statm is the resident size in pages: 262,144 pages of 4096 bytes are 1024
// MiB. Unlike a peak, this figure can fall again.
double rssMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string loadAverage()
{
    // The first number is the one-minute average; the result is empty if the file cannot be read.
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

template <typename F>
double timeMs(F &&f)
{
    // Callers wait for the engine's result inside `f`, so the time covers the whole operation and
    // not just its start.
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How much parallel capacity the machine offers right now: the same CPU-bound job on one
// thread and on n threads at once. On a busy machine the sort ratios below cannot beat it.
double effectiveParallelism(int n)
{
    // Each run fills its own vector from the same seed, so the threads do equal work and share no
    // data.
    auto job = [] {
        std::vector<std::uint64_t> v(1'000'000);
        std::mt19937_64 r(1);
        for (auto &x : v)
            x = r();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    };
    const double one = timeMs(job);
    const double many = timeMs([&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back(job);
        for (auto &t : threads)
            t.join();
    });
    // If one job takes 100 ms alone and four at once take 125 ms, the machine gives 4 * 100 / 125
    // = 3.2 cores' worth.
    return n * one / many;
}

void report(const char *what, double ms) { std::printf("%-48s %12.3f ms\n", what, ms); }

QueueQuery makeQuery(QueueSort sort, bool ascending = true, QString search = {}, std::optional<QString> folder = {})
{
    return QueueQuery(std::move(folder), std::move(search), false, std::nullopt, sort, ascending);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes results appear as they are measured, even when the output goes to a
    // pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const qint64 count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 4'000'000;
    // In a queue of 100,000 entries or fewer, all of them land in the big folder.
    const qint64 bigFolder = std::min<qint64>(100'000, count);
    const int cores = QueueMirror(1).concurrency();
    std::printf("Queue engine benchmark: %lld entries, %d active cores\n", static_cast<long long>(count), cores);

    const double rssStart = rssMiB();
    QueueEngine engine(4'000'000);
    QList<QueueCoreRecord> records = makeRecords(count, bigFolder);
    const double rssRecords = rssMiB();

    EngineSummary summary;
    // No event loop runs in this program: result() blocks until the engine is done, and value()
    // unwraps the outcome. The 1 is the revision that the change sets further down continue from.
    report("full load (loadCoreRecords)", timeMs([&] { summary = engine.loadCoreRecords(records, 1).result().value(); }));
    std::printf("  %lld entries, %lld folders\n", static_cast<long long>(summary.count),
                static_cast<long long>(summary.folderCount));
    // Keep only a few targets for the change sets, then hand the input back to the system so
    // the resident size is the engine's own.
    // Every third entry after the big folder; in a queue too small for that, spread over it all
    // (never more than a third of it).
    QStringList someTargets;
    // With 4,000,000 entries this starts at 100,000 and steps by 3, reaching 1000 targets within
    // 3000 entries. With 10,000 it starts at 0 and steps by 10; with 500 the step is 3 and only
    // 167 targets are found.
    const qint64 from = count - bigFolder >= 3000 ? bigFolder : 0;
    const qint64 step = count - bigFolder >= 3000 ? 3 : std::max<qint64>(3, count / 1000);
    for (qint64 at = from; at < count && someTargets.size() < 1000; at += step)
        someTargets << records[at].target;
    // Copied now, because the records are released on the next line.
    const QString updateTarget = records[count - 1].target;
    records = {};
    malloc_trim(0);
    const double rssLoaded = rssMiB();
    std::printf("  RSS: %.0f MiB at start, %.0f MiB with the input records, %.0f MiB loaded without them\n", rssStart,
                rssRecords, rssLoaded);
    // For example, 1000 MiB over 4,000,000 entries is about 262 bytes each.
    std::printf("  RSS per entry: %.0f bytes\n", (rssLoaded - rssStart) * 1024 * 1024 / double(count));

    // The change goes through the engine to its own mirror and is waited for, so the next sort
    // already uses the new number of cores.
    auto setCores = [&](int n) { engine.run([n](QueueMirror &m) { m.setConcurrency(n); }).waitForFinished(); };
    auto prepareMs = [&](const QueueQuery &q) {
        QuerySnapshot s;
        const double ms = timeMs([&] { s = engine.prepare(q).result(); });
        return std::pair{ms, s};
    };

    // Alternating queries: a query prepared twice in a row would reuse its listing.
    const auto [nameMs, nameSnapshot] = prepareMs(makeQuery(QueueSort::name));
    report("sort whole queue by name (all cores)", nameMs);
    const auto [progressMs, progressSnapshot] = prepareMs(makeQuery(QueueSort::progress));
    report("sort whole queue by progress (all cores)", progressMs);
    const auto [searchMs, searchSnapshot] = prepareMs(makeQuery(QueueSort::name, true, QStringLiteral("mix 12")));
    report("search \"mix 12\", sorted by name", searchMs);
    std::printf("  %lld rows match\n", static_cast<long long>(searchSnapshot.count));

    std::printf("Parallel sort against one core (whole queue by name, then by progress):\n");
    std::printf("  machine now: %.1f cores' worth of work on 2 threads, %.1f on %d threads (load average %s)\n",
                effectiveParallelism(2), effectiveParallelism(cores), cores, loadAverage().c_str());
    double oneName = 0, oneProgress = 0;
    // One core has to come first, because its times are the base of the later ratios: 800 ms on
    // one core and 240 ms on eight give 0.30.
    for (int n : {1, 2, 4, 8}) {
        if (n > cores)
            continue;
        setCores(n);
        // Name and progress alternate here too, and the query before the first round was the
        // search, so no round finds its own listing ready.
        const double byName = prepareMs(makeQuery(QueueSort::name)).first;
        const double byProgress = prepareMs(makeQuery(QueueSort::progress)).first;
        if (n == 1) {
            oneName = byName;
            oneProgress = byProgress;
        }
        std::printf("  %d core(s): name %9.1f ms (ratio %.2f), progress %9.1f ms (ratio %.2f)\n", n, byName,
                    byName / oneName, byProgress, byProgress / oneProgress);
    }
    // The loop may have ended below the machine's number of cores, for example at 4 on a machine
    // with 6.
    setCores(cores);

    // One snapshot serves all page reads, so preparing it is not part of their time.
    const QuerySnapshot listing = engine.prepare(makeQuery(QueueSort::name)).result();
    std::mt19937 rng(7);
    const int pages = 2000;
    double pagesMs = 0;
    for (int i = 0; i < pages; ++i) {
        // Offsets stay below count - 256, which leaves room for a full page. The minimum of 1
        // avoids a remainder by zero in a queue of 256 rows or fewer, where the offset is then 0.
        const qint64 offset = qint64(rng() % quint64(std::max<qint64>(1, listing.count - 256)));
        pagesMs += timeMs([&] { benchmark::DoNotOptimize(engine.page(listing, offset, 256).result()); });
    }
    report("page of 256 rows (mean of 2,000, awaited)", pagesMs / pages);

    // Starts at the revision given to the full load. A change set names the revision it builds on
    // and the one it leads to, so this must go up after each set and before the next.
    qint64 coreRevision = 1;
    report("in-place update (one priority change)", timeMs([&] {
               engine.applyCoreChanges({QueueCoreChange(updateTarget, QueuePriority::highest, 0)}, coreRevision,
                                       coreRevision + 1)
                   .result()
                   .value();
           }));
    ++coreRevision;
    // The last listing prepared was also by name, and a priority change does not alter the name
    // order.
    report("prepare the same listing again (reused order)",
           prepareMs(makeQuery(QueueSort::name)).first);

    // The change list is built before the clock starts, so only applying it is timed.
    QList<QueueCoreChange> removals;
    for (const QString &t : someTargets)
        removals << QueueCoreChange::remove(t);
    // The label takes the real number of targets, since a small queue yields fewer than 1000.
    report(QStringLiteral("%1 removals (in place)").arg(someTargets.size()).toStdString().c_str(), timeMs([&] {
               engine.applyCoreChanges(removals, coreRevision, coreRevision + 1).result().value();
           }));
    ++coreRevision;
    // The generated records put no file directly in Downloads, so this path is new to the queue.
    report("one structural insert (rebuild)", timeMs([&] {
               engine.applyCoreChanges({QueueCoreChange::insert(QStringLiteral("/home/user/Downloads/new.iso"), 1024,
                                                                QueuePriority::normal, 0)},
                                       coreRevision, coreRevision + 1)
                   .result()
                   .value();
           }));
    ++coreRevision;

    // The path must match the one makeRecords gives its first entries, or the pages would come
    // back empty.
    const QueueQuery bigFolderQuery =
        makeQuery(QueueSort::name, true, {}, QStringLiteral("/home/user/Downloads/Big folder"));
    QList<QueueRow> folderRows;
    const std::string folderPage = QStringLiteral("folder page of a %1-file folder").arg(bigFolder).toStdString();
    report((folderPage + " (first)").c_str(),
           timeMs([&] { folderRows = engine.folderFilePage(bigFolderQuery, 0, 256).result(); }));
    // The same query at another offset, halfway into the folder, so the time shows what remains
    // once the first call has done its work.
    report((folderPage + " (cached)").c_str(),
           timeMs([&] { folderRows = engine.folderFilePage(bigFolderQuery, bigFolder / 2, 256).result(); }));
    std::printf("  %lld rows on the page\n", static_cast<long long>(folderRows.size()));
    std::printf("RSS at the end: %.0f MiB\n", rssMiB());
    return 0;
}
