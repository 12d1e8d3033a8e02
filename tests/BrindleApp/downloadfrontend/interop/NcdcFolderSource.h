#pragma once
// ncdc as the source of a folder: it shares what a test wrote below `home`/share on a real uhub
// (127.0.0.1), a hub store of ours signs in through the sandboxed Hubwarden, ncdc's list comes
// through the file-list service, and the queue store and scheduler are wired to the hub store as
// the application wires them.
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
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace frontend {

struct NcdcFolderSource {
    static constexpr const char *peerNick = "kxpeer";

    hubtest::UhubProcess hub;
    interop::NcdcPeer ncdc;
    QTemporaryDir hubDir;
    std::unique_ptr<UserDefaults> hubDefaults;
    PeerSessionPool pool;
    HubPeerTurns turns;
    PeerInbox inbox;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::unique_ptr<HubBrowserStore> hubs;
    QString at;                       // the hub's address as the store knows it
    std::optional<RemoteFileListSource> peer;
    std::optional<DCFileList> list;   // ncdc's list, once received

    // ncdc shares `home`/share, listing every one of `names` (with `ncdcLines` typed as its
    // settings too), and our store signs in as `nick`; each step that does not come about fails
    // the test (call it under ASSERT_NO_FATAL_FAILURE).
    void start(const QString &home, const QStringList &names, const QString &nick, const QStringList &ncdcLines)
    {
        const QString helper = kxtest::binDir() + QStringLiteral("/Hubwarden");
        ASSERT_TRUE(QFileInfo(helper).isExecutable()) << "Hubwarden is not built";
        ASSERT_TRUE(hub.start({}));
        const QString url = QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port());
        ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/session"), home + QStringLiteral("/share"),
                                                QLatin1String(peerNick), names, ncdcLines))
            << ncdc.screen().toStdString();
        ncdc.type(QStringLiteral("/open test ") + url);

        hubDefaults = std::make_unique<UserDefaults>(hubDir.filePath(QStringLiteral("hub-settings")));
        hubs = std::make_unique<HubBrowserStore>(*hubDefaults, nullptr, nullptr, [this, helper] {
            made.push_back(HubSessionAdapter::make(helper));
            return made.back();
        });
        hubs->users().viewers = 1;
        hubs->peerInbox = &inbox;
        inbox.adcIdentity = [this]() -> std::optional<QString> {
            return hubs && hubs->snapshot() ? hubs->snapshot()->ownCID : std::nullopt;
        };
        ASSERT_TRUE(hubs->connect(url, nick, QString(), HubTextEncoding::utf8, false, true, HubCounts{1, 0, 0}, 0).ok());
        ASSERT_TRUE(interop::waitFor(
            [&] { return hubs->isConnected() && hubs->users().directory().users.contains(QLatin1String(peerNick)); }, 40000))
            << hubs->status().toStdString() << ncdc.screen().toStdString();
        at = hubs->activeAddress()->canonicalURL();

        peer = RemoteFileListSource{hubs->connectionID(), at, QLatin1String(peerNick)};
        HubFileListService service(HubFileListService::liveTransport(pool, turns));
        std::optional<Result<DCFileList, FileListFailure>> fetched;
        QCoro::waitFor([&]() -> QCoro::Task<void> {
            fetched.emplace(co_await service.downloadRecovering(*peer, hubs.get(), hubDir.filePath(QStringLiteral("lists")), true));
        }());
        ASSERT_TRUE(fetched && *fetched) << (fetched ? fetched->error().errorDescription().toStdString() : std::string());
        list = std::move(*fetched).value();
    }

    // The hub store a list's source names, as the application finds it.
    std::function<HubBrowserStore *(const RemoteFileListSource &)> resolve() const
    {
        HubBrowserStore *const only = hubs.get();
        return [only, at = at](const RemoteFileListSource &s) -> HubBrowserStore * { return s.address == at ? only : nullptr; };
    }

    // The queue store's view of the hub: whether a list's source is connected, a source reachable.
    void wire(DownloadQueueStore::Options &o) const
    {
        o.connected = [resolve = resolve()](const RemoteFileListSource &s) {
            return HubFileListService::requireConnection(s, resolve(s)).ok();
        };
        o.reachable = [only = hubs.get(), at = at](const DownloadSource &s) {
            return s.hubAddress == at && only->users().directory().users.contains(s.nickname);
        };
    }

    // The scheduler's options with the production runner wiring over our pool and `trees`.
    DownloadQueueScheduler::Options schedulerOptions(const HashTreeStore &trees)
    {
        DownloadQueueScheduler::Options so;
        so.hubConnection = [only = hubs.get(), at = at](const QString &hubAddress) -> std::optional<QUuid> {
            if (hubAddress == at && only->isConnected())
                return only->connectionID();
            return std::nullopt;
        };
        so.makeDownload =
            DownloadQueueScheduler::runnerDownloads(DownloadQueueScheduler::productionDependencies(pool, resolve(), trees));
        return so;
    }

    void stop()
    {
        hubtest::endRealHubSessions(made);
        ncdc.stop();
        hub.stop();
    }
};

} // namespace frontend
