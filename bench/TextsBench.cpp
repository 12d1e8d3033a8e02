// Sizes are written for every visible row of large tables on every refresh, and links are read
// as they arrive. Byte-count texts should stay under 2 µs each, with or without a kept style;
// reading a typical magnet link under 20 µs.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/links/IncomingLink.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {
void SmallCount(benchmark::State &state)
{
    qint64 n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSize::text(n++ % 1000));
}
BENCHMARK(SmallCount);

void LargeCountOwnStyle(benchmark::State &state)
{
    qint64 n = 1000;
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSize::text(n += 7919));
}
BENCHMARK(LargeCountOwnStyle);

void LargeCountKeptStyle(benchmark::State &state)
{
    const ByteCountFormatStyle style = FileSize::makeFormatter();
    const QLocale locale = L10n::locale();
    qint64 n = 1000;
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSize::text(n += 7919, style, locale));
}
BENCHMARK(LargeCountKeptStyle);

void ReadMagnetLink(benchmark::State &state)
{
    const QString link = QStringLiteral("magnet:?xt=urn:tree:tiger:LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ&xl=734003200"
                                        "&dn=%D0%9C%D0%BE%D0%B9+%D1%84%D0%B8%D0%BB%D1%8C%D0%BC.mkv");
    for (auto _ : state)
        benchmark::DoNotOptimize(IncomingLink::parsing(link));
}
BENCHMARK(ReadMagnetLink);

void ReadHubLink(benchmark::State &state)
{
    const QString link = QStringLiteral("adcs://Hub.Example.org:2780/");
    for (auto _ : state)
        benchmark::DoNotOptimize(IncomingLink::parsing(link));
}
BENCHMARK(ReadHubLink);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LanguageSelection::shared().select(AppLanguage::russian);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
