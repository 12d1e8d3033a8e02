// Fills the download queue to its bound, 4,000,000 files, the way a restore or a large folder
// download does, and times the scheduler's per-person reads on it. One process, run once.
// Targets:
//   memory per entry with one source        at most 400 bytes (resident growth / entries)
//   route lookup for one person             well under 1 ms
//   shortlist of a person with 400 entries  well under 1 ms
// Measured on the shared 8-core build machine (one run, 4,000,000 entries, 10,000 people):
//   one source each: 56 s to build and insert (37 s in the queue), 374 bytes/entry resident
//   (359 on the heap); 1-3 sources each (2.0 on average): 79 s (55 s in the queue), 414 bytes/entry
//   resident (398 on the heap); route lookup 0.002 ms, shortlist of 400 entries 0.30 ms, peak
//   resident 1610 MiB for both fills one after the other.
// Usage: DownloadQueueBench [entries]   (default 4,000,000)
#include "BrindleApp/foundation/FolderPool.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/QueueSchedulePick.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <malloc.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int people = 10'000;
constexpr int hubs = 5;

double rssMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the allocator has handed out and not taken back: unlike the resident size, this is not
// blurred by memory a previous phase freed.
double heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

QString root(std::mt19937_64 &rng)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text(39, QLatin1Char('A'));
    for (int i = 0; i < 38; ++i)
        text[i] = QLatin1Char(alphabet[rng() % 32]);
    return text;
}

QString hubOf(int person) { return QStringLiteral("adc://hub%1.example.org:411/").arg(person % hubs); }
QString nickOf(int person) { return QStringLiteral("dc-user-%1").arg(person, 5, 10, QLatin1Char('0')); }

// One queued file as a folder download from person `owner` makes it, with `sourceCount` sources.
DownloadQueueEntry make(qint64 i, int owner, int sourceCount, std::mt19937_64 &rng)
{
    const QString hub = TextPool::hubs().shared(hubOf(owner));
    const QString nick = TextPool::names().shared(nickOf(owner));
    const QString name = QStringLiteral("%1 - Track title.mp3").arg(i, 7, 10, QLatin1Char('0'));
    SingleDownloadJob job;
    job.id = QUuid::createUuid();
    // Every file picked from one person's list names that list's hub connection.
    static const std::vector<QUuid> connections = [] {
        std::vector<QUuid> ids;
        for (int p = 0; p < people; ++p)
            ids.push_back(QUuid::createUuid());
        return ids;
    }();
    job.selection.source = RemoteFileListSource{connections[size_t(owner)], hub, nick};
    job.selection.remotePath = QStringLiteral("Music/Artist %1/Album %2/").arg(i / 200).arg(i / 12) + name;
    job.selection.remoteName = name;
    job.selection.size = 3'000'000 + qint64(rng() % 9'000'000);
    job.selection.tth = *TigerTreeRoot::validating(root(rng));
    job.destination = SingleDownloadDestination{
        FolderPool::shared().folder(QStringLiteral("/home/user/Downloads/DC++/") + nickOf(owner)), name};
    job.state = SingleDownloadState::authorized();
    std::vector<DownloadSource> sources{DownloadSource{hub, nick, job.selection.remotePath}};
    for (int s = 1; s < sourceCount; ++s) {
        const int other = int(rng() % people);
        DownloadSource extra{TextPool::hubs().shared(hubOf(other)), TextPool::names().shared(nickOf(other)),
                             job.selection.remotePath};
        if (std::find(sources.begin(), sources.end(), extra) == sources.end())
            sources.push_back(std::move(extra));
    }
    return DownloadQueueEntry::make(std::move(job), QueuePriority::normal, i, std::move(sources));
}

struct Fill {
    double ms = 0;
    double insertMs = 0; // within ms: the queue's own inserts, without building the entries
    double bytesPerEntry = 0;
    double heapPerEntry = 0;
    qint64 sources = 0;
};

// Inserts `count` entries, emptying the change marks every 10,000 as the journal writer and the
// projection would.
Fill fill(DownloadQueue &q, qint64 count, bool oneSource, std::mt19937_64 &rng)
{
    malloc_trim(0);
    const double before = rssMiB();
    const double heapBefore = heapBytes();
    Fill result;
    const auto start = Clock::now();
    for (qint64 i = 0; i < count; ++i) {
        const int owner = int(i % people);
        const int sourceCount = oneSource ? 1 : 1 + int(rng() % 3);
        auto e = make(i, owner, sourceCount, rng);
        result.sources += qint64(e.sources.size());
        const auto inserting = Clock::now();
        const bool inserted = q.insert(std::move(e)).ok();
        result.insertMs += msSince(inserting);
        if (!inserted) {
            std::fprintf(stderr, "insert %lld refused\n", static_cast<long long>(i));
            std::exit(1);
        }
        if (i % 10'000 == 9'999) {
            q.takeUnsaved();
            q.takeTouched();
        }
    }
    q.takeUnsaved();
    q.takeTouched();
    result.ms = msSince(start);
    result.bytesPerEntry = (rssMiB() - before) * 1024.0 * 1024.0 / double(count);
    result.heapPerEntry = (heapBytes() - heapBefore) / double(count);
    return result;
}

void shortlists(const DownloadQueue &q)
{
    std::mt19937 rng(7);
    constexpr int rounds = 2'000;
    double lookupMs = 0, shortlistMs = 0;
    qsizetype seen = 0;
    for (int r = 0; r < rounds; ++r) {
        const int p = int(rng() % people);
        const DownloadPerson person{TextPool::hubs().shared(hubOf(p)), TextPool::names().shared(nickOf(p))};
        auto start = Clock::now();
        const auto route = q.routes().constFind(person);
        const quint64 version = q.routeScheduleVersion(person);
        lookupMs += msSince(start);
        if (route == q.routes().constEnd())
            continue;
        start = Clock::now();
        std::vector<QueueSchedulePick> picks;
        picks.reserve(size_t(route->size()));
        for (const QUuid &id : *route)
            if (const auto pick = q.schedulePick(id))
                picks.push_back(*pick);
        std::stable_sort(picks.begin(), picks.end(), QueueSchedulePick::ranksBefore);
        shortlistMs += msSince(start);
        seen += qsizetype(picks.size()) + qsizetype(version & 0);
    }
    std::printf("route lookup (10,000 people)          %8.4f ms each\n", lookupMs / rounds);
    std::printf("shortlist of %lld entries               %8.4f ms each\n",
                static_cast<long long>(seen / rounds), shortlistMs / rounds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 count = argc > 1 ? std::atoll(argv[1]) : 4'000'000;
    std::mt19937_64 rng(42);
    std::printf("DownloadQueueBench: %lld entries, %d people on %d hubs\n", static_cast<long long>(count), people, hubs);
    {
        DownloadQueue q(count);
        const Fill one = fill(q, count, true, rng);
        std::printf("insert, one source each                %8.0f ms (%.0f ms in the queue)  %6.0f bytes/entry resident, "
                    "%6.0f on the heap\n",
                    one.ms, one.insertMs, one.bytesPerEntry, one.heapPerEntry);
        const auto refused = q.insert(make(count, 0, 1, rng));
        std::printf("insert past the bound                  %s\n",
                    !refused.ok() && refused.error() == DownloadQueueError::queueFull ? "refused (queueFull)" : "NOT REFUSED");
        shortlists(q);
    }
    {
        DownloadQueue q(count);
        const Fill many = fill(q, count, false, rng);
        std::printf("insert, 1-3 sources each (%.2f avg)    %8.0f ms (%.0f ms in the queue)  %6.0f bytes/entry resident, "
                    "%6.0f on the heap\n",
                    double(many.sources) / double(count), many.ms, many.insertMs, many.bytesPerEntry, many.heapPerEntry);
    }
    std::printf("peak resident                          %8.0f MiB\n", peakMiB());
    return 0;
}
