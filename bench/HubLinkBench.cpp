// Hub link figures: one full helper reply line (just under the 65,536-byte cap) decoded and
// accepted, target under 1 ms; and the merge of 200 result pages of 100 results.
#include "tests/BrindleApp/hublink/HubReplyFixture.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace hubfixture;

namespace {

// Covers the half-open range from..to, so results(100, 200) gives 100 results, numbered 100 to
// 199, with 1100 to 1199 as the second argument. All carry the same TTH, and the nicks repeat
// every 37 results.
QJsonArray results(int from, int to)
{
    QJsonArray a;
    for (int i = from; i < to; ++i) {
        QJsonObject r = result(i, 1000 + i);
        r.insert("tth", "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
        r.insert("nick", QStringLiteral("peer%1").arg(i % 37));
        a.append(r);
    }
    return a;
}

// A reply as large as the helper ever writes: a full result page, a full chat window, eight
// peer calls and incoming searches filling the rest up to just below 64 KiB.
QByteArray fullReply()
{
    QJsonObject r = reply();
    QJsonObject s = state();
    s.insert("search", search(1, results(0, 100)));
    QJsonArray messages;
    for (int i = 1; i <= 32; ++i)
        messages.append(QJsonObject{{"seq", i}, {"scope", QJsonValue::Null}, {"from", "speaker"},
                                    {"text", QString(340, u'c')}, {"own", false}});
    // nextSeq is one past the last message, 33 after messages 1 to 32; the peer calls below follow
    // the same rule with 9 after 8.
    s.insert("chat", QJsonObject{{"nextSeq", 33}, {"cooldownMs", 0}, {"firstSeq", 1}, {"messages", messages}});
    QJsonArray calls;
    for (int i = 1; i <= 8; ++i)
        calls.append(QJsonObject{{"seq", i}, {"kind", "reverse"}, {"nick", QStringLiteral("caller%1").arg(i)},
                                 {"endpoint", QJsonValue::Null}, {"secure", false}});
    s.insert("peerCalls", QJsonObject{{"nextSeq", 9}, {"calls", calls}});
    r.insert("state", s);
    QJsonArray searches;
    // Adds one search at a time to a trial copy and encodes the whole reply again to measure it,
    // as the encoded length is what counts. The trial that breaks a limit is dropped, so searches
    // holds the last array that fitted, or stays empty if not even one did.
    for (;;) {
        QJsonArray next = searches;
        next.append(QJsonObject{{"passive", false}, {"nick", QJsonValue::Null}, {"ip", "10.1.2.3"}, {"port", 412},
                                {"sizeMode", "atLeast"}, {"size", 1000}, {"type", 1},
                                {"terms", QJsonArray{"some", "search", "words"}}, {"tth", QJsonValue::Null}});
        QJsonObject candidate = r;
        candidate.insert("incomingSearches", next);
        if (line(candidate).size() >= 65535 || next.size() > HubReply::maximumIncomingSearches)
            break;
        searches = next;
    }
    r.insert("incomingSearches", searches);
    return line(r);
}

void BM_DecodeAndAcceptFullReply(benchmark::State &state)
{
    const QByteArray bytes = fullReply();
    // The call is qualified because the new variable already hides the function of the same name
    // inside its own initializer.
    const auto session = hubfixture::session();
    for (auto _ : state) {
        // Both splitting the line into an incoming reply and accepting it are timed; building the
        // reply and the session is not. Every pass starts from the same session and the same
        // bytes.
        auto v = HubReplyAcceptance::accept(session, HubReplyAcceptance::Incoming::fromLine(bytes));
        if (v.outcome != HubReplyAcceptance::Outcome::accepted)
            state.SkipWithError("the full reply was refused");
        benchmark::DoNotOptimize(v);
    }
    state.counters["bytes"] = double(bytes.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeAndAcceptFullReply)->Unit(benchmark::kMicrosecond);

// Pages are encoded, parsed and decoded before the timed loop, which therefore measures only
// validation and merging. Page 3 holds results 300 to 399 at offset 300, and every page states the
// full count of 20,000.
void BM_Merge200Pages(benchmark::State &state)
{
    std::vector<HubSearchSnapshot> pages;
    for (int p = 0; p < 200; ++p) {
        QJsonObject s = search(1, results(p * 100, p * 100 + 100));
        s.insert("resultOffset", p * 100);
        s.insert("resultCount", 20000);
        pages.push_back(HubSearchSnapshot::decode(*HubJson::parse(line(s))));
    }
    for (auto _ : state) {
        // Starts empty on each pass, so the first page merges into nothing and each later one into
        // the result of those before it. Order matters here: the offsets rise by 100 without gaps.
        std::optional<HubSearchSnapshot> kept;
        for (const HubSearchSnapshot &page : pages) {
            if (!page.validate()) {
                state.SkipWithError("page refused");
                break;
            }
            auto merged = page.mergingPage(kept);
            if (!merged) {
                state.SkipWithError("merge refused");
                break;
            }
            kept = std::move(*merged);
        }
        // 200 pages of 100 distinct results must add up to 20,000; a merge that lost or repeated
        // some would make the timing meaningless.
        if (kept->results.size() != 20000)
            state.SkipWithError("wrong merged size");
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_Merge200Pages)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN so that a QCoreApplication exists before the first
// benchmark runs and until after the last.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
