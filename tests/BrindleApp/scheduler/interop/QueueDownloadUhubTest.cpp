// A queued file downloads by itself: ncdc shares a random file on a real uhub (127.0.0.1), our
// hub store logs in through the sandboxed Hubwarden, the file is queued by its TTH with ncdc's
// user as the only source, and the scheduler starts the production runner, which reaches the
// peer through the hub's rendezvous and the session pool. The finished file must equal the
// shared one byte for byte and leave the queue.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using interop::waitFor;

constexpr qint64 kSize = 3 * 1024 * 1024 + 12345;

QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result() : QByteArray();
}

QString rhashRoot(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("rhash"), {QStringLiteral("--tth"), QStringLiteral("-p"), QStringLiteral("%{tth}"), file});
    p.waitForFinished(60000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().toUpper();
}

} // namespace

TEST(QueueDownloadUhub, AFileQueuedByItsTTHDownloadsFromNcdcByItself)
{
    for (const char *program : {"ncdc", "tmux", "rhash"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    if (!hubtest::UhubProcess::available())
        GTEST_SKIP() << "uhub is not installed";
    if (!SandboxLauncher::isAvailable())
        GTEST_SKIP() << "the sandbox launcher does not work here";
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());

    const QString home = kxtest::testHome() + QStringLiteral("/sched-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString sharedFile = home + QStringLiteral("/share/blob.bin");
    {
        QDir().mkpath(home + QStringLiteral("/share"));
        QFile f(sharedFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray data(kSize, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), kSize / 4);
        f.write(data);
    }
    const QString tth = rhashRoot(sharedFile);
    ASSERT_EQ(tth.size(), 39);

    interop::NcdcPeer ncdc;
    const QString session = home + QStringLiteral("/session");
    ASSERT_TRUE(QDir().mkpath(session));
    ASSERT_TRUE(ncdc.start(session));
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                             "/set active_port 0", "/set active true", "/set tls_policy disabled"})
        ncdc.type(QString::fromLatin1(line));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    int rounds = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (++rounds % 250 == 0)
                ncdc.type(QStringLiteral("/refresh"));
            return interop::ncdcLists(session, {QStringLiteral("blob.bin")});
        },
        90000))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    QTemporaryDir dir;
    UserDefaults hubDefaults(dir.filePath(QStringLiteral("hub-settings")));
    std::vector<std::shared_ptr<HubSessionPort>> made;
    PeerInbox inbox;
    auto hubStore = std::make_unique<HubBrowserStore>(hubDefaults, nullptr, nullptr, [&made, helper] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    });
    hubStore->users().viewers = 1;
    hubStore->peerInbox = &inbox;
    inbox.adcIdentity = [&]() -> std::optional<QString> {
        return hubStore && hubStore->snapshot() ? hubStore->snapshot()->ownCID : std::nullopt;
    };
    ASSERT_TRUE(hubStore->connect(url, QStringLiteral("kxsched"), QString(), HubTextEncoding::utf8, false, true,
                                  HubCounts{1, 0, 0}, 0)
                    .ok());
    ASSERT_TRUE(waitFor(
        [&] { return hubStore->isConnected() && hubStore->users().directory().users.contains(QStringLiteral("kxpeer")); },
        40000))
        << hubStore->status().toStdString() << ncdc.screen().toStdString();
    const QString address = hubStore->activeAddress()->canonicalURL();

    // The queue store and the scheduler as the application wires them, with this one hub.
    HubBrowserStore *const only = hubStore.get();
    auto resolve = [only, address](const RemoteFileListSource &s) -> HubBrowserStore * {
        return s.address == address ? only : nullptr;
    };
    PeerSessionPool pool;
    opsfixtures::Rig rig;
    auto o = rig.options();
    o.connected = [resolve](const RemoteFileListSource &s) {
        return HubFileListService::requireConnection(s, resolve(s)).ok();
    };
    o.reachable = [only, address](const DownloadSource &s) {
        return s.hubAddress == address && only->users().directory().users.contains(s.nickname);
    };
    auto queue = rig.make(o);
    DownloadQueueScheduler::Options so;
    so.hubConnection = [only, address](const QString &hubAddress) -> std::optional<QUuid> {
        if (hubAddress == address && only->isConnected())
            return only->connectionID();
        return std::nullopt;
    };
    so.makeDownload = DownloadQueueScheduler::runnerDownloads(
        [&pool, resolve] { return SingleDownloadWiring::productionDependencies(pool, resolve); });
    DownloadQueueScheduler scheduler(queue.get(), so);

    SingleDownloadJob job;
    job.id = QUuid::createUuid();
    job.selection.source = RemoteFileListSource{hubStore->connectionID(), address, QStringLiteral("kxpeer")};
    job.selection.remotePath = QStringLiteral("files/blob.bin");
    job.selection.remoteName = QStringLiteral("blob.bin");
    job.selection.size = kSize;
    job.selection.tth = *TigerTreeRoot::validating(tth);
    const QString folder = rig.downloads() + QStringLiteral("/kxpeer");
    ASSERT_TRUE(QDir().mkpath(folder));
    job.destination = SingleDownloadDestination{folder, QStringLiteral("blob.bin")};
    job.state = SingleDownloadState::authorized();

    std::optional<SingleDownloadJob> ended;
    QObject::connect(&scheduler, &DownloadQueueScheduler::downloadEnded,
                     [&ended](QUuid, const SingleDownloadJob &final) { ended = final; });
    ASSERT_TRUE(queue->add(job));
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }, 120000)) << ncdc.screen().toStdString();
    EXPECT_EQ(ended->state.kind(), SingleDownloadState::Kind::completed)
        << queue->queue().entry(job.id).value_or(DownloadQueueEntry{}).problem.value_or(QString()).toStdString();
    const QString finished = folder + QStringLiteral("/blob.bin");
    EXPECT_EQ(sha256(finished), sha256(sharedFile));
    EXPECT_FALSE(queue->queue().entry(job.id));
    EXPECT_TRUE(queue->running().isEmpty());

    opsfixtures::stop(*queue);
    bool done = false;
    [](bool *flag) -> QCoro::Task<> {
        co_await HubBrowserStore::prepareAllForTermination();
        *flag = true;
    }(&done);
    waitFor([&done] { return done; }, 15000);
    for (const auto &s : made) {
        const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
        if (profile)
            QDir(profile->path()).removeRecursively();
    }
    ncdc.stop();
    hub.stop();
}
