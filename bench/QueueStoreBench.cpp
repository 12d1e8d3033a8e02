// The queue database at the queue's full size, run once by hand:
//   QueueStoreBench write <folder> [entries]   stores the entries in 5,000-row batches, as the
//                                              journal writer does, and reports rows per second
//   QueueStoreBench restore <folder>           restores the queue and reports the time to a usable
//                                              queue and the process's peak resident size
// Run the restore under "taskset -c 0,1" for two cores, and without it for all of them.
// Targets: a 4,000,000-entry restore in well under a minute on two cores and below 4 GiB peak.
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

QString root(quint64 n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString text;
    for (int i = 0; i < 38; ++i) {
        text += QLatin1Char(alphabet[n % 32]);
        n /= 32;
    }
    return text + QLatin1Char('A');
}

DownloadQueueJournal::Entry record(qint64 n)
{
    DownloadQueueJournal::Entry e;
    e.jobID = QUuid::createUuid();
    e.fileName = QStringLiteral("Track %1.flac").arg(n);
    e.remoteName = e.fileName;
    e.remotePath = QStringLiteral("Music\\Album %1\\").arg(n / 12) + e.fileName;
    const QString hub = QStringLiteral("adc://hub%1.example:411").arg(n % 5);
    e.sources = {DownloadSource{hub, QStringLiteral("peer%1").arg(n % 10'000), e.remotePath}};
    if (n % 3 == 0)
        e.sources.push_back({hub, QStringLiteral("peer%1").arg((n + 7) % 10'000), e.remotePath});
    e.size = 1'000'000 + n;
    e.tth = root(quint64(n) * 2654435761u + 1);
    e.directory = QStringLiteral("/home/user/Downloads/DC++/Album %1").arg(n / 2000);
    e.order = n;
    e.updatedAt = QDateTime::currentDateTimeUtc();
    return e;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const DownloadQueueJournal journal(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "write") == 0) {
        const qint64 total = argc > 3 ? std::atoll(argv[3]) : 4'000'000;
        const auto start = Clock::now();
        double writing = 0;
        for (qint64 at = 0; at < total; at += 5000) {
            std::vector<DownloadQueueJournal::Entry> batch;
            batch.reserve(5000);
            for (qint64 n = at; n < std::min(total, at + 5000); ++n)
                batch.push_back(record(n));
            const auto t = Clock::now();
            if (!journal.write(batch, {}, at + 5000).ok()) {
                std::fprintf(stderr, "write failed\n");
                return 1;
            }
            writing += seconds(t);
        }
        std::printf("wrote %lld rows in %.1f s (%.0f rows/s in 5000-row batches, %.1f s with record building)\n",
                    static_cast<long long>(total), writing, double(total) / writing, seconds(start));
        return 0;
    }
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    const auto start = Clock::now();
    auto restored = journal.restoreQueue({});
    const double took = seconds(start);
    if (!restored.ok() || !*restored) {
        std::fprintf(stderr, "restore failed\n");
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("restored %lld entries on %d cores in %.2f s, peak RSS %.0f MiB\n",
                static_cast<long long>((*restored)->count()), CPU_COUNT(&allowed), took, double(usage.ru_maxrss) / 1024.0);
    return 0;
}
