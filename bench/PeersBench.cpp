// The IP block list at its limit: 200,000 lines in the three forms (eMule ranges, CIDR blocks,
// single addresses) read from a real file, and lookups against the merged result.
#include "BrindleApp/peers/IPFilterList.h"
#include "BrindleApp/peers/IPFilterRules.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>
#include <malloc.h>

namespace {

// The fixed seed gives the same text on each call, so both benchmarks work on the same list and
// runs can be compared.
QByteArray listText()
{
    QByteArray text;
    text.reserve(200000 * 48);
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const quint32 base = random();
        // Takes the highest byte first: 0xC0A80101 becomes 192.168.1.1.
        const auto dotted = [](quint32 v) {
            return QByteArray::number(v >> 24) + '.' + QByteArray::number((v >> 16) & 255) + '.'
                + QByteArray::number((v >> 8) & 255) + '.' + QByteArray::number(v & 255);
        };
        switch (i % 3) {
        case 0: text += dotted(base) + " - " + dotted(base + (random() % 4096)) + " , 000 , some label\n"; break;
        // The remainder is 0 to 16, so prefix lengths run from 16 to 32.
        case 1: text += dotted(base) + "/" + QByteArray::number(16 + random() % 17) + "\n"; break;
        default: text += dotted(base) + "\n";
        }
    }
    return text;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmRSS:", blanks, a number and "kB". Skipping the name and its colon and
    // trimming leaves the number as the first word. -1 means the file or field was not found.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Returns freed memory to the system and restarts the peak count, so the next peak is the
// read's own.
long resetPeak()
{
    // Trimming comes first, because the peak restarts from the memory resident at that moment;
    // writing 5 to clear_refs is what resets VmHWM.
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusKiB("VmRSS");
}

void BM_ReadBlockList200k(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/list.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(listText());
    file.close();
    std::size_t ranges = 0;
    // Memory is measured on a single read before the timed loop, so repeated reads cannot raise
    // the peak.
    long before = resetPeak();
    {
        auto once = IPFilterList::read(path);
        benchmark::DoNotOptimize(once);
    }
    const long peak = statusKiB("VmHWM");
    for (auto _ : state) {
        auto outcome = IPFilterList::read(path);
        // A failed read shows as zero ranges in the counters.
        ranges = outcome ? outcome->ranges.size() : 0;
        benchmark::DoNotOptimize(ranges);
    }
    state.counters["ranges"] = double(ranges);
    state.counters["file_MiB"] = double(QFile(path).size()) / (1024.0 * 1024.0);
    state.counters["read_peak_MiB"] = double(peak - before) / 1024.0;
    state.counters["kept_KiB"] = double(ranges * sizeof(IPRange)) / 1024.0;
}
BENCHMARK(BM_ReadBlockList200k)->Unit(benchmark::kMillisecond);

void BM_BlockListLookups(benchmark::State &state)
{
    IPFilterRules rules;
    // Parsing and loading stay outside the timed loop, which measures lookups only.
    rules.replace(IPFilterList::parse(QString::fromLatin1(listText())).ranges, true);
    std::mt19937 random(11);
    // The addresses are formatted beforehand for the same reason, from a seed other than the
    // list's.
    std::vector<QString> addresses;
    for (int i = 0; i < 4096; ++i) {
        const quint32 v = random();
        addresses.push_back(QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255));
    }
    std::size_t i = 0;
    std::size_t blocked = 0;
    for (auto _ : state) {
        // 4096 is a power of two, so the mask wraps the index: 4097 & 4095 is 1. Changing the
        // number of addresses means changing the mask.
        blocked += rules.blocks(addresses[i++ & 4095]);
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockListLookups);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
