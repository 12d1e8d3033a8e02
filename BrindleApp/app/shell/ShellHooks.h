#pragma once
// The callbacks through which the composition root connects the stores. Each holds what it reads
// without owning it and falls back quietly when that is gone.
#include "BrindleApp/app/shell/ShellHubRegistry.h"
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/history/FinishedTransfer.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/hubdirectory/PublicHubEntry.h"
#include "QueueCore/DCFileList.h"
#include "BrindleApp/hublink/HubFavorite.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DownloadQueueStore;
class FavoriteUserStore;
struct FavoriteUserKey;
class HubRegistry;
class PeerSessionPool;
class PublicHubListStore;
class SearchCenter;
class SessionLog;
class UploadRendezvous;
class UploadServer;
class WorkspaceTabs;

namespace ShellHooks {

using ChatLines = std::function<void(const QString &hub, const QList<HubChatMessage> &messages)>;
using Problem = std::function<void(const QString &hub, const QString &text)>;

// Logs a batch of chat lines, then tells its private messages, then the mentions of the nick.
ChatLines chatLines(QPointer<SessionLog> log, QPointer<SessionNotifications> notices,
                    std::weak_ptr<ShellHubRegistry> registry);
// Logs a hub's problem and tells it, titled with the favourite's name where there is one.
Problem hubProblem(QPointer<SessionLog> log, QPointer<SessionNotifications> notices,
                   std::weak_ptr<ShellHubRegistry> registry);
// A finished upload is logged; a finished download is told, then logged.
std::function<void(const FinishedTransfer &)> finishedTransfer(QPointer<SessionNotifications> notices,
                                                               QPointer<SessionLog> log);

// The largest upload limit handed to the hubs (bytes per second; 0 is none).
inline constexpr int maximumUploadLimit = 1'000'000;
// Stores a new upload limit in the registry and publishes it; a value out of range or equal to
// the one in force is left alone. True when it was published.
bool pushUploadLimit(ShellHubRegistry &registry, int limit);
std::function<void(int)> uploadLimit(std::weak_ptr<ShellHubRegistry> registry);

// Whether a favourite user gets an upload slot whatever the slot count: only with the favourite's
// always-grant flag set.
std::function<bool(const FavoriteUserKey &)> alwaysGrants(QPointer<FavoriteUserStore> people);
// Why auto-connect waits: while EiskaltDC++ runs, the hubs would see a clone.
std::function<std::optional<QString>()> holdsAutoConnect(std::function<bool()> legacyIsRunning);

// Whether the user already looks at what a notice is about, so it need not be posted.
SessionNotifications::IsShowing noticeFilter(QPointer<WorkspaceTabs> tabs, std::function<bool()> applicationIsActive);

// The hosts of the public lists, resolved in the background as a redirect's target is: a name
// counts as public only once every address it resolves to is. Main thread.
class DiscoveryHosts : public QObject {
public:
    using Lookup = std::function<void(const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done)>;
    explicit DiscoveryHosts(Lookup lookup = {}, QObject *parent = nullptr);
    // False for an internal host, and for a name not resolved yet (its lookup starts now).
    bool isPublic(const QString &host);

private:
    Lookup m_lookup;
    QHash<QString, bool> m_internal;
    QSet<QString> m_pending;
};

// The hubs of the public lists that may stand in as reserve hubs: none while discovery is off;
// never one whose address does not validate, whose host `isPublic` turns down (by default its
// text: see HostScope::internalByText), or whose encoding is unknown. New ones start with `nickname`.
std::vector<HubFavorite> discoveryFavorites(bool enabled, const std::vector<PublicHubEntry> &entries, const QString &nickname,
                                            const std::function<bool(const QString &host)> &isPublic = {});
std::function<std::vector<HubFavorite>()> discoveryHubs(QPointer<PublicHubListStore> lists, QPointer<HubRegistry> registry,
                                                        std::shared_ptr<DiscoveryHosts> hosts = nullptr);
// Auto-connect waits until the saved queue is restored.
std::function<QCoro::Task<>()> prepareAutoConnect(QPointer<DownloadQueueStore> queue);
// Per hub address, how many queued files wait on people of that hub.
std::function<QHash<QString, qint64>()> queuedHubWeights(QPointer<DownloadQueueStore> queue);
// An idle hub may make room for a reserve hub only while nothing is uploaded and no pooled
// peer session runs through it.
std::function<bool(const QString &)> canRotateIdleHub(QPointer<UploadServer> server, PeerSessionPool &pool);
// Whether the hubs have been told the share; true once the upload side is gone.
std::function<bool()> shareSettled(QPointer<UploadRendezvous> uploads);

// Where a kept file list can be fetched again from: its owner on a connected hub (the hub the
// list came from first), else the stored address with a new connection. None when the list has
// no origin record, or its names are refused.
std::function<std::optional<RemoteFileListSource>(const QUrl &)> cachedListSource(QPointer<HubRegistry> registry,
                                                                                  QString folder);
// An opened list with a source recovers the full paths of that user's search answers.
std::function<void(const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &)>
listOpened(QPointer<SearchCenter> searches);

} // namespace ShellHooks
