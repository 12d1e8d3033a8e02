// A search at its 20,000-answer cap (5 hubs): grouping every answer, building the rows and one
// pass of the client-side filter per filter change. A timed tool; see searchresults.cmake.
#include "BrindleApp/search/SearchTestSupport.h"
#include "BrindleApp/search/center/SearchResultFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Converts through a double-valued duration, so parts of a millisecond survive: 1,500 microseconds
// come out as 1.5.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

using searchtest::root;

// Takes its own copy of the times to sort. The list must not be empty, since the last element is
// read. With 20 runs the figures are elements 10, 18 and 19; with 5 runs they are 2, 4 and 4, so
// p90 and max are then the same run.
void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-40s runs %3zu  median %8.3f ms  p90 %8.3f ms  max %8.3f ms\n", what, times.size(),
                times[times.size() / 2], times[times.size() * 9 / 10], times.back());
}

HubSearchDraft with(const std::function<void(HubSearchDraft &)> &change)
{
    HubSearchDraft d;
    change(d);
    return d;
}
} // namespace

int main()
{
    std::vector<SearchHub> hubs;
    for (int h = 0; h < 5; ++h)
        hubs.push_back({QStringLiteral("nmdc://127.0.0.1:%1").arg(4000 + h), QStringLiteral("Хаб %1").arg(h), {}});
    std::vector<double> grouping, rowsTimes;
    // Outlives the runs: the filters below go over the rows that the last run left here.
    std::vector<SearchRow> rows;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        SearchResultGroups groups;
        for (int h = 0; h < 5; ++h) {
            for (int i = 0; i < 4000; ++i) {
                HubSearchResult r;
                // Numbers stay distinct across hubs because i is below 100,000: hub 1, answer 5
                // gives 100005.
                r.id = QString::number(h * 100000 + i);
                r.nick = QStringLiteral("пользователь%1-%2").arg(h).arg(i % 300);
                r.path = QStringLiteral("Share\\Фильмы\\Café %1.%2").arg(i).arg(i % 2 ? u"mkv" : u"mp3");
                r.size = 1000000 + i;
                // Odd i give 2,000 roots that all five hubs repeat, even i give 2,000 per hub, and
                // the two never meet because h * 4000 + i stays even. That makes 2,000 + 10,000 =
                // 12,000 groups.
                r.tth = root(i % 2 ? i : h * 4000 + i); // half shared by all hubs, half not
                r.freeSlots = i % 3;
                r.totalSlots = 3;
                groups.add(r, hubs[std::size_t(h)], 1000);
            }
        }
        const auto grouped = Clock::now();
        // Runs after the grouping clock is read, so dropping the previous run's rows counts
        // towards the row time.
        rows.clear();
        for (const SearchGroup &g : groups.groups)
            rows.emplace_back(g);
        grouping.push_back(ms(grouped - start));
        rowsTimes.push_back(ms(Clock::now() - grouped));
    }
    report("group 20,000 answers", grouping);
    report("rows of 12,000 groups", rowsTimes);

    const std::vector<std::pair<const char *, HubSearchDraft>> filters = {
        {"kind audio", with([](auto &d) { d.type = HubSearchFileType::audio; })},
        {"size at least 1 MB + free slots", with([](auto &d) {
             d.sizeMode = HubSearchSizeMode::atLeast;
             d.onlyFree = true;
         })},
        {"path contains \"cafe 39\" (folded)",
         with([](auto &d) { d.conditions[HubSearchCriterion::path] = {QStringLiteral("cafe 39"), false}; })},
        {"user excludes \"-299\"",
         with([](auto &d) { d.conditions[HubSearchCriterion::user] = {QStringLiteral("-299"), true}; })},
    };
    for (const auto &[what, draft] : filters) {
        // Built once outside the timed loop, so only apply() is measured.
        const SearchResultFilter filter(draft, std::nullopt);
        std::vector<double> times;
        std::size_t kept = 0;
        for (int run = 0; run < 20; ++run) {
            const auto start = Clock::now();
            kept = filter.apply(rows).size();
            times.push_back(ms(Clock::now() - start));
        }
        std::printf("  (%zu of %zu rows kept)\n", kept, rows.size());
        report(what, times);
    }
    return 0;
}
