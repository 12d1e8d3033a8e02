// Folders of small files from ncdc on a real uhub (127.0.0.1), queued through the front end and
// downloaded by the scheduler through the production runner wiring, while every thread the
// process starts is counted: after a first folder has warmed the wiring up, a folder of ten times
// as many files starts no more threads than a small one. Each file must equal the shared one.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/HubPeerTurns.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace {
std::atomic<long> g_threadsStarted{0};
}

// Every thread of this program, whichever library starts it, comes through here.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int started = real(thread, attributes, routine, argument);
    if (started == 0)
        g_threadsStarted.fetch_add(1, std::memory_order_relaxed);
    return started;
}

using namespace frontend;
using interop::waitFor;

namespace {

struct SharedFolder {
    const char *name;
    int files;
};
// The first warms the wiring up (its long-lived threads, the peer's session); the other two
// differ tenfold in files.
constexpr SharedFolder kFolders[] = {{"Warm", 3}, {"Few", 4}, {"Many", 40}};

QString partName(int i) { return QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0')); }

// Distinct bytes per file, all small enough to need no tree.
QByteArray partBytes(const QString &folder, int i)
{
    QByteArray data(2048 + i * 211, Qt::Uninitialized);
    QRandomGenerator gen{quint32(qHash(folder) + quint32(i))};
    for (char &c : data)
        c = char(gen.bounded(256));
    return data;
}

} // namespace

TEST(FolderThreadsNcdc, AFolderOfManySmallFilesStartsNoMoreThreadsThanAFewFiles)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
    const QString home = kxtest::testHome() + QStringLiteral("/threads-") + QUuid::createUuid().toString(QUuid::Id128);
    QStringList names;
    for (const SharedFolder &folder : kFolders)
        for (int i = 0; i < folder.files; ++i) {
            names << partName(i);
            write(home + QStringLiteral("/share/%1/").arg(QLatin1String(folder.name)) + partName(i),
                  partBytes(QLatin1String(folder.name), i));
        }
    names.removeDuplicates();

    interop::NcdcPeer ncdc;
    const QString session = home + QStringLiteral("/session");
    ASSERT_TRUE(QDir().mkpath(session));
    ASSERT_TRUE(ncdc.start(session));
    ncdc.type(interop::activePortLine());
    for (const char *line : {"/set nick kxpeer", "/set local_address 127.0.0.1", "/set active_ip 127.0.0.1",
                             "/set active true", "/set tls_policy disabled", "/set slots 10"})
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
    ASSERT_TRUE(hubs->connect(url, QStringLiteral("kxthreads"), QString(), HubTextEncoding::utf8, false, true,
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
    auto scheduler = std::make_unique<DownloadQueueScheduler>(rig.queue.get(), so);
    int failed = 0;
    QObject counting;
    QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded, &counting,
                     [&failed](QUuid, const SingleDownloadJob &final) {
                         if (final.state.kind() != SingleDownloadState::Kind::completed)
                             ++failed;
                     });

    std::vector<long> started;
    for (const SharedFolder &folder : kFolders) {
        const QString folderName = QLatin1String(folder.name);
        const qint64 folderNode = node(list, folderName);
        ASSERT_GE(folderNode, 0) << folder.name;
        const long before = g_threadsStarted.load();
        rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
        rig.store->start(list, folderNode, peer);
        ASSERT_TRUE(rig.folderDone()) << folder.name;
        ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 120000))
            << folder.name << ": " << rig.entries().size() << " left, " << failed << " failed\n"
            << ncdc.screen().toStdString();
        started.push_back(g_threadsStarted.load() - before);
        const QString place = rig.downloads() + QStringLiteral("/kxpeer/") + folderName;
        for (int i = 0; i < folder.files; ++i)
            EXPECT_EQ(kxtest::sha256(place + QLatin1Char('/') + partName(i)),
                      kxtest::sha256(home + QStringLiteral("/share/") + folderName + QLatin1Char('/') + partName(i)))
                << folder.name << ' ' << i;
    }
    EXPECT_EQ(failed, 0);
    // Ten times the files, not ten times the threads: what a folder starts is the folder's own
    // (its whole-file checker's feeding thread), the odd pool thread at most beside it.
    EXPECT_LE(started[2], started[1] + 2) << "threads started: " << started[0] << " warming up, " << started[1]
                                          << " for " << kFolders[1].files << " files, " << started[2] << " for "
                                          << kFolders[2].files << " files";
    std::cerr << "threads started: " << started[0] << " warming up, " << started[1] << " for " << kFolders[1].files
              << " files, " << started[2] << " for " << kFolders[2].files << " files\n";

    scheduler.reset();
    hubtest::endRealHubSessions(made);
    ncdc.stop();
    hub.stop();
}
