#pragma once
// The callbacks through which the composition root connects the stores. Each holds what it reads
// without owning it and falls back quietly when that is gone.
#include "BrindleApp/app/shell/ShellHubRegistry.h"
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/history/FinishedTransfer.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class FavoriteUserStore;
struct FavoriteUserKey;
class SessionLog;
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

} // namespace ShellHooks
