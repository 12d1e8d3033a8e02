// Quitting with many hubs open: N hub connections (default 100) of the real sandboxed Hubwarden,
// opened through the hub registry to one uhub on 127.0.0.1 that listens on N loopback ports (one
// hub address each), then the registry's shutdown. Prints how long quitting took against its
// one deadline, and how many helpers were still running afterwards.
// Run: bench_hubregistry [--hubs N]
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "Hubwarden/support/UhubProcess.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Distinct free loopback ports: all are held open together, then released for the hub.
std::vector<int> freePorts(int count)
{
    std::vector<std::unique_ptr<QTcpServer>> held;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        auto probe = std::make_unique<QTcpServer>();
        if (!probe->listen(QHostAddress::LocalHost, 0))
            break;
        ports.push_back(probe->serverPort());
        held.push_back(std::move(probe));
    }
    return ports;
}

QCoro::Task<> quit(HubRegistry *registry, bool *done)
{
    co_await registry->shutdown();
    *done = true;
}

}

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    int hubs = 100;
    for (int i = 1; i + 1 < argc; i += 2)
        if (QByteArray(argv[i]) == "--hubs")
            hubs = QByteArray(argv[i + 1]).toInt();
    if (!hubtest::UhubProcess::available() || SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready) {
        std::printf("uhub or the sandbox launcher is not available\n");
        return 1;
    }
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/Hubwarden");
    hubtest::UhubProcess hub;
    const std::vector<int> alternates = freePorts(hubs - 1);
    std::string list;
    for (const int port : alternates)
        list += (list.empty() ? "" : ",") + std::to_string(port);
    if (int(alternates.size()) != hubs - 1 ||
        !hub.start({}, {"max_users=" + std::to_string(hubs + 50), "server_alt_ports=" + list, "limit_max_hubs=1000",
                        "limit_max_hubs_user=1000"})) {
        std::printf("uhub did not start\n");
        return 1;
    }
    std::vector<int> ports{hub.port()};
    ports.insert(ports.end(), alternates.begin(), alternates.end());

    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    PeerInbox inbox;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    HubRegistry::Options options;
    options.makeSession = [&made, &helper] {
        made.push_back(HubSessionAdapter::make(helper));
        // One hub sees every connection here, so each logs in as a user of its own (the
        // helper makes a private ID when it is given none).
        static_cast<HubSessionAdapter *>(made.back().get())->session()->adcPrivateID = {};
        return made.back();
    };
    auto registry = std::make_unique<HubRegistry>(defaults, inbox, options);

    QElapsedTimer clock;
    clock.start();
    int refused = 0;
    const auto loggingIn = [&registry] {
        int n = 0;
        for (HubBrowserStore *s : registry->stores())
            n += s->hasSession() && !s->isConnected() ? 1 : 0;
        return n;
    };
    for (int i = 0; i < hubs; ++i) {
        // Opened a few at a time, as auto-connect paces them: a hundred sandboxes starting in
        // the same instant is not what is measured here.
        while (loggingIn() >= 8 && clock.elapsed() < 120000)
            spin(20);
        const auto opened = registry->connect(QStringLiteral("adc://127.0.0.1:%1").arg(ports[size_t(i)]),
                                              QStringLiteral("bench%1").arg(i), QString(), HubTextEncoding::utf8,
                                              false, false);
        refused += opened.ok() ? 0 : 1;
    }
    const auto connectedCount = [&registry] {
        int n = 0;
        for (HubBrowserStore *s : registry->stores())
            n += s->isConnected() ? 1 : 0;
        return n;
    };
    while (connectedCount() < hubs - refused && clock.elapsed() < 120000)
        spin(100);
    const int connected = connectedCount();
    if (connected < hubs)
        for (HubBrowserStore *s : registry->stores())
            if (!s->isConnected()) {
                std::printf("not connected: %s: %s\n", qPrintable(s->title()), qPrintable(s->status()));
                break;
            }
    std::printf("hubs %d, %d connected in %.2f s (%d refused)\n", hubs, connected, double(clock.elapsed()) / 1000.0,
                refused);
    spin(2000); // every login settles

    bool done = false;
    clock.restart();
    quit(registry.get(), &done);
    while (!done)
        spin(10);
    const double seconds = double(clock.elapsed()) / 1000.0;
    int running = 0;
    for (const auto &session : made)
        running += session->isRunning() ? 1 : 0;
    const double deadline = double(HubBrowserStore::terminationDeadline.count()) / 1000.0;
    std::printf("quit with %d connected helpers in %.2f s (deadline %.1f s), %d helpers still running\n", connected,
                seconds, deadline, running);

    registry.reset();
    for (const auto &s : made) {
        const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
        if (profile)
            QDir(profile->path()).removeRecursively();
    }
    hub.stop();
    return connected == hubs && seconds <= deadline && running == 0 ? 0 : 1;
}
