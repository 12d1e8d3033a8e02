/*
 * Turns a tab's input into a load on a SavedFileListStore: a chosen file is opened directly, while
 * another user's list comes from a load operation that the store calls once per attempt. fromHub
 * builds that operation around the file-list service, and open hands it to the store along with
 * the path to reveal.
 */
#include "BrindleApp/remotelists/WorkspaceFileListInput.h"

#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/remotelists/HubFileListService.h"

#include <QPointer>

namespace {
// Arguments are held by value, as the coroutine runs on after its caller returns.
QCoro::Task<SavedFileListStore::ListResult> fetchFromHub(RemoteFileListSource source, QPointer<HubBrowserStore> hub,
                                                         std::stop_token stop, FileListProgress::Report progress)
{
    auto fetching = HubFileListService::shared().downloadRecovering(std::move(source), hub.data(),
                                                                    ReceivedFileLists::openFolder(), true, stop,
                                                                    std::move(progress));
    co_return co_await std::move(fetching);
}
}

WorkspaceFileListInput WorkspaceFileListInput::fromHub(RemoteFileListSource source, HubBrowserStore *hub,
                                                       std::optional<QString> reveal)
{
    // Every attempt binds the source to the hub store's connection of that moment, so a
    // reconnect between automatic attempts is followed.
    SavedFileListStore::LoadOperation load = [source, hub = QPointer<HubBrowserStore>(hub)](
                                                 std::stop_token stop, FileListProgress::Report progress) {
        return fetchFromHub(source, hub, std::move(stop), std::move(progress));
    };
    return remote(std::move(source), std::move(reveal), std::move(load));
}

void WorkspaceFileListInput::open(SavedFileListStore &store) const
{
    // Passing no source means a failed read is not retried.
    if (const auto *file = std::get_if<Local>(&value)) {
        store.open(file->url.toLocalFile(), std::nullopt);
        return;
    }
    const Remote &remote = std::get<Remote>(value);
    // Set before the load starts, because publish consumes it. An absent path also clears one left
    // over from earlier.
    store.setRevealPath(remote.reveal);
    store.beginLoad(remote.source.nickname, remote.source, remote.load);
}
