// Reverse callers that never connect back, against the main thread. The application's own
// pieces for this path — a share indexed by the real Treewarden, the upload server, the hub
// registry with its active-mode listener and peer inbox, the upload rendezvous with its line of
// answers — over hub sessions scripted in place of the hub helper (the stores' one-second poll
// reads their calls). On every hub, 8 callers ask to be called back every few seconds and never
// come; on the first hub an honest caller also calls (every 5 s while it waits), and when
// answered it connects from 127.0.0.2 and greets; once greeted back it rests 2 s and calls again.
// Printed over the run: the main thread's CPU per second, timer wake-ups per second, log lines
// written, the largest lateness of a 10 ms probe timer, and the honest caller's rounds served and
// longest wait; then each target and whether it was met.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include "BrindleApp/hubs/FakeHubSession.h"
#include "MainThreadLoad.h"
#include "ReverseCallerOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mainload::runUntil;

namespace {

// The honest caller: its calls go into the first hub's window of calls; when our answer reaches
// it, a thread of its own connects to our listener from 127.0.0.2 and greets.
struct Honest {
    std::mutex lock;
    bool waiting = true;          // calls while waiting for an answer
    Clock::time_point since;      // start of the round
    Clock::time_point nextCall;   // its next call
    Clock::time_point restUntil;  // after being served, before the next round
    bool answered = false;        // our answer reached it; the thread connects
    int rounds = 0, served = 0;
    int answers = 0, unanswered = 0; // our answers that reached it; its greetings not answered
    std::vector<double> waits; // seconds from the round's first call to being greeted back
};

bool greetedBack(quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    bool ok = false;
    if (::bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
        ::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        timeval wait{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const char greeting[] = "$MyNick honest|$Lock EXTENDEDPROTOCOLABCABCABCABCABCABC Pk=bench|";
        (void)::send(s, greeting, std::strlen(greeting), MSG_NOSIGNAL);
        char buffer[64];
        ok = ::recv(s, buffer, sizeof buffer, 0) > 0;
    }
    ::close(s);
    return ok;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ReverseCallerOptions o = ReverseCallerOptions::parse(argc, argv);
    mainload::countLogLines();
    QTemporaryDir dir;

    // A share of one file, indexed by the real tree-hash helper.
    const QString folder = dir.filePath(QStringLiteral("Tunes"));
    QDir().mkpath(folder);
    {
        QFile f(folder + QStringLiteral("/song.mp3"));
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.write(QByteArray(256 * 1024, 'x'));
    }
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults")));
    ShareIndexStorage storage(dir.filePath(QStringLiteral("Share")));
    ShareStoreOptions shareOptions;
    shareOptions.helperPath = QCoreApplication::applicationDirPath() + QStringLiteral("/Treewarden");
    shareOptions.launcherPath = SandboxLauncher::launcherPath();
    ShareStore share(defaults, storage, shareOptions);
    if (!share.addFolder(folder) ||
        !runUntil([&] { return share.catalog() && share.catalog()->fileCount() == 1 && !share.isRunning() && !share.isWriting(); },
                  60s)) {
        std::fprintf(stderr, "the share was not indexed: %s\n", qUtf8Printable(share.phase().text));
        return 2;
    }
    UploadServer server(UploadShare::of(share), 3, &defaults);

    // The hub sessions, scripted: each tells the hub's view of us (sharing, active at our
    // listener) and, at every poll, the calls made since the last one.
    PeerInbox inbox(std::chrono::seconds(15)); // the greeting time the application gives
    const Clock::time_point start = Clock::now();
    std::vector<std::shared_ptr<FakeHubSession>> sessions;
    std::vector<std::vector<Clock::time_point>> nextCalls; // per hub, per never-comer
    Honest honest;
    quint16 listenPort = 0;
    std::atomic<bool> calling{false};
    qint64 callsMade = 0;
    HubRegistry::Options registryOptions;
    registryOptions.maximumConnectedHubs = o.hubs;
    registryOptions.makeSession = [&] {
        const int hub = int(sessions.size());
        auto f = std::make_shared<FakeHubSession>();
        f->state.phase = HubSnapshot::Phase::connected;
        f->state.hubName = QStringLiteral("Hub %1").arg(hub);
        f->state.mode = HubConnectivityMode::active;
        f->state.userCount = 1 + o.callers;
        f->state.share = HubShareAdvert{3, 256 * 1024, 1};
        f->state.activeEndpoint = HubActiveEndpoint{QStringLiteral("127.0.0.1"), listenPort};
        f->state.peerCalls = HubPeerCalls{};
        std::vector<Clock::time_point> due;
        for (int c = 0; c < o.callers; ++c)
            due.push_back(start + std::chrono::milliseconds((hub * 131 + c * 617) % (o.period * 1000)));
        nextCalls.push_back(due);
        FakeHubSession *fake = f.get();
        const auto add = [fake](HubPeerCall call) {
            HubPeerCalls &calls = *fake->state.peerCalls;
            call.seq = calls.nextSeq++;
            calls.calls.push_back(std::move(call));
            while (calls.calls.size() > size_t(HubPeerCalls::maximumCalls))
                calls.calls.erase(calls.calls.begin());
        };
        f->onCommand = [&, hub, fake, add](const QString &name) {
            if (name == QStringLiteral("answerPeer") && hub == 0 && fake->lastPeer == QStringLiteral("honest")) {
                std::lock_guard guard(honest.lock);
                honest.answered = honest.waiting;
                ++honest.answers;
            }
            if (!calling)
                return;
            const Clock::time_point now = Clock::now();
            for (int c = 0; c < o.callers; ++c) {
                if (nextCalls[size_t(hub)][size_t(c)] > now)
                    continue;
                nextCalls[size_t(hub)][size_t(c)] = now + std::chrono::seconds(o.period);
                HubPeerCall call;
                call.nick = QStringLiteral("never-%1-%2").arg(hub).arg(c);
                call.address = QStringLiteral("127.0.%1.%2").arg(10 + hub).arg(c + 1);
                add(call);
                ++callsMade;
            }
            if (hub != 0)
                return;
            std::lock_guard guard(honest.lock);
            if (!honest.waiting && now >= honest.restUntil) {
                honest.waiting = true;
                honest.answered = false;
                honest.since = now;
                honest.nextCall = now;
                ++honest.rounds;
            }
            if (honest.waiting && now >= honest.nextCall) {
                honest.nextCall = now + 5s;
                HubPeerCall call;
                call.nick = QStringLiteral("honest");
                call.address = QStringLiteral("127.0.0.2");
                add(call);
            }
        };
        sessions.push_back(f);
        return std::shared_ptr<HubSessionPort>(f);
    };
    HubRegistry registry(defaults, inbox, registryOptions);
    // As the application does: every store the registry makes hears of the peer inbox.
    QObject::connect(&registry, &HubRegistry::changed, &registry, [&] {
        for (HubBrowserStore *store : registry.stores()) {
            store->peerInbox = &inbox;
            store->tlsIdentity = registry.tlsIdentity();
        }
    });
    UploadRendezvous rendezvous(registry, share, server);
    std::atomic<qint64> clockReads{0};
    rendezvous.now = [&clockReads] {
        ++clockReads;
        return Clock::now();
    };

    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
        listenPort = freePort();
        if (!registry.setActivePort(listenPort))
            continue;
        bool started = false;
        [](HubRegistry &r, bool &flag) -> QCoro::Task<> {
            co_await r.startActiveMode();
            flag = true;
        }(registry, started);
        runUntil([&] { return started; }, 10s);
        listening = registry.connectivity().kind == ActiveModeListener::State::Kind::listening;
    }
    if (!listening) {
        std::fprintf(stderr, "the listener did not start\n");
        return 2;
    }
    for (int hub = 0; hub < o.hubs; ++hub) {
        const auto opened = registry.connect(QStringLiteral("127.0.0.1:%1").arg(41000 + hub), QStringLiteral("kxshare"),
                                             QString(), HubTextEncoding::utf8, false, false);
        if (!opened.ok()) {
            std::fprintf(stderr, "hub %d not opened: %s\n", hub, qUtf8Printable(opened.error().errorDescription()));
            return 2;
        }
    }
    if (!runUntil([&] {
            const auto connected = registry.connectedStores();
            return int(connected.size()) == o.hubs && rendezvous.hasToldHubsItsShare();
        }, 60s)) {
        std::fprintf(stderr, "%d of %d hubs connected\n", int(registry.connectedStores().size()), o.hubs);
        return 2;
    }

    // The honest caller's own thread: connects once answered, never on the main thread.
    std::atomic<bool> stop{false};
    QThread *caller = QThread::create([&] {
        while (!stop) {
            bool go = false;
            {
                std::lock_guard guard(honest.lock);
                go = honest.answered;
                honest.answered = false;
            }
            const bool greeted = go && greetedBack(listenPort);
            if (go && !greeted) {
                std::lock_guard guard(honest.lock);
                ++honest.unanswered;
            }
            if (greeted) {
                std::lock_guard guard(honest.lock);
                const Clock::time_point now = Clock::now();
                honest.waits.push_back(std::chrono::duration<double>(now - honest.since).count());
                ++honest.served;
                honest.waiting = false;
                honest.restUntil = now + 2s;
            }
            QThread::msleep(10);
        }
    });
    caller->start();

    // The measured run.
    {
        std::lock_guard guard(honest.lock);
        honest.since = honest.nextCall = Clock::now();
        honest.rounds = 1;
    }
    mainload::MainThreadLoad load;
    const qint64 reads0 = clockReads;
    calling = true;
    load.start();
    runUntil([] { return false; }, std::chrono::seconds(o.seconds));
    load.stop();
    calling = false;
    const double seconds = load.seconds;
    const double cpu = load.cpuShare;
    const qint64 lines = load.lines;
    const double wakes = load.wakesPerSecond;
    const double reads = double(clockReads - reads0) / seconds;
    const qint64 worstLate = load.probe.worstLate;
    const double worstBusy = load.probe.worstBusyMs;
    const int lateOver100 = load.probe.lateOver100;
    stop = true;
    caller->wait();
    delete caller;

    int rounds = 0, served = 0, answers = 0, unanswered = 0;
    double longest = 0;
    double open = 0; // how long the round still unserved at the end had waited
    {
        std::lock_guard guard(honest.lock);
        rounds = honest.rounds;
        served = honest.served;
        answers = honest.answers;
        unanswered = honest.unanswered;
        for (const double w : honest.waits)
            longest = std::max(longest, w);
        if (honest.waiting)
            open = std::chrono::duration<double>(Clock::now() - honest.since).count();
    }
    // A round begun in the last 20 s of the run may fairly still be waiting.
    const bool everyTime = served >= 1 && (served == rounds || (served == rounds - 1 && open < 20.0)) && longest <= 20.0;
    std::printf("%d hubs x %d callers that never come (each calls every %d s; %lld calls in all), %.1f s, "
                "rendezvous minimum wake %lld ms\n",
                o.hubs, o.callers, o.period, static_cast<long long>(callsMade), seconds,
                static_cast<long long>(UploadRendezvous::minimumWake.count()));
    std::printf("main thread CPU: %.2f %% of a core\n", cpu * 100.0);
    std::printf("timer wake-ups: %.1f a second (the 10 ms probe's left out); rendezvous clock reads: %.1f a second\n",
                wakes, reads);
    std::printf("log lines written: %lld (%.1f a second)\n", static_cast<long long>(lines), double(lines) / seconds);
    // A lateness the main thread spent off its core was the machine's (other programs ran), not
    // work of ours; its share on the core says which.
    std::printf("event loop late by at most %lld ms (the main thread on a core %.0f ms of it); %d times by 100 ms or more\n",
                static_cast<long long>(worstLate), worstBusy, lateOver100);
    QStringList each;
    {
        std::lock_guard guard(honest.lock);
        for (const double w : honest.waits)
            each.append(QString::number(w, 'f', 1));
    }
    std::printf("honest caller: served %d of %d rounds (waits %s s), longest wait %.1f s%s\n", served, rounds,
                qUtf8Printable(each.join(QStringLiteral(", "))), longest,
                open > 0 ? qUtf8Printable(QStringLiteral(" (the last round waiting %1 s at the end)").arg(open, 0, 'f', 1))
                         : "");
    std::printf("honest caller: answered %d times, %d of its greetings not greeted back\n", answers, unanswered);
    const bool cpuMet = cpu < 0.05;
    const bool lateMet = worstLate < 100;
    std::printf("target main thread CPU under 5 %% of a core: %s\n", cpuMet ? "met" : "MISSED");
    std::printf("target event loop late by under 100 ms: %s\n", lateMet ? "met" : "MISSED");
    std::printf("target honest caller served every time, within 20 s: %s\n", everyTime ? "met" : "MISSED");

    for (HubBrowserStore *store : registry.stores())
        store->disconnect();
    runUntil([] { return false; }, 200ms);
    return cpuMet && lateMet && everyTime ? 0 : 3;
}
