// How a real client calls a peer that does not come: one client (ncdc driven in tmux,
// eiskaltdcpp-daemon through its JSON-RPC, or our own application as the executable builds it)
// joins a hub on 127.0.0.1 (the project's scripted NMDC hub, or uhub for ADC), active or passive,
// and is asked for the file list of "silent", a user that never connects and never answers.
// Every call the client makes for it ("$ConnectToMe"/"$RevConnectToMe" as the NMDC hub receives
// them; "CTM"/"RCM" as the silent ADC user receives them from uhub) is printed with its time
// since the list was asked for, then the calls' count, the gaps between them, and whether the
// client gave up (no call in the run's last `--quiet` seconds, nor in twice its longest gap). Our application may instead be
// given a file to download whose one source is the silent user (`--what file`), as a download
// chosen from a search result is queued. With `--late S` the silent user answers the first call S
// seconds after it came (connects to an active caller, asks a passive one to connect to it) and
// greets; printed is whether the caller took the late answer (greeted back within 15 s).
// Run: bench_callerpace --client ncdc|eiskalt|kestrix --hub nmdc|adc --mode active|passive
//      [--what list|file] [--late S] [--seconds 240] [--quiet 60]
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/hubwindow/HubWindowActions.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/WindowManager.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "Hubwarden/support/AdcTestClient.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"
#include "tests/BrindleApp/peers/interop/NcdcPeer.h"
#include "tests/BrindleApp/search/integration/EiskaltPeer.h"
#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string client = "ncdc", hub = "nmdc", mode = "active";
    std::string what = "list"; // our application: "file", a queued file whose one source is silent
    int seconds = 240, quiet = 60;
    int late = 0; // seconds after its first call that the silent user answers it; 0: never
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--client")
            o.client = value;
        else if (name == "--hub")
            o.hub = value;
        else if (name == "--mode")
            o.mode = value;
        else if (name == "--what")
            o.what = value;
        else if (name == "--seconds")
            o.seconds = std::max(10, std::atoi(value.c_str()));
        else if (name == "--quiet")
            o.quiet = std::max(1, std::atoi(value.c_str()));
        else if (name == "--late")
            o.late = std::max(0, std::atoi(value.c_str()));
    }
    return o;
}

// Runs the event loop for up to `limit`, until `done` holds.
bool pump(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// The calls for "silent" seen so far: lines the NMDC hub received, or lines uhub passed to the
// silent ADC user; each stamped when first seen (polled every 20 ms).
struct Calls {
    hubtest::NmdcFixtureHub *nmdc = nullptr;
    hubtest::AdcTestClient *adc = nullptr;
    size_t seenLines = 0;
    std::string adcBuffer;
    std::vector<std::pair<double, std::string>> calls;

    void poll(Clock::time_point since)
    {
        std::vector<std::string> lines;
        if (nmdc) {
            const std::vector<std::string> all = nmdc->received();
            lines.assign(all.begin() + std::ptrdiff_t(std::min(seenLines, all.size())), all.end());
            seenLines = all.size();
        } else if (adc) {
            const std::string all = adc->received();
            std::string fresh = all.substr(std::min(seenLines, all.size()));
            seenLines = all.size();
            adcBuffer += fresh;
            size_t end;
            while ((end = adcBuffer.find('\n')) != std::string::npos) {
                lines.push_back(adcBuffer.substr(0, end));
                adcBuffer.erase(0, end + 1);
            }
        }
        static const std::regex nmdcCall(R"(^\$(ConnectToMe silent |RevConnectToMe \S+ silent$))");
        static const std::regex adcCall(R"(^[DE](CTM|RCM) )");
        const double at = std::chrono::duration<double>(Clock::now() - since).count();
        for (const std::string &line : lines)
            if (std::regex_search(line, nmdc ? nmdcCall : adcCall))
                calls.emplace_back(at, line);
    }
};

// The silent user answering one call late: it dials an active caller at the address its call
// names, or listens and asks a passive caller (through the hub) to dial it; then it greets and
// waits for the caller's greeting.
struct LateAnswer {
    bool adc = false;
    std::string silentSID;
    std::optional<double> answeredAt, greetedAt;
    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray heard;

    QByteArray greeting() const
    {
        return adc ? QByteArray("CSUP ADBASE ADTIGR\n") : QByteArray("$MyNick silent|$Lock EXTENDEDPROTOCOLABCABCABCABCABCABC Pk=silent|");
    }
    // `call` is the caller's line; `send` passes a line to the hub.
    void answer(const std::string &call, double at, const std::function<void(const std::string &)> &send)
    {
        answeredAt = at;
        std::smatch m;
        static const std::regex nmdcActive(R"(^\$ConnectToMe silent (\S+):(\d+))");
        static const std::regex adcActive(R"(^[DE]CTM (\S+) \S+ (\S+) (\d+) (\S+))");
        static const std::regex adcPassive(R"(^[DE]RCM (\S+) \S+ (\S+) (\S+))");
        if (std::regex_search(call, m, adc ? adcActive : nmdcActive)) {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(std::stoi(m[adc ? 3 : 2].str())));
            QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [this] { socket->write(greeting()); });
            return;
        }
        if (!server.isListening() && !server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            return;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            socket.reset(server.nextPendingConnection());
            if (socket)
                socket->write(greeting());
        });
        const std::string port = std::to_string(server.serverPort());
        if (adc && std::regex_search(call, m, adcPassive))
            send("DCTM " + silentSID + " " + m[1].str() + " " + m[2].str() + " " + port + " " + m[3].str());
        else if (!adc)
            send("$ConnectToMe caller 127.0.0.1:" + port);
    }
    void poll(double at)
    {
        if (!socket || greetedAt)
            return;
        heard += socket->readAll();
        if (heard.startsWith("$MyNick") || heard.startsWith("CSUP") || heard.contains("CINF"))
            greetedAt = at;
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const Options o = parse(argc, argv);
    const bool adc = o.hub == "adc", active = o.mode == "active";
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kxbench-callerpace-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    kxtest::enterHome(scratch.path() + QStringLiteral("/home"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // The hub, and on it the silent user: active, sharing a gigabyte, never connecting.
    hubtest::NmdcFixtureHub nmdcHub;
    hubtest::UhubProcess uhub;
    hubtest::AdcTestClient silent;
    Calls calls;
    QString url;
    if (adc) {
        if (!uhub.start({})) {
            std::fprintf(stderr, "uhub did not start\n");
            return 1;
        }
        if (!silent.login(uhub.port(), "silent", {"SS1073741824", "SF10", "SL3", "I4127.0.0.1", "SUTCP4", "U41412"})) {
            std::fprintf(stderr, "the silent user did not log in: %s\n", uhub.log().c_str());
            return 1;
        }
        calls.adc = &silent;
        url = QStringLiteral("adc://127.0.0.1:%1").arg(uhub.port());
    } else {
        if (!nmdcHub.start(R"({"hub_name": "Pace", "broker": true, "user_ip": "127.0.0.1", "users": [{"nick": "silent", "tag": "<++ V:0.868,M:A,H:1/0/0,S:3>", "share": "1073741824"}]})")) {
            std::fprintf(stderr, "the NMDC hub did not start\n");
            return 1;
        }
        calls.nmdc = &nmdcHub;
        url = QStringLiteral("dchub://127.0.0.1:%1").arg(nmdcHub.port());
    }

    // The client, joined and then asked for silent's list.
    const QString nick = QStringLiteral("caller");
    interop::NcdcPeer ncdc;
    searchinterop::EiskaltPeer eiskalt;
    std::unique_ptr<shelllive::LiveApp> app;
    std::vector<QCoro::Task<>> starts;
    const auto joinedNmdc = [&] {
        for (const std::string &line : nmdcHub.received())
            if (line.rfind("$MyINFO $ALL caller ", 0) == 0)
                return true;
        return false;
    };
    const auto joinedAdc = [&] { return silent.received().find("BINF") != std::string::npos && silent.received().find("NIcaller") != std::string::npos; };
    const auto joined = [&] { return adc ? joinedAdc() : joinedNmdc(); };
    Clock::time_point asked;
    if (o.client == "ncdc") {
        const QString session = scratch.path() + QStringLiteral("/ncdc");
        if (!QDir().mkpath(session) || !ncdc.start(session)) {
            std::fprintf(stderr, "ncdc did not start\n");
            return 1;
        }
        for (const QString &line : {QStringLiteral("/set nick caller"), QStringLiteral("/set local_address 127.0.0.1"),
                                    QStringLiteral("/set active_ip 127.0.0.1"), interop::activePortLine(),
                                    QStringLiteral("/set active ") + (active ? QStringLiteral("true") : QStringLiteral("false")),
                                    QStringLiteral("/set tls_policy disabled")})
            ncdc.type(line);
        if (!ncdc.openHub(QStringLiteral("pace"), url, [&] { return joined(); })) {
            std::fprintf(stderr, "ncdc did not join: %s\n", qUtf8Printable(ncdc.screen()));
            return 1;
        }
        pump([] { return false; }, 2s);
        asked = Clock::now();
        ncdc.type(QStringLiteral("/browse silent"));
    } else if (o.client == "eiskalt") {
        if (!eiskalt.start(scratch.path() + QStringLiteral("/eiskalt"), nick, active ? 0 : 3)) {
            std::fprintf(stderr, "eiskaltdcpp-daemon did not start\n");
            return 1;
        }
        const QString hubURL = adc ? url : QStringLiteral("dchub://127.0.0.1:%1").arg(nmdcHub.port());
        eiskalt.call(QStringLiteral("hub.add"), {{QStringLiteral("huburl"), hubURL}, {QStringLiteral("enc"), QStringLiteral("UTF-8")}});
        if (!pump(joined, 30s)) {
            std::fprintf(stderr, "eiskaltdcpp-daemon did not join\n");
            return 1;
        }
        pump([] { return false; }, 2s);
        asked = Clock::now();
        if (!eiskalt.call(QStringLiteral("list.download"), {{QStringLiteral("huburl"), hubURL}, {QStringLiteral("nick"), QStringLiteral("silent")}}))
            std::fprintf(stderr, "eiskaltdcpp-daemon did not take the list download\n");
    } else {
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready) {
            std::fprintf(stderr, "the sandbox launcher does not work here\n");
            return 1;
        }
        app = std::make_unique<shelllive::LiveApp>(kxtest::binDir() + QStringLiteral("/Hubwarden"));
        if (!app->window())
            return 1;
        if (active && !shelllive::listenActive(app->root->hubs(), starts)) {
            std::fprintf(stderr, "no listener\n");
            return 1;
        }
        // Opened as the connect window opens it.
        if (const auto opened = app->root->hubs().connect(url, nick, QString(), HubTextEncoding::utf8, false, false); !opened.ok()) {
            std::fprintf(stderr, "the hub was not opened: %s\n", qUtf8Printable(opened.error().errorDescription()));
            return 1;
        }
        HubBrowserStore *store = nullptr;
        pump([&] { return (store = app->root->hubs().store(HubAddress::validating(url)->canonicalURL())) && store->isConnected(); }, 30s);
        if (!store || !pump([&] { return joined() && store->users().directory().users.contains(QStringLiteral("silent")); }, 30s)) {
            std::fprintf(stderr, "our application did not join (%s)\n",
                         !store ? "no connected hub" : joined() ? "silent not in its user list" : "the hub did not see our login");
            return 1;
        }
        WorkspaceBrowserTab *tab = app->window()->content();
        if (!tab || !tab->actions()) {
            std::fprintf(stderr, "no window actions\n");
            return 1;
        }
        asked = Clock::now();
        if (o.what == "file") {
            SingleDownloadJob job;
            job.id = QUuid::createUuid();
            job.selection.source = RemoteFileListSource{store->connectionID(), store->activeAddress()->canonicalURL(), QStringLiteral("silent")};
            job.selection.remotePath = QStringLiteral("files/never.bin");
            job.selection.remoteName = QStringLiteral("never.bin");
            job.selection.size = 1 << 20;
            job.selection.tth = *TigerTreeRoot::validating(QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"));
            job.destination = SingleDownloadDestination{scratch.path() + QStringLiteral("/downloads"), QStringLiteral("never.bin")};
            job.state = SingleDownloadState::authorized();
            if (!QDir().mkpath(job.destination->directory) || !app->root->downloadQueue().add(job).ok()) {
                std::fprintf(stderr, "the file was not queued\n");
                return 1;
            }
        } else {
            // As the user's "Browse files" in the user's menu does.
            tab->actions()->openUserList(*store, QStringLiteral("silent"));
        }
    }

    LateAnswer late;
    late.adc = adc;
    late.silentSID = silent.sid();
    const auto toHub = [&](const std::string &line) {
        if (adc)
            silent.send(line);
        else
            nmdcHub.control(QJsonDocument(QJsonObject{{QStringLiteral("send"), QString::fromStdString(line + "|")}})
                                .toJson(QJsonDocument::Compact)
                                .toStdString());
    };
    pump([&] {
        calls.poll(asked);
        const double now = std::chrono::duration<double>(Clock::now() - asked).count();
        if (o.late > 0 && !late.answeredAt && !calls.calls.empty() && now >= calls.calls.front().first + o.late)
            late.answer(calls.calls.front().second, now, toHub);
        late.poll(now);
        return false;
    }, std::chrono::seconds(o.seconds));

    std::printf("%s, %s, %s, %s: %zu calls for the silent user in %d s\n", o.client.c_str(), adc ? "ADC (uhub)" : "NMDC (fixture hub)",
                o.mode.c_str(), o.client == "kestrix" && o.what == "file" ? "a queued file" : "its file list", calls.calls.size(),
                o.seconds);
    std::vector<double> gaps;
    for (size_t i = 0; i < calls.calls.size(); ++i) {
        std::printf("  %7.2f s  %s\n", calls.calls[i].first, calls.calls[i].second.c_str());
        if (i > 0)
            gaps.push_back(calls.calls[i].first - calls.calls[i - 1].first);
    }
    if (!gaps.empty()) {
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        std::printf("gaps: least %.1f s, median %.1f s, most %.1f s\n", sorted.front(), sorted[sorted.size() / 2], sorted.back());
    }
    // Given up: quiet at the end for `--quiet` seconds and for twice the longest gap seen.
    const double last = calls.calls.empty() ? 0.0 : calls.calls.back().first;
    const double longest = gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
    const bool gaveUp = !calls.calls.empty() && o.seconds - last >= std::max<double>(o.quiet, 2 * longest);
    std::printf("first call at %.1f s, last at %.1f s; %s\n", calls.calls.empty() ? -1.0 : calls.calls.front().first, last,
                calls.calls.empty() ? "no call made"
                : gaveUp           ? qUtf8Printable(QStringLiteral("gave up: no call in the last %1 s").arg(o.seconds - last, 0, 'f', 0))
                                   : "not given up by the end");

    if (late.answeredAt)
        std::printf("answered the first call %d s late (at %.1f s): %s\n", o.late, *late.answeredAt,
                    late.greetedAt ? qUtf8Printable(QStringLiteral("the caller greeted back at %1 s").arg(*late.greetedAt, 0, 'f', 1))
                                   : "the caller never greeted back");
    if (app) {
        app->quit(30000);
        app->close();
    }
    eiskalt.stop();
    ncdc.stop();
    silent.leave();
    uhub.stop();
    nmdcHub.stop();
    return 0;
}
