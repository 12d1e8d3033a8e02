// L10n::tr must stay well under a microsecond per text: it runs for every visible text, many
// times per redraw. Measures a message without arguments and one with two, each with and
// without an English entry, plus render() on its own.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void TrNoArguments(benchmark::State &state)
{
    const LocalizedMessage message = ru("Замер перевода без значений");
    const AppLanguage language = state.range(0) ? AppLanguage::english : AppLanguage::russian;
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::tr(message, language));
}
BENCHMARK(TrNoArguments)->Arg(1)->Arg(0)->ArgName("english");

void TrTwoArguments(benchmark::State &state)
{
    const LocalizedMessage message = ru("Замер перевода: {0} из {1}", 12345, QStringLiteral("Очередь"));
    const AppLanguage language = state.range(0) ? AppLanguage::english : AppLanguage::russian;
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::tr(message, language));
}
BENCHMARK(TrTwoArguments)->Arg(1)->Arg(0)->ArgName("english");

// The whole road a caller takes: build the message, read the current language, look up.
void BuildAndTrTwoArguments(benchmark::State &state)
{
    const QString name = QStringLiteral("Очередь");
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::tr(ru("Замер перевода: {0} из {1}", 12345, name)));
}
BENCHMARK(BuildAndTrTwoArguments);

// A text with a combining mark takes the grapheme segmentation path.
void RenderWithCombiningMark(benchmark::State &state)
{
    const QString text = QStringLiteral("Файл «{0}» загружен на {1}\u0301");
    const QStringList arguments{QStringLiteral("a.txt"), QStringLiteral("50%")};
    for (auto _ : state)
        benchmark::DoNotOptimize(L10n::render(text, arguments));
}
BENCHMARK(RenderWithCombiningMark);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    L10n::language(); // one-time set-up of the selection and the tables outside the timing
    L10n::tr(ru("Замер перевода без значений"), AppLanguage::english);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
