// Costs of the hub helper's feature paths under their largest loads: taking 20,000 answers
// into a paged search (identifier lookups at full size), a reply carrying a full result page,
// other users' searches at the queue bound, and recording trace lines.
// Targets: an answer well under 20 µs, a full page reply under 1 ms, a search under 10 µs.
#include "Hubwarden/Browser.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {
// A temporary profile folder holding its marker file, removed with everything in it on
// destruction. A session made from it keeps using the path, so the folder is declared first and
// destroyed last.
struct Folder {
    std::string path;
    Folder()
    {
        // mkdtemp() writes the chosen name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/vorren-hub-browser-XXXXXX";
        if (!::mkdtemp(templ))
            std::abort();
        path = templ;
        // The marker is exactly 19 bytes, with no newline or terminating null. Any failure aborts,
        // since no benchmark can run without the folder.
        const int fd = ::open((path + "/.vorren-hub-browser").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "VorrenHubBrowser-v1", 19) != 19)
            std::abort();
        ::close(fd);
    }
    ~Folder()
    {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::unique_ptr<hubbrowser::Browser> session(const Folder &folder)
{
    struct stat st {};
    ::lstat(folder.path.c_str(), &st);
    hubbrowser::StartupOptions options;
    options.profile = folder.path;
    options.token = "0123456789abcdef0123456789abcdef";
    // The folder's identity is its device and inode: device 2049 and inode 131 give "2049:131". It
    // has to be read from the folder just created.
    options.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    options.host = "hub.example.org";
    options.ip = "127.0.0.1";
    options.port = 411;
    options.relayPort = 9;
    options.encoding = "utf8";
    auto b = std::make_unique<hubbrowser::Browser>(options);
    // The logged-in state is set by hand, so no hub or login exchange is needed before lines are
    // passed to receive().
    b->nick = b->wireNick = "alice";
    b->phase = "connected";
    b->loginConfirmed = true;
    b->slots = 2;
    b->shareBytes = 1000;
    return b;
}

std::string answer(int i)
{
    // answer(51) comes from bob1 and names "file 51.mp3": nicks repeat after 50, file names do
    // not. The literal is split after the first \x05 because a hex escape swallows all hex digits
    // that follow, and 4000000 would become part of it.
    return "$SR bob" + std::to_string(i % 50) + " share\\music\\file " + std::to_string(i)
        + ".mp3\x05" "4000000 1/2\x05TTH:LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ (127.0.0.1:411)";
}

void startPaged(hubbrowser::Browser &b)
{
    // Puts the session into a fresh paged search. The results, their identifiers and the byte
    // count are reset together so that they agree, and a repeated run does not start with the
    // previous one's answers.
    b.searchGeneration += 1;
    b.searchFilter = hubbrowser::Filter{"any", "any", "file", 0, false};
    b.searchPaged = true;
    b.searchCollecting = true;
    b.results.clear();
    b.resultIds.clear();
    b.resultBytes = 0;
    b.resultsOffset = 0;
    b.searchTruncated = false;
    b.searchFirstSentAt = b.searchLastSentAt = b.now();
}
}

static void BM_AnswersIntoAPagedSearch(benchmark::State &state)
{
    Folder folder;
    auto b = session(folder);
    std::vector<std::string> lines;
    // The lines are built ahead of the timed loop, so string formatting is not measured.
    for (int i = 0; i < 20000; ++i)
        lines.push_back(answer(i));
    for (auto _ : state) {
        startPaged(*b);
        for (const auto &line : lines)
            b->receive(line);
        benchmark::DoNotOptimize(b->results.size());
    }
    // Reports a rate per answer, to compare with the target for one answer; the reset in
    // startPaged() is included but happens once per 20,000.
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_AnswersIntoAPagedSearch)->Unit(benchmark::kMillisecond);

static void BM_ReplyWithAFullPage(benchmark::State &state)
{
    Folder folder;
    auto b = session(folder);
    startPaged(*b);
    // The search is filled once, outside the timing; the loop measures only replies.
    for (int i = 0; i < 20000; ++i)
        b->receive(answer(i));
    for (auto _ : state) {
        // Every reply starts from the first result, whatever offset the previous one left.
        b->resultsOffset = 0;
        benchmark::DoNotOptimize(b->reply(1, true, {}, false, std::nullopt, false, false));
    }
}
BENCHMARK(BM_ReplyWithAFullPage)->Unit(benchmark::kMicrosecond);

static void BM_IncomingSearchesAtTheQueueBound(benchmark::State &state)
{
    Folder folder;
    auto b = session(folder);
    b->activePort = 3000;
    b->activeIP = "10.0.0.1";
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back("$Search 10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)
                        + ":4000 F?T?0?1?some$music$words");
    for (auto _ : state) {
        for (const auto &line : lines)
            b->receive(line);
        // Forgets the addresses seen, so every pass starts like the first. The clearing is timed
        // too, spread over 1000 searches.
        b->recentSearchers.clear();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IncomingSearchesAtTheQueueBound)->Unit(benchmark::kMicrosecond);

static void BM_TraceRecording(benchmark::State &state)
{
    Folder folder;
    auto b = session(folder);
    b->setTrace(true);
    // Built once, so the loop times the recording and not the making of the string.
    const std::string line = "<bob> a chat line of ordinary length with some words in it";
    for (auto _ : state)
        b->trace(false, line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceRecording);

BENCHMARK_MAIN();
