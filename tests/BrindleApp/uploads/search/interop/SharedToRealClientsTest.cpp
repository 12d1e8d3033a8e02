// Our share seen by real clients on a real uhub (127.0.0.1, ports of the system's choosing):
// ncdc searches by words and by TTH, finds our files under their published paths and downloads
// a shared file (it checks the TTH itself) and our file list, over ADC and over ADCS (it asks us
// for our address: a reverse call and an ADC invitation); eiskaltdcpp-daemon searches and
// downloads our list over a connection we dial. Everything runs through the registry and its
// active mode, the hub store and Hubwarden, the upload rendezvous, the search responder and
// the upload server.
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
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace hubstoretest;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return b;
}

int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// Our list as a client keeps it somewhere below `folder` (decompressed), or nothing yet.
QByteArray ourList(const QString &folder)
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

const QByteArray songBytes = pattern(150000, 3);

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

    void SetUp() override
    {
        if (!hubtest::UhubProcess::available())
            GTEST_SKIP() << "uhub is not installed";
        if (!SandboxLauncher::isAvailable())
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
        ASSERT_TRUE(startActive()) << registry->connectivity().reason.toStdString();
        ASSERT_TRUE(hub.start({}));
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
            if (!registry->setActivePort(freePort()))
                continue;
            if (!completes([this] { return registry->startActiveMode(); }))
                return false;
            if (registry->connectivity().kind == ActiveModeListener::State::Kind::listening)
                return true;
        }
        return false;
    }

    // Logs us in and waits until the hub has our share advert and our active address.
    void login()
    {
        const auto opened = registry->connect(url(), QStringLiteral("kxshare"), QString(), HubTextEncoding::utf8, false, true);
        ASSERT_TRUE(opened.ok());
        store = opened.value();
        ASSERT_TRUE(waitUntil([&] {
            const auto &s = store->snapshot();
            return store->isConnected() && s && s->share && s->share->slotCount == 3 && s->activeEndpoint;
        }, 30000)) << store->status().toStdString();
        EXPECT_TRUE(rendezvous->hasToldHubsItsShare());
        EXPECT_EQ(registry->shareAdvert(), rendezvous->advert());
        EXPECT_EQ(rendezvous->advert()->files, 2);
    }

    QString screenAfter(const std::function<bool(const QString &)> &shows, int ms)
    {
        QString screen;
        interop::waitFor([&] { return shows(screen = ncdc.screen()); }, ms);
        return screen;
    }
};

}

// ncdc over plain ADC, and with TLS preferred, over ADCS (our side then runs TLS with this
// run's identity).
struct SharedToNcdc : SharedToRealClients, ::testing::WithParamInterface<bool> {};

TEST_P(SharedToNcdc, FindsOurFilesAndDownloadsAFileAndOurList)
{
    const bool tls = GetParam();
    for (const char *program : {"ncdc", "tmux"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    const QString session = home + QStringLiteral("/ncdc");
    const QString downloads = home + QStringLiteral("/ncdc-downloads");
    ASSERT_TRUE(QDir().mkpath(session) && QDir().mkpath(downloads));
    ASSERT_TRUE(ncdc.start(session));
    for (const QString &line : {QStringLiteral("/set nick kxseeker"), QStringLiteral("/set active false"),
                                QStringLiteral("/set tls_policy ") + (tls ? QStringLiteral("prefer") : QStringLiteral("disabled")), QStringLiteral("/set download_dir ") + downloads})
        ncdc.type(line);
    login();
    ASSERT_TRUE(store);
    ASSERT_TRUE(ncdc.openHub(QStringLiteral("test"), url(), [&] {
        return store->users().directory().users.contains(QStringLiteral("kxseeker"));
    })) << ncdc.screen().toStdString();

    // A word search: ncdc is passive, so the answers travel through the hub.
    ncdc.type(QStringLiteral("/search blue song"));
    QString screen = screenAfter([](const QString &s) { return s.contains(QStringLiteral("Blue Song.mp3")); }, 20000);
    ASSERT_TRUE(screen.contains(QStringLiteral("Blue Song.mp3")))
        << screen.toStdString() << "\nreceived " << rendezvous->searches().received() << ", answered "
        << rendezvous->searches().answered() << ", index " << (rendezvous->searches().index() != nullptr);
    EXPECT_GE(rendezvous->searches().received(), 1);
    EXPECT_GE(rendezvous->searches().answered(), 1);
    ASSERT_FALSE(rendezvous->searches().seen().empty());
    EXPECT_EQ(rendezvous->searches().seen().front().answers, 1);
    EXPECT_TRUE(rendezvous->searches().seen().front().isPassive);
    // The path is the published one: the folder's name, then the file's place in it.
    EXPECT_TRUE(screen.contains(QStringLiteral("Tunes/Album")) || screen.contains(QStringLiteral("/Tunes/Album/")))
        << screen.toStdString();
    EXPECT_FALSE(screen.contains(home)) << screen.toStdString();

    // A TTH search finds the same file.
    const QString root = share->catalog()->folders.front().entries.value(QStringLiteral("Album/Blue Song.mp3")).tth;
    ASSERT_EQ(root.size(), 39);
    ncdc.key(QStringLiteral("M-2")); // commands are typed on the hub tab
    ncdc.type(QStringLiteral("/search -tth ") + root);
    screen = screenAfter([](const QString &s) { return s.count(QStringLiteral("Blue Song.mp3")) >= 1; }, 20000);
    ASSERT_TRUE(interop::waitFor([&] { return rendezvous->searches().receivedByRoot() >= 1 &&
                                              rendezvous->searches().answeredByRoot() >= 1; }, 20000))
        << screen.toStdString();

    // Download the selected result: ncdc asks us for our address (RCM), connects to our
    // listener and verifies the file against its TTH.
    ncdc.key(QStringLiteral("d"));
    const QString fetched = downloads + QStringLiteral("/Blue Song.mp3");
    const bool downloaded = interop::waitFor([&] {
        QFile f(fetched);
        return f.open(QIODevice::ReadOnly) && f.readAll() == songBytes;
    }, 60000);
    EXPECT_TRUE(downloaded) << ncdc.screen().toStdString();
    EXPECT_GE(server->served(), 1);
    ASSERT_FALSE(server->records().isEmpty());
    EXPECT_EQ(server->records().front().secure, tls);

    // Our file list, which ncdc keeps under its session folder ("fl").
    ncdc.key(QStringLiteral("M-2")); // back to the hub tab
    ncdc.type(QStringLiteral("/browse kxshare"));
    QByteArray list;
    const bool listed = interop::waitFor([&] { return (list = ourList(session + QStringLiteral("/fl"))).size() > 0; }, 30000);
    ASSERT_TRUE(listed) << ncdc.screen().toStdString();
    EXPECT_TRUE(list.contains("<Directory Name=\"Tunes\"")) << list.toStdString();
    EXPECT_TRUE(list.contains("TTH=\"" + root.toLatin1() + "\"")) << list.toStdString();
    EXPECT_FALSE(list.contains(home.toUtf8()));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, SharedToNcdc, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "adcs" : "adc"; });

// eiskaltdcpp-daemon, active (so it asks us to dial it: an ADC "CTM" call), plain ADC: a word
// search reaches us and is answered with the published path, and it downloads our file list over
// the connection we dialled.
TEST_F(SharedToRealClients, EiskaltFindsOurFilesAndDownloadsOurList)
{
    if (QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty())
        GTEST_SKIP() << "eiskaltdcpp-daemon is not installed";
    const QString config = home + QStringLiteral("/eiskalt");
    ASSERT_TRUE(eiskalt.start(config, QStringLiteral("ekseeker"), false));
    login();
    ASSERT_TRUE(store);
    const QJsonObject hubAdd{{QStringLiteral("huburl"), url()}, {QStringLiteral("enc"), QString()}};
    eiskalt.call(QStringLiteral("hub.add"), hubAdd);
    int rounds = 0;
    // The daemon sometimes misses its first hub connection.
    ASSERT_TRUE(interop::waitFor([&] {
        if (++rounds % 500 == 0)
            eiskalt.call(QStringLiteral("hub.add"), hubAdd);
        return store->users().directory().users.contains(QStringLiteral("ekseeker"));
    }, 40000));

    eiskalt.call(QStringLiteral("search.send"), {{QStringLiteral("searchstring"), QStringLiteral("blue song")},
                                                 {QStringLiteral("huburls"), url()}});
    ASSERT_TRUE(interop::waitFor([&] { return rendezvous->searches().answered() >= 1; }, 20000))
        << "received " << rendezvous->searches().received();
    std::optional<QJsonValue> results;
    interop::waitFor([&] {
        results = eiskalt.call(QStringLiteral("search.getresults"), {{QStringLiteral("huburl"), url()}});
        return results && QJsonDocument(results->toArray()).toJson().contains("Blue Song.mp3");
    }, 20000);
    ASSERT_TRUE(results);
    const QByteArray shown = QJsonDocument(results->toArray()).toJson();
    EXPECT_TRUE(shown.contains("Tunes")) << shown.toStdString();
    EXPECT_FALSE(shown.contains(home.toUtf8())) << shown.toStdString();

    // Our list: the daemon keeps it in its "FileLists" folder.
    eiskalt.call(QStringLiteral("list.download"), {{QStringLiteral("huburl"), url()}, {QStringLiteral("nick"), QStringLiteral("kxshare")}});
    QByteArray list;
    const bool listed = interop::waitFor([&] { return (list = ourList(config)).size() > 0; }, 30000);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(list.contains("<Directory Name=\"Tunes\""));
}
