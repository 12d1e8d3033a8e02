#pragma once
// The file list of a user found by a search, also when the hub where the user was seen is no
// longer connected: a fresh download from a connected hub, else a list of that user kept from
// that hub, else the hub connected again with its stored settings (waiting up to 45 seconds)
// and a download. The hub registry, the kept lists and the file-list service are reached
// through `Port`; `registryPort` makes the application's, tests may give their own.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/peers/FileListProgress.h"
#include "BrindleApp/remotelists/FileListFailure.h"
#include "QueueCore/DCFileList.h"

#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

class HubFileListService;
class HubRegistry;

namespace SearchFileLists {
enum class HubState { none, connected, canConnect, busy }; // busy: connecting, cannot start again

using Outcome = Result<DCFileList, FileListFailure>;

struct Settings {
    QString nickname;
    QString encoding; // the stored raw value: "utf8", "windows1251" or "windows1252"
};

struct Port {
    std::function<HubState(const QString &address)> hubState;
    // Downloads the list over the connected hub (waiting for a busy user) and keeps it in the
    // received-lists folder.
    std::function<QCoro::Task<Outcome>(const RemoteFileListSource &, std::stop_token, FileListProgress::Report)> download;
    // A list of exactly this user on exactly this hub kept in the folder and still intact; run
    // off the main thread by the implementation.
    std::function<QCoro::Task<std::optional<DCFileList>>(const RemoteFileListSource &, const QUrl &cacheFolder)>
        cachedList;
    // The favourite with this address, else the current connection's settings, else a reserve
    // candidate with this address.
    std::function<std::optional<Settings>(const QString &address)> settings;
    std::function<bool(const QString &canonicalURL)> isDisabled;
    // Forgets the retry plan, failed attempts, redirects and problems recorded for the address,
    // then opens the hub without remembering it, as a connection the user asked for.
    std::function<Result<Unit, HubError>(const HubConnectionConfiguration &)> open;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
};

inline constexpr std::chrono::seconds connectionWait{45};
inline constexpr std::chrono::milliseconds poll{250};

// Cancellation through `stop` comes back as a cancelled failure.
QCoro::Task<Outcome> fileListFromSearch(const Port &port, RemoteFileListSource source, QUrl cacheFolder,
                                        std::stop_token stop = {}, FileListProgress::Report progress = {});

// The port over the application's hub registry, its file-list service and the kept lists. The
// registry is held weakly: once it is gone no hub is known and nothing opens.
Port registryPort(HubRegistry &hubs, std::function<HubFileListService *()> service);
} // namespace SearchFileLists
