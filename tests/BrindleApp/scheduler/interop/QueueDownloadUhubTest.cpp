// A queued file downloads by itself: ncdc shares a random file on a real uhub (127.0.0.1), our
// hub store logs in through the sandboxed Hubwarden, the file is queued by its TTH with ncdc's
// user as the only source, and the scheduler starts the production runner, which reaches the
// peer through the hub's rendezvous and the session pool. The finished file must equal the
// shared one byte for byte and leave the queue.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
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

using kxtest::rhashRoot;
using kxtest::sha256;


// ncdc sharing one folder on the hub, its list written.
bool startSharing(interop::NcdcPeer &ncdc, const QString &home, const QString &nick, const QString &url,
                  const QStringList &extra = {})
{
    const QString session = home + QStringLiteral("/session-") + nick;
    if (!QDir().mkpath(session) || !ncdc.start(session))
        return false;
    QStringList lines{QStringLiteral("/set nick ") + nick, QStringLiteral("/set local_address 127.0.0.1"),
                      QStringLiteral("/set active_ip 127.0.0.1"), QStringLiteral("/set active_port 0"),
                      QStringLiteral("/set active true"), QStringLiteral("/set tls_policy disabled")};
    lines += extra;
    for (const QString &line : lines)
        ncdc.type(line);
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    int rounds = 0;
    const bool listed = waitFor(
        [&] {
            if (++rounds % 250 == 0)
                ncdc.type(QStringLiteral("/refresh"));
            return interop::ncdcLists(session, {QStringLiteral("blob.bin")});
        },
        90000);
    if (listed)
        ncdc.type(QStringLiteral("/open test ") + url);
    return listed;
}

// Our side: one hub store on uhub through the sandboxed Hubwarden, and the queue store with its
// scheduler wired to it as the application does.
struct Side {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> hubDefaults;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    PeerInbox inbox;
    std::unique_ptr<HubBrowserStore> hubStore;
    QString address;
    PeerSessionPool pool;
    opsfixtures::Rig rig;
    std::unique_ptr<DownloadQueueStore> queue;
    std::unique_ptr<DownloadQueueScheduler> scheduler;
    std::optional<SingleDownloadJob> ended;

    bool connect(const QString &url, const QString &helper, const QStringList &nicks)
    {
        hubDefaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("hub-settings")));
        hubStore = std::make_unique<HubBrowserStore>(*hubDefaults, nullptr, nullptr, [this, helper] {
            made.push_back(HubSessionAdapter::make(helper));
            return made.back();
        });
        hubStore->users().viewers = 1;
        hubStore->peerInbox = &inbox;
        inbox.adcIdentity = [this]() -> std::optional<QString> {
            return hubStore && hubStore->snapshot() ? hubStore->snapshot()->ownCID : std::nullopt;
        };
        if (!hubStore->connect(url, QStringLiteral("kxsched"), QString(), HubTextEncoding::utf8, false, true,
                               HubCounts{1, 0, 0}, 0)
                 .ok())
            return false;
        const bool seen = waitFor(
            [&] {
                if (!hubStore->isConnected())
                    return false;
                for (const QString &nick : nicks)
                    if (!hubStore->users().directory().users.contains(nick))
                        return false;
                return true;
            },
            40000);
        if (!seen)
            return false;
        address = hubStore->activeAddress()->canonicalURL();

        HubBrowserStore *const only = hubStore.get();
        const QString at = address;
        auto resolve = [only, at](const RemoteFileListSource &s) -> HubBrowserStore * {
            return s.address == at ? only : nullptr;
        };
        auto o = rig.options();
        o.connected = [resolve](const RemoteFileListSource &s) {
            return HubFileListService::requireConnection(s, resolve(s)).ok();
        };
        o.reachable = [only, at](const DownloadSource &s) {
            return s.hubAddress == at && only->users().directory().users.contains(s.nickname);
        };
        queue = rig.make(o);
        DownloadQueueScheduler::Options so;
        so.hubConnection = [only, at](const QString &hubAddress) -> std::optional<QUuid> {
            if (hubAddress == at && only->isConnected())
                return only->connectionID();
            return std::nullopt;
        };
        so.makeDownload = DownloadQueueScheduler::runnerDownloads(
            DownloadQueueScheduler::productionDependencies(pool, resolve, queue->trees()));
        scheduler = std::make_unique<DownloadQueueScheduler>(queue.get(), so);
        QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded,
                         [this](QUuid, const SingleDownloadJob &final) { ended = final; });
        return true;
    }

    SingleDownloadJob job(const QString &nick, const QString &tth) const
    {
        SingleDownloadJob j;
        j.id = QUuid::createUuid();
        j.selection.source = RemoteFileListSource{hubStore->connectionID(), address, nick};
        j.selection.remotePath = QStringLiteral("files/blob.bin");
        j.selection.remoteName = QStringLiteral("blob.bin");
        j.selection.size = kSize;
        j.selection.tth = *TigerTreeRoot::validating(tth);
        const QString folder = rig.downloads() + QStringLiteral("/") + nick;
        QDir().mkpath(folder);
        j.destination = SingleDownloadDestination{folder, QStringLiteral("blob.bin")};
        j.state = SingleDownloadState::authorized();
        return j;
    }

    ~Side()
    {
        if (queue)
            opsfixtures::stop(*queue);
        scheduler.reset();
        hubtest::endRealHubSessions(made);
    }
};

// A random file in `home`/share and its TTH.
QString makeShared(const QString &home)
{
    QDir().mkpath(home + QStringLiteral("/share"));
    QFile f(home + QStringLiteral("/share/blob.bin"));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray data(kSize, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), kSize / 4);
    f.write(data);
    f.close();
    return rhashRoot(f.fileName());
}

bool usable(QString &why)
{
    for (const char *program : {"ncdc", "tmux", "rhash"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            why = QString::fromLatin1(program) + QStringLiteral(" is not installed");
            return false;
        }
    if (!hubtest::UhubProcess::available()) {
        why = QStringLiteral("uhub is not installed");
        return false;
    }
    if (!SandboxLauncher::isAvailable()) {
        why = QStringLiteral("the sandbox launcher does not work here");
        return false;
    }
    return true;
}

} // namespace

TEST(QueueDownloadUhub, AFileQueuedByItsTTHDownloadsFromNcdcByItself)
{
    QString why;
    if (!usable(why))
        GTEST_SKIP() << why.toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    const QString home = kxtest::testHome() + QStringLiteral("/sched-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString tth = makeShared(home);
    ASSERT_EQ(tth.size(), 39);
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(startSharing(ncdc, home, QStringLiteral("kxpeer"), url)) << ncdc.screen().toStdString();

    Side side;
    ASSERT_TRUE(side.connect(url, helper, {QStringLiteral("kxpeer")})) << ncdc.screen().toStdString();
    const auto job = side.job(QStringLiteral("kxpeer"), tth);
    ASSERT_TRUE(side.queue->add(job));
    ASSERT_TRUE(waitFor([&] { return side.ended.has_value(); }, 120000)) << ncdc.screen().toStdString();
    EXPECT_EQ(side.ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(sha256(job.destination->path()), sha256(home + QStringLiteral("/share/blob.bin")));
    EXPECT_FALSE(side.queue->queue().entry(job.id));
    EXPECT_TRUE(side.queue->running().isEmpty());
    ncdc.stop();
    hub.stop();
}
