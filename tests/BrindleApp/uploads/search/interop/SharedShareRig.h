#pragma once
// Our share on a real uhub (127.0.0.1, ports of the system's choosing) for real clients to
// search and download from: a share of two files indexed by the real Treewarden, the upload
// server, the registry in active mode with the real Hubwarden, and the upload rendezvous with
// its search responder. Tests add ncdc or eiskaltdcpp-daemon and log us in with login().
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/peers/interop/EiskaltPeer.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FreePort.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sharedrig {

using namespace hubstoretest;
using namespace std::chrono_literals;

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

inline QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return b;
}

inline QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// Our list as a client keeps it somewhere below `folder` (decompressed), or nothing yet.
inline QByteArray ourList(const QString &folder)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.fileName().endsWith(QStringLiteral(".bz2")) || !f.open(QIODevice::ReadOnly))
            continue;
        const auto xml = DCFileListReader::decompressBZip2(f.readAll(), 1 << 20);
        if (xml && xml->contains("Blue Song.mp3"))
            return *xml;
    }
    return {};
}

// Over 3 MiB: large enough that real clients take its tree leaves before its bytes.
inline const QByteArray songBytes = pattern((3 << 20) + 1234, 3);

struct SharedToRealClients : ::testing::Test {
    hubtest::UhubProcess hub;
    interop::NcdcPeer ncdc;
    interop::EiskaltPeer eiskalt;
    QTemporaryDir dir;
    QString home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ShareIndexStorage> storage;
    std::unique_ptr<ShareStore> share;
    std::unique_ptr<UploadServer> server;
    PeerInbox inbox;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::unique_ptr<HubRegistry> registry;
    std::unique_ptr<UploadRendezvous> rendezvous;
    HubBrowserStore *store = nullptr;
    // False for a test that brings its own hub.
    bool onUhub = true;
    // False for a test where we stay passive (no listener, no address told to hubs).
    bool weListen = true;
    // ncdc's folders, once it joined.
    QString ncdcSession;
    QString ncdcDownloads;

    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
            GTEST_SKIP() << "the sandbox launcher does not work here";
        ASSERT_TRUE(QFileInfo(helperPath()).isExecutable()) << "Hubwarden is not built";
        home = kxtest::testHome() + QStringLiteral("/shared-") + QUuid::createUuid().toString(QUuid::Id128);

        // Our share: a folder published as "Tunes" with a file at its top and one below.
        const QString folder = home + QStringLiteral("/Tunes");
        writeFile(folder + QStringLiteral("/readme.txt"), "plain words\n");
        writeFile(folder + QStringLiteral("/Album/Blue Song.mp3"), songBytes);
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults")));
        storage = std::make_unique<ShareIndexStorage>(dir.filePath(QStringLiteral("Share")));
        ShareStoreOptions options;
        options.helperPath = kxtest::binDir() + QStringLiteral("/Treewarden");
        options.launcherPath = SandboxLauncher::launcherPath();
        share = std::make_unique<ShareStore>(*defaults, *storage, options);
        ASSERT_TRUE(share->addFolder(folder));
        ASSERT_TRUE(waitUntil([&] { return share->catalog() && share->catalog()->fileCount() == 2 && !share->isRunning() &&
                                           !share->isWriting(); }, 60000))
            << share->phase().text.toStdString();
        server = std::make_unique<UploadServer>(UploadShare::of(*share), 3, defaults.get());

        HubRegistry::Options o;
        o.makeSession = [this] {
            made.push_back(HubSessionAdapter::make(helperPath()));
            return made.back();
        };
        registry = std::make_unique<HubRegistry>(*defaults, inbox, o);
        rendezvous = std::make_unique<UploadRendezvous>(*registry, *share, *server);
        if (weListen) {
            ASSERT_TRUE(startActive()) << registry->connectivity().reason.toStdString();
        }
        if (onUhub) {
            ASSERT_TRUE(hub.start({}));
        }
    }

    void TearDown() override
    {
        ncdc.stop();
        eiskalt.stop();
        if (registry)
            completes([this] { return registry->shutdown(); }, 15000);
        hub.stop();
        for (const auto &s : made) {
            const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
            if (profile)
                QDir(profile->path()).removeRecursively();
        }
    }

    QString url() const { return QStringLiteral("adc://127.0.0.1:%1/").arg(hub.port()); }

    bool startActive()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!registry->setActivePort(kxtest::freePort(true)))
                continue;
            if (!completes([this] { return registry->startActiveMode(); }))
                return false;
            if (registry->connectivity().kind == ActiveModeListener::State::Kind::listening)
                return true;
        }
        return false;
    }

    // Logs us in and waits until the hub has our share advert and, when we listen, our active address.
    void login() { login(url()); }
    void login(const QString &hubURL)
    {
        const auto opened = registry->connect(hubURL, QStringLiteral("kxshare"), QString(), HubTextEncoding::utf8, false, true);
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        ASSERT_TRUE(waitUntil([&] {
            const auto &s = store->snapshot();
            return store->isConnected() && s && s->share && s->share->slotCount == 3 && s->activeEndpoint.has_value() == weListen;
        }, 30000)) << store->status().toStdString();
        EXPECT_TRUE(rendezvous->hasToldHubsItsShare());
        EXPECT_EQ(registry->shareAdvert(), rendezvous->advert());
        EXPECT_EQ(rendezvous->advert()->files, 2);
    }

    // ncdc, passive (its answers travel through the hub), TLS preferred or off, joins the hub
    // after us; we see it in the user list.
    void ncdcJoins(bool tls)
    {
        for (const char *program : {"ncdc", "tmux"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        ncdcSession = home + QStringLiteral("/ncdc");
        ncdcDownloads = home + QStringLiteral("/ncdc-downloads");
        ASSERT_TRUE(QDir().mkpath(ncdcSession) && QDir().mkpath(ncdcDownloads));
        ASSERT_TRUE(ncdc.start(ncdcSession));
        for (const QString &line : {QStringLiteral("/set nick kxseeker"), QStringLiteral("/set active false"),
                                    QStringLiteral("/set tls_policy ") + (tls ? QStringLiteral("prefer") : QStringLiteral("disabled")),
                                    QStringLiteral("/set download_dir ") + ncdcDownloads})
            ncdc.type(line);
        login();
        ASSERT_TRUE(store);
        ASSERT_TRUE(ncdc.openHub(QStringLiteral("test"), url(), [&] {
            return store->users().directory().users.contains(QStringLiteral("kxseeker"));
        })) << ncdc.screen().toStdString();
    }

    // Presses "d" on ncdc's selected result and waits until our song arrived whole.
    bool ncdcDownloadsTheSong()
    {
        ncdc.key(QStringLiteral("d"));
        const QString fetched = ncdcDownloads + QStringLiteral("/Blue Song.mp3");
        return interop::waitFor([&] {
            QFile f(fetched);
            return f.open(QIODevice::ReadOnly) && f.readAll() == songBytes;
        }, 60000);
    }

    // The song is large enough that a client takes its tree leaves before its bytes. Leaves get
    // no row in the uploads list; they are counted when their connection ends, so after the
    // client stops one request more was served than there are rows.
    void expectTreeLeavesServed(const std::function<void()> &stopClient)
    {
        stopClient();
        EXPECT_TRUE(interop::waitFor([&] { return server->connections() == 0; }, 20000));
        EXPECT_EQ(server->served(), server->records().size() + 1);
    }

    QString screenAfter(const std::function<bool(const QString &)> &shows, int ms)
    {
        QString screen;
        interop::waitFor([&] { return shows(screen = ncdc.screen()); }, ms);
        return screen;
    }
};

}
