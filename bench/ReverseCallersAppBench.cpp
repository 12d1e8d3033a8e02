// Reverse callers that never connect back, against the whole application as the executable
// builds it (real Hubwarden for every hub, the real listener, inbox, upload server and line of
// answers, the share indexed by the real Treewarden, the main window open) on scripted NMDC hubs
// at 127.0.0.1. On every hub, 8 users ask to be called back every few seconds and never come; on
// the first hub an honest passive user at 127.0.0.2 also asks (every 15 s while it waits, as our
// own client asks a hub at most; or once only, giving the round up after 20 s, as real clients
// call again only a minute or more later), and when answered it connects, greets 0.3 s later as a
// slow link does, fetches our file list, rests 2 s and asks again. The callers are driven from
// threads of their own, so the main thread's figures are the application's: its CPU share, timer
// wake-ups and log lines a second, the most a 10 ms probe timer fired late, and the honest
// caller's rounds served and longest wait; then each target and whether it was met.
// The whole run is kept to a few cores of the shared machine: the application, its helpers and
// any spinning processes beside it (--busy N) on --cores of them (2 unless told), the hubs and
// the callers on 2 more.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "BusyLoops.h"
#include "MainThreadLoad.h"
#include "ReverseCallerOptions.h"
#include "support/NmdcHubUser.h"
#include "support/TestEnv.h"

#include "BrindleApp/ui/shell/live/NmdcCallers.h"

#include <QApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fstream>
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
    int rounds = 0, served = 0, answers = 0, calls = 0, givenUp = 0, listsMissed = 0;
    double longestAnswer = 0; // seconds from a round's first call to our answer
    std::vector<double> waits; // seconds from a round's first call to our file list
    std::optional<Clock::time_point> waitingSince;
};

std::string nick(int hub, int caller) { return "never-" + std::to_string(hub) + "-" + std::to_string(caller); }

// How long the calling thread has waited for a core since it began, in seconds.
double threadWaitedSeconds()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long onCore = 0, waited = 0;
    stat >> onCore >> waited;
    return double(waited) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const ReverseCallerOptions o = ReverseCallerOptions::parse(argc, argv);
    // Kept to a few cores before anything starts, so every thread and helper after stays there
    // and the spinning processes are forked before any thread exists.
    const std::optional<busy::Cores> cores = busy::Cores::pick(o.cores, 2);
    if (!cores || !cores->app.confineThisThread()) {
        std::fprintf(stderr, "%d cores for the application and 2 for the peers are not to be had here\n", o.cores);
        return 1;
    }
    busy::BusyLoops busyLoops(o.busy, cores->app);
    if (busyLoops.count() != o.busy) {
        std::fprintf(stderr, "%d of %d spinning processes started\n", busyLoops.count(), o.busy);
        return 1;
    }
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
    // their addresses; on the peers' cores.
    cores->peers.confineThisThread();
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
    cores->app.confineThisThread();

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
        cores->peers.confineThisThread();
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
    const auto pace = std::chrono::seconds(o.honestPeriod);
    QThread *caller = QThread::create([&] {
        cores->peers.confineThisThread();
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
            bool served = false, called = false;
            Clock::time_point nextCall = since;
            qsizetype seen = user.seen.size();
            while (!stop && !served) {
                if (o.once && called && Clock::now() - since > 20s) {
                    std::lock_guard guard(honest.lock);
                    ++honest.givenUp;
                    honest.waitingSince.reset();
                    break;
                }
                if (Clock::now() >= nextCall && !(o.once && called)) {
                    user.socket.write("$RevConnectToMe honest kxshare|");
                    nextCall = Clock::now() + pace;
                    called = true;
                    std::lock_guard guard(honest.lock);
                    ++honest.calls;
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
                    honest.longestAnswer = std::max(honest.longestAnswer, std::chrono::duration<double>(Clock::now() - since).count());
                }
                shelllive::Greeter peer(QStringLiteral("127.0.0.2"), HubEndpoint::make(QStringLiteral("127.0.0.1"), door).value(), "honest", false);
                syncwait::waitUntil([] { return false; }, 300);
                peer.greet();
                served = syncwait::waitUntil([&] { return peer.poll(), stop || peer.gotList(); }, 10000) && peer.gotList();
                peer.socket.abort();
                if (!served && !stop) {
                    std::lock_guard guard(honest.lock);
                    ++honest.listsMissed;
                }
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
    const double waited0 = threadWaitedSeconds();
    busyLoops.go();
    runUntil([] { return false; }, std::chrono::seconds(o.seconds));
    busyLoops.stop();
    const double waitedForCore = threadWaitedSeconds() - waited0;
    load.stop();
    // A round still open here is counted as waiting this long: the main thread serves nothing more.
    const Clock::time_point stoppedAt = Clock::now();
    stop = true;
    neverComers.join();
    caller->wait();
    delete caller;

    int rounds = 0, served = 0, answers = 0, calls = 0, givenUp = 0, listsMissed = 0;
    double longest = 0, open = 0, longestAnswer = 0;
    QStringList each;
    {
        std::lock_guard guard(honest.lock);
        rounds = honest.rounds;
        served = honest.served;
        answers = honest.answers;
        calls = honest.calls;
        givenUp = honest.givenUp;
        listsMissed = honest.listsMissed;
        longestAnswer = honest.longestAnswer;
        for (const double w : honest.waits) {
            longest = std::max(longest, w);
            each.append(QString::number(w, 'f', 1));
        }
        if (honest.waitingSince)
            open = std::chrono::duration<double>(stoppedAt - *honest.waitingSince).count();
    }
    // A round begun in the last 20 s of the run may fairly still be waiting.
    const bool everyTime = served >= 1 && (served == rounds || (served == rounds - 1 && open < 20.0)) && longest <= 20.0;
    std::printf("the whole application sharing %d files on %d scripted NMDC hubs, each with %d callers that never come (each calls "
                "every %d s; %lld calls in all), %.1f s\n",
                o.files, o.hubs, o.callers, o.period, static_cast<long long>(callsMade), load.seconds);
    std::printf("kept to cores %s (the application, its helpers and %d spinning processes at normal priority: %.1f to a core) "
                "and %s (the hubs and the callers)\n",
                qUtf8Printable(cores->app.text), o.busy, double(o.busy) / o.cores, qUtf8Printable(cores->peers.text));
    std::printf("main thread CPU: %.2f %% of a core; it waited for a core %.2f s in all\n", load.cpuShare * 100.0, waitedForCore);
    std::printf("timer wake-ups: %.1f a second (the 10 ms probe's left out)\n", load.wakesPerSecond);
    std::printf("log lines written: %lld (%.1f a second)\n", static_cast<long long>(load.lines), load.linesPerSecond);
    std::printf("event loop late by at most %lld ms (the main thread on a core %.0f ms of it); %d times by 100 ms or more\n",
                static_cast<long long>(load.probe.worstLate), load.probe.worstBusyMs, load.probe.lateOver100);
    std::printf("honest caller (%s): served %d of %d rounds (waits %s s), longest wait %.1f s%s%s; %d calls, answered %d times\n",
                o.once ? "once a round, given up after 20 s" : qUtf8Printable(QStringLiteral("every %1 s while it waits").arg(o.honestPeriod)),
                served, rounds, qUtf8Printable(each.join(QStringLiteral(", "))), longest,
                open > 0 ? qUtf8Printable(QStringLiteral(" (the last round waiting %1 s at the end)").arg(open, 0, 'f', 1)) : "",
                givenUp > 0 ? qUtf8Printable(QStringLiteral(", %1 rounds given up").arg(givenUp)) : "", calls, answers);
    std::printf("honest caller answered at most %.1f s after a round's first call; %d answers not followed by our file list within 10 s\n",
                longestAnswer, listsMissed);
    const bool cpuMet = load.cpuShare < 0.05;
    // Beside spinning processes the main thread waits its turn for a core, and that wait is theirs:
    // the loop must still keep up, late by under a second, and of its own work under 100 ms.
    const bool lateMet = o.busy == 0 ? load.probe.worstLate < 100 : load.probe.worstLate < 1000 && load.probe.worstBusyMs < 100;
    std::printf("target main thread CPU under 5 %% of a core: %s\n", cpuMet ? "met" : "MISSED");
    std::printf("target event loop late by under %s: %s\n",
                o.busy == 0 ? "100 ms" : "1 s, the main thread on a core under 100 ms of it", lateMet ? "met" : "MISSED");
    std::printf("target honest caller served every time, within 20 s: %s\n", everyTime ? "met" : "MISSED");

    app.quit(30000);
    app.close();
    for (auto &hub : hubs)
        hub->stop();
    return cpuMet && lateMet && everyTime ? 0 : 3;
}
