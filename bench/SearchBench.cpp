// A multi-hub search at its answer cap: 20,000 answers from 5 hubs arriving page by page. Times
// one refresh pass of the search document (reading each leg's new tail and merging it into the
// groups) and grouping all answers from scratch. A timed tool; see search.cmake for the target.
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/FakeSearchClock.h"
#include "BrindleApp/search/SearchTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// SHA-256 of the number's decimal text, as 64 hex digits: the same n gives the same id on every
// run.
QString hex64(int n)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256).toHex());
}

using searchtest::root;

// Answer `i` of hub `hub`: 4,000 distinct files, each offered on every hub by a user of its own.
HubSearchResult answer(int hub, int i)
{
    HubSearchResult r;
    // The multiplier keeps ids of different hubs apart as long as i stays below 1,000,000: hub 2,
    // i 7 hashes 2000007, which no other pair here gives.
    r.id = hex64(hub * 1000000 + i);
    // 300 nicks share a hub's 4,000 answers, so one user offers 13 or 14 files: files 0, 300, 600
    // and so on come from the same nick.
    r.nick = QStringLiteral("user%1-%2").arg(hub).arg(i % 300);
    r.path = QStringLiteral("Share\\Films\\file %1.mkv").arg(i);
    r.size = 1000000 + i;
    // Path, size and root depend on i alone, so file 7 looks the same from all five hubs; id and
    // nick are what tell the offers apart.
    r.tth = root(i);
    r.freeSlots = i % 3;
    r.totalSlots = 3;
    return r;
}

// Sorts its own copy, so the caller's pass order is kept. The list must not be empty. Indexes
// round down: 40 passes give the median at index 20 and p90 at 36, while 10 passes put p90 at
// index 9, the same value as the maximum.
void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-34s passes %3zu  median %7.3f ms  p90 %7.3f ms  max %7.3f ms\n", what, times.size(),
                times[times.size() / 2], times[times.size() * 9 / 10], times.back());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int hubs = 5;
    constexpr int perHub = 4000;
    constexpr int page = 100;
    const HubSearchRequest request =
        HubSearchRequest::make(QStringLiteral("file"), HubSearchFileType::any, HubSearchSizeMode::any, 0, false).value();

    // Built before any timing, and used for both the paged passes and the grouping from scratch,
    // so the two work on the same answers.
    std::vector<std::vector<HubSearchResult>> all(hubs);
    for (int h = 0; h < hubs; ++h)
        for (int i = 0; i < perHub; ++i)
            all[std::size_t(h)].push_back(answer(h, i));

    auto clock = std::make_shared<FakeSearchClock>();
    SearchDocument document(QUuid::createUuid(), HubSearchDraft(), SearchScope::connected(), SearchDocument::Timing{},
                            clock);
    std::size_t handed = 0;
    document.onQueueSources = [&handed](const std::vector<SearchSource> &s) { handed += s.size(); };
    std::vector<SearchDocument::Leg> legs;
    std::vector<HubSearchSnapshot> shown(hubs);
    for (int h = 0; h < hubs; ++h) {
        // The hub documents are held by shared pointer, so pages can still be fed to them through
        // this vector after the search has started.
        legs.push_back({SearchHub{QStringLiteral("adc://127.0.0.1:%1/").arg(5000 + h), QStringLiteral("Hub %1").arg(h),
                                  QUuid::createUuid()},
                        std::make_shared<HubSearchDocument>(), {}});
        shown[std::size_t(h)].generation = 1;
        shown[std::size_t(h)].request = request;
    }
    document.start(request, legs);

    // Each pass: every hub delivers one more page, then one refresh reads all new tails.
    std::vector<double> passes;
    // perHub must be a multiple of page, or the last slice would run past the end of the source;
    // 4,000 by 100 makes 40 passes.
    for (int offset = 0; offset < perHub; offset += page) {
        for (int h = 0; h < hubs; ++h) {
            const auto &source = all[std::size_t(h)];
            HubSearchSnapshot &s = shown[std::size_t(h)];
            // Snapshots are cumulative: after the third pass each holds 300 results, not just the
            // newest 100.
            s.results.append(HubSearchResults(std::vector<HubSearchResult>(source.begin() + offset,
                                                                           source.begin() + offset + page)));
            s.resultCount = s.results.size();
            // True in the first pass alone, when the snapshot holds exactly one page; that one
            // also brings the hub's connection ID, and later ones go in by install.
            if (s.results.size() == 1 * page)
                legs[std::size_t(h)].document->accept(s, HubFavorite(), legs[std::size_t(h)].hub.connectionID);
            else
                legs[std::size_t(h)].document->install(s);
        }
        // The clock starts after all five pages are in place, so the pass covers merging 500 new
        // answers but not delivering them.
        const auto begin = Clock::now();
        document.refresh();
        passes.push_back(ms(Clock::now() - begin));
    }
    std::vector<double> idle;
    // No page arrives between these passes, so they show what a refresh costs with all 20,000
    // answers already read.
    for (int i = 0; i < 40; ++i) {
        const auto begin = Clock::now();
        document.refresh();
        idle.push_back(ms(Clock::now() - begin));
    }

    std::vector<double> grouping;
    for (int round = 0; round < 10; ++round) {
        const auto begin = Clock::now();
        // Made anew inside the timed part, so growing from empty counts; it is destroyed after the
        // time is taken.
        SearchResultGroups groups;
        for (int h = 0; h < hubs; ++h) {
            const SearchHub hub{QStringLiteral("adc://127.0.0.1:%1/").arg(5000 + h), QStringLiteral("Hub"), QUuid()};
            for (const HubSearchResult &r : all[std::size_t(h)])
                groups.add(r, hub, std::nullopt);
        }
        grouping.push_back(ms(Clock::now() - begin));
        // Every answer must count as a source, 20,000 in all; a lost one ends the run before any
        // times are printed.
        if (groups.sourceCount != hubs * perHub)
            return 1;
    }

    std::printf("%d answers from %d hubs in pages of %d: %zu groups, %d sources, %zu handed on\n", hubs * perHub, hubs,
                page, document.results().groups.size(), document.results().sourceCount, handed);
    report("refresh pass (5 new pages)", passes);
    report("refresh pass (nothing new)", idle);
    report("grouping 20,000 from scratch", grouping);
    // The times do not affect the exit code; they are for reading.
    return 0;
}
