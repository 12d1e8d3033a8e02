// Hub helper under a large hub.
//
// HubLogin100k: the scripted NMDC fixture announces 100,000 users right after login; measured
// is the time from `connect` until the helper's state has settled (all users listed and the
// user revision unchanged between two replies), and the helper process's peak RSS (VmHWM).
// Run once: it starts real processes.
//
// FullReply: one reply of a session holding 100,000 users with every windowed part full (chat,
// peer calls) and a users page, built in-process. Target: under 1 ms.
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/HubRelay.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/TestNet.h"
#include "Hubwarden/support/TestProfileFolder.h"

#include "Hubwarden/Browser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace hubtest;

namespace {
constexpr int kUsers = 100000;

long peakRssKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void HubLogin100k(benchmark::State &state)
{
    for (auto _ : state) {
        NmdcFixtureHub hub;
        if (!hub.start("{\"bulk_users\": " + std::to_string(kUsers) + "}")) {
            state.SkipWithError("fixture hub did not start");
            return;
        }
        TestProfileFolder folder;
        HubRelay relay(TestProfileFolder::token(), hub.port());
        HelperDriver helper;
        helper.start(HelperDriver::arguments(folder.path(), folder.identity(), relay.port()));
        helper.readLine();

        const auto start = std::chrono::steady_clock::now();
        helper.request("connect 1 " + hex("bencher") + " -");
        std::string previousRevision;
        std::string last;
        for (;;) {
            last = helper.request("status " + std::to_string(helper.nextId()), 30000);
            const std::string count = jsonField(last, "state.userCount");
            const std::string revision = jsonField(last, "state.userRevision");
            // The list holds at most 100,000 users: ourselves plus all but one of the bulk.
            if (count == "100000" && revision == previousRevision)
                break;
            previousRevision = revision;
            if (last.empty() || std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
                state.SkipWithError("the helper did not settle");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["settle_s"] = seconds;
        state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB(helper.pid())) / 1024.0;

        // A full listing through the pipe, page by page, as the application reads it.
        const auto listStart = std::chrono::steady_clock::now();
        std::string since = "0";
        std::string skip = "0";
        int pages = 0;
        for (;;) {
            const std::string page =
                helper.request("users " + std::to_string(helper.nextId()) + " " + since + " " + skip, 30000);
            ++pages;
            if (jsonField(page, "users.more") != "true")
                break;
            since = jsonField(page, "users.next");
            skip = jsonField(page, "users.skip");
        }
        state.counters["list_pages"] = pages;
        state.counters["list_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - listStart).count();
        helper.closeInput();
        helper.wait(10000);
    }
}
BENCHMARK(HubLogin100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

std::unique_ptr<hubbrowser::Browser> fullSession(TestProfileFolder &folder)
{
    hubbrowser::StartupOptions options;
    options.profile = folder.path();
    options.token = TestProfileFolder::token();
    options.identity = folder.identity();
    options.host = "hub.example.org";
    options.ip = "127.0.0.1";
    options.port = 411;
    options.relayPort = 9;
    options.encoding = "utf8";
    auto b = std::make_unique<hubbrowser::Browser>(options);
    for (int i = 0; i < kUsers; ++i) {
        hubbrowser::HubUser user;
        user.description = "bulk user";
        user.tag = "<KestrixDC++ V:0.25,M:P,H:1/0/0,S:2>";
        user.connection = "100";
        user.share = 1000 + static_cast<std::uint64_t>(i);
        b->upsert("user" + std::to_string(i), user);
    }
    for (int i = 0; i < 32; ++i)
        b->record("", "someone", std::string(300, 'c'), false);
    for (int i = 0; i < 8; ++i) {
        hubbrowser::PeerCall call;
        call.seq = ++b->peerCallSeq;
        call.kind = "connect";
        call.nick = "peer" + std::to_string(i);
        call.ip = "10.0.0.1";
        call.port = 1000;
        b->peerCalls.push_back(call);
    }
    return b;
}

void FullReply(benchmark::State &state)
{
    // Built once: the benchmark library calls this function several times.
    static TestProfileFolder folder;
    static auto b = fullSession(folder);
    const bool withUsers = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string reply = withUsers
            ? b->reply(1, true, {}, false, std::make_pair(std::uint64_t{0}, std::uint64_t{0}), false, false)
            : b->reply(1, true, {}, false, std::nullopt, false, false);
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(FullReply)->Arg(0)->Arg(1)->ArgName("usersPage")->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
