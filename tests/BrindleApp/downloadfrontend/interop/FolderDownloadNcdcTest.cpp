// A folder of 50 files (one of them empty) from a real client's list, end to end: ncdc shares it
// on a real uhub (127.0.0.1), our hub store signs in through the sandboxed Hubwarden, the list
// is received through the file-list service and the folder queued through the front end. Every
// file becomes one entry at its place below the downloads root, the empty file is created at
// once, and the scheduler downloads the rest through the production runner: each must equal the
// shared file. Picked again, files already on disk are skipped and said to be so.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"
#include "BrindleApp/hubs/RealHubChecks.h"

#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace frontend;
using interop::waitFor;

namespace {

constexpr int fileCount = 50;

QString name(int i)
{
    return QStringLiteral("track%1.bin").arg(i, 2, 10, QLatin1Char('0'));
}

// A few KiB of distinct bytes per file (equal contents would share a TTH); the first is empty.
QByteArray content(int i)
{
    if (i == 0)
        return {};
    QByteArray data(1024 + i * 101, Qt::Uninitialized);
    QRandomGenerator gen{quint32(i)};
    for (char &c : data)
        c = char(gen.bounded(256));
    return data;
}

} // namespace

TEST(FolderDownloadNcdc, AFolderOfARealClientsListDownloadsAndIsSkippedWhenPickedAgain)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    const QString home = kxtest::testHome() + QStringLiteral("/folder-") + QUuid::createUuid().toString(QUuid::Id128);
    QStringList names;
    for (int i = 0; i < fileCount; ++i) {
        names << name(i);
        write(home + QStringLiteral("/share/Album/") + name(i), content(i));
    }

    // ncdc lists a file only once it has hashed it: wait for its own list to hold every one.
    interop::NcdcPeer ncdc;
    const QString session = home + QStringLiteral("/session");
    ASSERT_TRUE(QDir().mkpath(session));
    ASSERT_TRUE(ncdc.start(session));
    ncdc.type(interop::activePortLine());
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                             "/set active true", "/set tls_policy disabled", "/set share_emptyfiles true"})
        ncdc.type(QString::fromLatin1(line));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    int rounds = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            if (++rounds % 250 == 0)
                ncdc.type(QStringLiteral("/refresh"));
            return interop::ncdcLists(session, names);
        },
        90000))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    QTemporaryDir hubDir;
    UserDefaults hubDefaults(hubDir.filePath(QStringLiteral("hub-settings")));
    PeerSessionPool pool;
    HubPeerTurns turns;
    PeerInbox inbox;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    auto hubs = std::make_unique<HubBrowserStore>(hubDefaults, nullptr, nullptr, [&made, helper] {
        made.push_back(HubSessionAdapter::make(helper));
        return made.back();
    });
    hubs->users().viewers = 1;
    hubs->peerInbox = &inbox;
    inbox.adcIdentity = [&hubs]() -> std::optional<QString> {
        return hubs && hubs->snapshot() ? hubs->snapshot()->ownCID : std::nullopt;
    };
    ASSERT_TRUE(hubs->connect(url, QStringLiteral("kxfolder"), QString(), HubTextEncoding::utf8, false, true,
                              HubCounts{1, 0, 0}, 0)
                    .ok());
    ASSERT_TRUE(waitFor([&] { return hubs->isConnected() && hubs->users().directory().users.contains(QStringLiteral("kxpeer")); }, 40000))
        << hubs->status().toStdString() << ncdc.screen().toStdString();
    const QString at = hubs->activeAddress()->canonicalURL();
    HubBrowserStore *const only = hubs.get();
    auto resolve = [only, at](const RemoteFileListSource &s) -> HubBrowserStore * { return s.address == at ? only : nullptr; };

    const RemoteFileListSource peer{hubs->connectionID(), at, QStringLiteral("kxpeer")};
    HubFileListService service(HubFileListService::liveTransport(pool, turns));
    std::optional<Result<DCFileList, FileListFailure>> fetched;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        fetched.emplace(co_await service.downloadRecovering(peer, only, hubDir.filePath(QStringLiteral("lists")), true));
    }());
    ASSERT_TRUE(fetched && *fetched) << (fetched ? fetched->error().errorDescription().toStdString() : std::string());
    const DCFileList list = std::move(*fetched).value();
    const qint64 album = node(list, QStringLiteral("Album"));
    ASSERT_GE(album, 0);

    // The queue store and scheduler as the application wires them to the hub store.
    std::unique_ptr<DownloadQueueScheduler> scheduler;
    FrontRig rig([&](DownloadQueueStore::Options &o) {
        o.connected = [resolve](const RemoteFileListSource &s) {
            return HubFileListService::requireConnection(s, resolve(s)).ok();
        };
        o.reachable = [only, at](const DownloadSource &s) {
            return s.hubAddress == at && only->users().directory().users.contains(s.nickname);
        };
    });
    rig.useRoot(DownloadLayout::Mode::byPerson);
    DownloadQueueScheduler::Options so;
    so.hubConnection = [only, at](const QString &hubAddress) -> std::optional<QUuid> {
        if (hubAddress == at && only->isConnected())
            return only->connectionID();
        return std::nullopt;
    };
    so.makeDownload = DownloadQueueScheduler::runnerDownloads(
        DownloadQueueScheduler::productionDependencies(pool, resolve, rig.queue->trees()));
    scheduler = std::make_unique<DownloadQueueScheduler>(rig.queue.get(), so);
    int failed = 0;
    QObject counting;
    QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded, &counting, [&failed](QUuid, const SingleDownloadJob &final) {
        if (final.state.kind() != SingleDownloadState::Kind::completed)
            ++failed;
    });

    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Добавлено: {0}, приоритет «{1}»", QString::number(fileCount - 1),
                                               title(QueuePriority::normal)))
                                       + QStringLiteral(" · ") + L10n::tr(ru("Создано пустых файлов: {0}", QStringLiteral("1"))));
    const QString place = rig.downloads() + QStringLiteral("/kxpeer/Album");
    QSet<QString> targets;
    for (const DownloadQueueEntry &e : rig.entries()) {
        targets.insert(e.target);
        ASSERT_EQ(e.sources.size(), 1u);
        EXPECT_EQ(e.sources.front().nickname, QStringLiteral("kxpeer"));
    }
    EXPECT_EQ(targets.size(), qsizetype(fileCount - 1));
    for (int i = 1; i < fileCount; ++i)
        EXPECT_TRUE(targets.contains(place + QLatin1Char('/') + name(i))) << i;

    ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 180000))
        << rig.entries().size() << " left, " << failed << " failed\n" << ncdc.screen().toStdString();
    EXPECT_EQ(failed, 0);
    for (int i = 1; i < fileCount; ++i)
        EXPECT_EQ(kxtest::sha256(place + QLatin1Char('/') + name(i)),
                  kxtest::sha256(home + QStringLiteral("/share/Album/") + name(i)))
            << i;
    const QFileInfo empty(place + QLatin1Char('/') + name(0));
    EXPECT_TRUE(empty.isFile());
    EXPECT_EQ(empty.size(), 0);

    // Picked again with every file on disk: nothing is left to fetch, so there is no question.
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    EXPECT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->message(), QStringLiteral("«Album»: ")
                                       + FolderDownloadPlanError(FolderDownloadPlanError::Kind::emptyPlan).errorDescription());
    EXPECT_TRUE(rig.entries().empty());

    // One file gone: the question counts the others as already on disk and only that one is fetched.
    const QString gone = place + QLatin1Char('/') + name(7);
    ASSERT_TRUE(QFile::remove(gone));
    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 2u);
    EXPECT_TRUE(rig.panels->alerts.back().text.contains(
        L10n::tr(ru("уже есть на диске: {0}", QString::number(fileCount - 1)))))
        << rig.panels->alerts.back().text.toStdString();
    const auto again = rig.entries();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().target, gone);
    ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 60000))
        << ncdc.screen().toStdString();
    EXPECT_EQ(kxtest::sha256(gone), kxtest::sha256(home + QStringLiteral("/share/Album/") + name(7)));
    EXPECT_EQ(failed, 0);

    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}
