// Reverse callers that never connect back, against the whole application as the executable
// builds it (real Hubwarden for every hub, the real listener, inbox, upload server and line of
// answers, the share indexed by the real Treewarden, the main window open) on scripted NMDC hubs
// at 127.0.0.1. On every hub, 8 users ask to be called back every few seconds and never come; on
// the first hub an honest passive user at 127.0.0.2 also asks (every 5 s while it waits), and when
// answered it connects, greets 0.3 s later as a slow link does, fetches our file list, rests 2 s
// and asks again. The callers are driven from threads of their own, so the main thread's figures
// are the application's: its CPU share, timer wake-ups and log lines a second, the most a 10 ms
// probe timer fired late, and the honest caller's rounds served and longest wait; then each target
// and whether it was met.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "MainThreadLoad.h"
#include "ReverseCallerOptions.h"
#include "support/NmdcHubUser.h"
#include "support/TestEnv.h"

#include "BrindleApp/ui/shell/live/NmdcCallers.h"

#include <QApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mainload::runUntil;

namespace {

// The honest caller's rounds, shared with the thread that plays it.
struct Honest {
    std::mutex lock;
    int rounds = 0, served = 0, answers = 0;
    std::vector<double> waits; // seconds from a round's first call to our file list
    std::optional<Clock::time_point> waitingSince;
};

std::string nick(int hub, int caller) { return "never-" + std::to_string(hub) + "-" + std::to_string(caller); }

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const ReverseCallerOptions o = ReverseCallerOptions::parse(argc, argv);
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kxbench-reversecallers-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    kxtest::enterHome(scratch.path() + QStringLiteral("/home"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    mainload::countLogLines();
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready) {
        std::fprintf(stderr, "the sandbox launcher does not work here\n");
        return 1;
    }

    // The hubs, each listing its never-comers (and, on the first, the honest user) and telling
    // their addresses.
    std::vector<std::unique_ptr<hubtest::NmdcFixtureHub>> hubs;
    for (int h = 0; h < o.hubs; ++h) {
        std::string users = h == 0 ? R"({"nick": "honest", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"})" : "";
        for (int c = 0; c < o.callers; ++c)
            users += (users.empty() ? "" : ", ") + std::string(R"({"nick": ")") + nick(h, c) + R"(", "tag": "<kx V:1,M:P,H:1/0/0,S:1>"})";
        auto hub = std::make_unique<hubtest::NmdcFixtureHub>();
        if (!hub->start(R"({"hub_name": "Hub )" + std::to_string(h) + R"(", "broker": true, "user_ip": "127.0.0.1", "users": [)" + users + "]}")) {
            std::fprintf(stderr, "hub %d did not start\n", h);
            return 1;
        }
        hubs.push_back(std::move(hub));
    }

    shelllive::LiveApp app(kxtest::binDir() + QStringLiteral("/Hubwarden"));
    if (!app.window())
        return 1;
    app.root->hubs().setConnectionLimit(o.hubs);
    QTemporaryDir folder;
    std::vector<QCoro::Task<>> starts;
    const auto url = [&](int h) { return QStringLiteral("dchub://127.0.0.1:%1").arg(hubs[size_t(h)]->port()); };
    std::string why;
    if (!shelllive::shareAndJoin(app, folder, url(0), starts, why, o.files)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // The other hubs as the connect window opens them.
    for (int h = 1; h < o.hubs; ++h)
        if (const auto opened = app.root->hubs().connect(url(h), QStringLiteral("kxshare"), QString(), HubTextEncoding::utf8, false, false);
            !opened.ok()) {
            std::fprintf(stderr, "hub %d not opened: %s\n", h, qUtf8Printable(opened.error().errorDescription()));
            return 1;
        }
    if (!runUntil([&] {
            int ready = 0;
            for (HubBrowserStore *store : app.root->hubs().connectedStores())
                ready += store->isConnected() && store->snapshot() && store->snapshot()->activeEndpoint;
            return ready == o.hubs;
        }, 120s)) {
        std::fprintf(stderr, "%d of %d hubs joined\n", int(app.root->hubs().connectedStores().size()), o.hubs);
        return 1;
    }
    for (int h = 0; h < o.hubs; ++h) {
        std::string told = h == 0 ? "honest 127.0.0.2$$" : "";
        for (int c = 0; c < o.callers; ++c)
            told += nick(h, c) + " 127.0." + std::to_string(10 + h) + "." + std::to_string(c + 1) + "$$";
        hubs[size_t(h)]->control(R"({"send": "$UserIP )" + told + R"(|"})");
    }
    const quint16 door = quint16(app.root->hubs().listener().state().port);

    // The never-comers: each hub's calls sent by the hub itself, from a thread of their own.
    std::atomic<bool> stop{false};
    std::atomic<qint64> callsMade{0};
    std::thread neverComers([&] {
        std::vector<std::vector<Clock::time_point>> due(size_t(o.hubs));
        const Clock::time_point start = Clock::now();
        for (int h = 0; h < o.hubs; ++h)
            for (int c = 0; c < o.callers; ++c)
                due[size_t(h)].push_back(start + std::chrono::milliseconds((h * 131 + c * 617) % (o.period * 1000)));
        while (!stop) {
            const Clock::time_point now = Clock::now();
            for (int h = 0; h < o.hubs; ++h)
                for (int c = 0; c < o.callers; ++c)
                    if (due[size_t(h)][size_t(c)] <= now) {
                        due[size_t(h)][size_t(c)] = now + std::chrono::seconds(o.period);
                        hubs[size_t(h)]->control(R"({"send": "$RevConnectToMe )" + nick(h, c) + R"( kxshare|"})");
                        ++callsMade;
                    }
            std::this_thread::sleep_for(20ms);
        }
    });

    // The honest caller, on a thread with its own event loop.
    Honest honest;
    const quint16 hubPort = hubs[0]->port();
    QThread *caller = QThread::create([&] {
        kxtest::NmdcHubUser user;
        if (!user.login(hubPort, "honest", 'P', QStringLiteral("127.0.0.2")))
            return;
        while (!stop) {
            const Clock::time_point since = Clock::now();
            {
                std::lock_guard guard(honest.lock);
                ++honest.rounds;
                honest.waitingSince = since;
            }
            bool served = false;
            Clock::time_point nextCall = since;
            qsizetype seen = user.seen.size();
            while (!stop && !served) {
                if (Clock::now() >= nextCall) {
                    user.socket.write("$RevConnectToMe honest kxshare|");
                    nextCall = Clock::now() + 5s;
                }
                syncwait::waitUntil([] { return false; }, 50);
                user.seen += user.socket.readAll();
                const std::optional<HubEndpoint> at = shelllive::answerIn(user.seen, "honest", seen);
                if (!at)
                    continue;
                seen = user.seen.size();
                {
                    std::lock_guard guard(honest.lock);
                    ++honest.answers;
                }
                shelllive::Greeter peer(QStringLiteral("127.0.0.2"), HubEndpoint::make(QStringLiteral("127.0.0.1"), door).value(), "honest", false);
                syncwait::waitUntil([] { return false; }, 300);
                peer.greet();
                served = syncwait::waitUntil([&] { return peer.poll(), peer.gotList(); }, 10000);
                peer.socket.abort();
            }
            if (served) {
                std::lock_guard guard(honest.lock);
                ++honest.served;
                honest.waits.push_back(std::chrono::duration<double>(Clock::now() - since).count());
                honest.waitingSince.reset();
            }
            syncwait::waitUntil([&] { return bool(stop); }, 2000);
        }
        user.socket.abort();
    });
    caller->start();

    mainload::MainThreadLoad load;
    load.start();
    runUntil([] { return false; }, std::chrono::seconds(o.seconds));
    load.stop();
    stop = true;
    neverComers.join();
    caller->wait();
    delete caller;

    int rounds = 0, served = 0, answers = 0;
    double longest = 0, open = 0;
    QStringList each;
    {
        std::lock_guard guard(honest.lock);
        rounds = honest.rounds;
        served = honest.served;
        answers = honest.answers;
        for (const double w : honest.waits) {
            longest = std::max(longest, w);
            each.append(QString::number(w, 'f', 1));
        }
        if (honest.waitingSince)
            open = std::chrono::duration<double>(Clock::now() - *honest.waitingSince).count();
    }
    // A round begun in the last 20 s of the run may fairly still be waiting.
    const bool everyTime = served >= 1 && (served == rounds || (served == rounds - 1 && open < 20.0)) && longest <= 20.0;
    std::printf("the whole application sharing %d files on %d scripted NMDC hubs, each with %d callers that never come (each calls "
                "every %d s; %lld calls in all), %.1f s\n",
                o.files, o.hubs, o.callers, o.period, static_cast<long long>(callsMade), load.seconds);
    std::printf("main thread CPU: %.2f %% of a core\n", load.cpuShare * 100.0);
    std::printf("timer wake-ups: %.1f a second (the 10 ms probe's left out)\n", load.wakesPerSecond);
    std::printf("log lines written: %lld (%.1f a second)\n", static_cast<long long>(load.lines), load.linesPerSecond);
    std::printf("event loop late by at most %lld ms (the main thread on a core %.0f ms of it); %d times by 100 ms or more\n",
                static_cast<long long>(load.probe.worstLate), load.probe.worstBusyMs, load.probe.lateOver100);
    std::printf("honest caller: served %d of %d rounds (waits %s s), longest wait %.1f s%s; answered %d times\n", served, rounds,
                qUtf8Printable(each.join(QStringLiteral(", "))), longest,
                open > 0 ? qUtf8Printable(QStringLiteral(" (the last round waiting %1 s at the end)").arg(open, 0, 'f', 1)) : "",
                answers);
    const bool cpuMet = load.cpuShare < 0.05;
    const bool lateMet = load.probe.worstLate < 100;
    std::printf("target main thread CPU under 5 %% of a core: %s\n", cpuMet ? "met" : "MISSED");
    std::printf("target event loop late by under 100 ms: %s\n", lateMet ? "met" : "MISSED");
    std::printf("target honest caller served every time, within 20 s: %s\n", everyTime ? "met" : "MISSED");

    app.quit(30000);
    app.close();
    for (auto &hub : hubs)
        hub->stop();
    return cpuMet && lateMet && everyTime ? 0 : 3;
}
