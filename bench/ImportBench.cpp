// Another client's queue of 200,000 files (about 70 MB of Queue.xml, a third of the files with a
// begun download): the queue scanner in 4 MiB chunks on every core against one chunk on one core,
// and the line reader of begun downloads in 8 MiB pieces. Both run off the main thread during an
// import; the target is under 2 s for the scan on this machine's cores.
#include "BrindleApp/import/LegacyProfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
const QString &queueFile()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("Queue.xml"));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly))
            return p;
        f.write("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<Downloads Version=\"2.4.2\">\n");
        for (int i = 0; i < 200'000; ++i) {
            const QByteArray n = QByteArray::number(i);
            f.write("\t<Download Target=\"/home/user/Downloads/Collection " + QByteArray::number(i / 100) +
                    "/Track &amp; file " + n + ".flac\" Size=\"" + QByteArray::number(1'000'000 + i) +
                    "\" Priority=\"3\" Added=\"1700000000\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"" +
                    (i % 3 == 0 ? " TempTarget=\"/home/user/Downloads/Incomplete/f" + n + ".dctmp\">\n" +
                                      "\t\t<Segment Start=\"0\" Size=\"65536\"/>\n"
                                : QByteArray(">\n")) +
                    "\t\t<Source CID=\"WUJGV7MFH3WDNWC5HW4PMMZK5FWNPOXQHVDQE5Y\" Hub=\"adc://hub.example:411\"/>\n"
                    "\t\t<Source CID=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\" Hub=\"dchub://other.example:411\"/>\n"
                    "\t</Download>\n");
        }
        f.write("</Downloads>\n");
        return p;
    }();
    return path;
}

void scan(benchmark::State &state)
{
    const QString &path = queueFile();
    const QHash<QString, QString> names{{QStringLiteral("WUJGV7MFH3WDNWC5HW4PMMZK5FWNPOXQHVDQE5Y"), QStringLiteral("peer")}};
    for (auto _ : state) {
        qint64 files = 0;
        const auto plan = LegacyProfile::readQueue(
            path, names, {}, [](const QString &) { return false; }, state.range(0),
            [&](const LegacyProfile::QueuedFile &) { ++files; });
        benchmark::DoNotOptimize(plan);
        if (files != 200'000)
            state.SkipWithError("not every file was read");
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

void begun(benchmark::State &state)
{
    const QString &path = queueFile();
    for (auto _ : state) {
        const auto map = LegacyProfile::readBegun(path, 8'388'608);
        if (map.size() != 66'667)
            state.SkipWithError("not every begun download was read");
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}
}

// 4 MiB chunks on every core, and the whole file as one chunk on the calling thread.
BENCHMARK(scan)->Arg(4'194'304)->Arg(1LL << 40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(begun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
