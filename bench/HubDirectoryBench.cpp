// Public hub lists at their entry limit: 20,000 hubs with realistic attributes, decoded from
// plain XML and from bzip2, as a refresh and every discovery pass do off the main thread.
#include "BrindleApp/hubdirectory/PublicHubListParser.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>

namespace {
// Each entry takes its name, address, user count and share from its index, so the list is the same
// on every run and no two hubs have the same address.
QByteArray fullList()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Hublist><Hubs>";
    for (int i = 0; i < PublicHubListParser::maximumEntries; ++i) {
        // The share is multiplied in 64 bits because a 32-bit int would overflow from the third
        // hub on: 2 * 1099511627 is 2199023254, above 2147483647. The user count cycles below
        // 5000, so hub 1000 gets 7000 % 5000 = 2000.
        xml += "<Hub Name=\"Hub number " + QByteArray::number(i) + " - the place to be\" Address=\"dchub://hub" +
               QByteArray::number(i) + ".example:411\" Description=\"Chat, films, music and everything else, since 2005\" "
               "Users=\"" + QByteArray::number(i * 7 % 5000) + "\" Shared=\"" + QByteArray::number(qint64(i) * 1099511627) +
               "\" Country=\"Russian Federation (RU)\" Encoding=\"CP1251\" Status=\"Online\" Minshare=\"0\"/>\n";
    }
    return xml + "</Hubs></Hublist>";
}

QByteArray compressed(const QByteArray &plain)
{
    // bzip2 asks for room for the input plus 1% plus 600 bytes, since data that does not compress
    // grows. The call reads size as the capacity and overwrites it with the compressed length, to
    // which the buffer is then cut.
    unsigned int size = unsigned(plain.size() + plain.size() / 100 + 600);
    QByteArray out(qsizetype(size), '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(plain.constData()), unsigned(plain.size()), 9, 0, 0);
    out.resize(qsizetype(size));
    return out;
}

void decodePlain(benchmark::State &state)
{
    const QByteArray body = fullList();
    for (auto _ : state)
        benchmark::DoNotOptimize(PublicHubListParser::decode(body));
    state.SetBytesProcessed(state.iterations() * body.size());
}

void decodeBZip2(benchmark::State &state)
{
    const QByteArray body = compressed(fullList());
    for (auto _ : state)
        benchmark::DoNotOptimize(PublicHubListParser::decode(body));
    state.counters["compressed bytes"] = double(body.size());
}
}

BENCHMARK(decodePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeBZip2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
