// A queue writer for the crash tests, killed from outside at random moments.
//   QueueCrashWriter write <folder>    stores batches of 5,000 new entries until killed, printing
//                                      each batch's number once its write has returned
//   QueueCrashWriter migrate <folder>  restores (and so migrates) the saved queue once
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

DownloadQueueJournal::Entry record(int batch, int i)
{
    DownloadQueueJournal::Entry e;
    e.jobID = QUuid::createUuid();
    e.fileName = QStringLiteral("b%1-%2.bin").arg(batch).arg(i);
    e.remoteName = e.fileName;
    e.remotePath = QLatin1Char('/') + e.fileName;
    e.sources = {DownloadSource{QStringLiteral("adc://127.0.0.1:1511"), QStringLiteral("peer%1").arg(i % 50), e.remotePath}};
    e.size = 1000 + i;
    e.tth = QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN");
    e.directory = QStringLiteral("/srv/dl/%1").arg(i % 20);
    e.order = qint64(batch) * 5000 + i;
    e.updatedAt = QDateTime::currentDateTimeUtc();
    return e;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const DownloadQueueJournal journal(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "migrate") == 0) {
        auto restored = journal.restoreQueue({});
        return restored.ok() ? 0 : 1;
    }
    for (int batch = 1;; ++batch) {
        std::vector<DownloadQueueJournal::Entry> entries;
        entries.reserve(5000);
        for (int i = 0; i < 5000; ++i)
            entries.push_back(record(batch, i));
        if (!journal.write(entries, {}, qint64(batch + 1) * 5000).ok())
            return 1;
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%d\n", batch);
        if (::write(1, line, size_t(n)) != n)
            return 1;
    }
}
