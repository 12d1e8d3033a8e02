#pragma once
// The scheduler's side of the end-to-end tests: one real uhub on 127.0.0.1, ncdc peers sharing
// one random file there, and our hub store (the sandboxed Hubwarden) with the queue store and
// the scheduler built by its production factory, wired to that one hub store as the
// application wires them to its registry.
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/RealHubChecks.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/peers/inbox/InboxDoor.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FileDigests.h"
#include "support/TestEnv.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace uhubside {

using interop::waitFor;

inline QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// Starts ncdc with its session under `home`, sharing `home`/share on the hub once its list
// holds blob.bin; `extra` are further settings typed before it shares.
inline bool startSharing(interop::NcdcPeer &ncdc, const QString &home, const QString &nick, const QString &url,
                         const QStringList &extra = {})
{
    const bool listed = interop::startSharingFolder(ncdc, home + QStringLiteral("/session-") + nick, home + QStringLiteral("/share"),
                                                    nick, {QStringLiteral("blob.bin")}, extra);
    if (listed)
        ncdc.type(QStringLiteral("/open test ") + url);
    return listed;
}

// A random file of `size` bytes in `home`/share and its TTH.
inline QString makeShared(const QString &home, qint64 size)
{
    return kxtest::writeRandomFile(home + QStringLiteral("/share/blob.bin"), size);
}

// Why the end-to-end tests cannot run here, if they cannot.
inline std::optional<QString> unusable() { return hubtest::cannotRunRealHub({"ncdc", "tmux", "rhash"}); }

// The hub and the shared file a test starts from: a uhub on a free port and a random file of
// `size` bytes under a folder of the test's own.
struct Stage {
    hubtest::UhubProcess hub;
    QString url;
    QString home;
    QString tth;

    bool start(const QString &name, qint64 size)
    {
        if (!QFileInfo(helperPath()).isExecutable() || !hub.start({}))
            return false;
        url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
        home = kxtest::testHome() + u'/' + name + u'-' + QUuid::createUuid().toString(QUuid::Id128);
        tth = makeShared(home, size);
        return tth.size() == 39;
    }
    QString shared() const { return home + QStringLiteral("/share/blob.bin"); }
};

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

    bool listed(const QString &nick) const { return hubStore->users().directory().users.contains(nick); }

    // Signs in to the hub and waits until it lists every one of `nicks`.
    bool connect(const QString &url, const QStringList &nicks)
    {
        hubDefaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("hub-settings")));
        hubStore = std::make_unique<HubBrowserStore>(*hubDefaults, nullptr, nullptr, [this] {
            made.push_back(HubSessionAdapter::make(helperPath()));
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
                return hubStore->isConnected() && std::all_of(nicks.begin(), nicks.end(), [&](const QString &n) {
                           return listed(n);
                       });
            },
            40000);
        if (!seen)
            return false;
        address = hubStore->activeAddress()->canonicalURL();

        HubBrowserStore *const only = hubStore.get();
        const QString at = address;
        auto o = rig.options();
        o.connected = [only, at](const RemoteFileListSource &s) {
            return HubFileListService::requireConnection(s, s.address == at ? only : nullptr).ok();
        };
        o.reachable = [this, at](const DownloadSource &s) { return s.hubAddress == at && listed(s.nickname); };
        o.seenPerson = [this, at](const QString &nick) -> std::optional<QString> {
            return listed(nick) ? std::optional<QString>(at) : std::nullopt;
        };
        queue = rig.make(o);
        DownloadQueueScheduler::Production parts;
        parts.queue = queue.get();
        parts.pool = &pool;
        parts.hubs = [only] { return std::vector<HubBrowserStore *>{only}; };
        scheduler = DownloadQueueScheduler::production(parts);
        // What the registry's change does in the application: users who come or go.
        QObject::connect(&hubStore->users(), &HubUserList::versionChanged, queue.get(),
                         [this] { queue->sourcesMayHaveChanged(); });
        QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded,
                         [this](QUuid, const SingleDownloadJob &final) { ended = final; });
        return scheduler != nullptr;
    }

    // A job for blob.bin of `size` bytes with `nick` as its source.
    SingleDownloadJob job(const QString &nick, const QString &tth, qint64 size) const
    {
        SingleDownloadJob j;
        j.id = QUuid::createUuid();
        j.selection.source = RemoteFileListSource{hubStore->connectionID(), address, nick};
        j.selection.remotePath = QStringLiteral("files/blob.bin");
        j.selection.remoteName = QStringLiteral("blob.bin");
        j.selection.size = size;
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

} // namespace uhubside
