#pragma once
// What a file-list tab is opened with: a list file the user chose, or another user's list with
// the operation that fetches it and, optionally, a remote path to show once it is there.
// Copying the input copies the reference to the fetch operation, not a fetch.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

class HubBrowserStore;

struct WorkspaceFileListInput {
    struct Local {
        QUrl url;
    };
    struct Remote {
        RemoteFileListSource source;
        std::optional<QString> reveal;
        SavedFileListStore::LoadOperation load;
    };
    std::variant<Local, Remote> value;

    static WorkspaceFileListInput local(QUrl url) { return {Local{std::move(url)}}; }
    static WorkspaceFileListInput remote(RemoteFileListSource source, std::optional<QString> reveal,
                                         SavedFileListStore::LoadOperation load)
    {
        return {Remote{std::move(source), std::move(reveal), std::move(load)}};
    }
    // A user seen on `hub`: fetched through the application's file-list service (waiting for a
    // busy peer, as a list the user asked for) and kept in the received-lists folder.
    static WorkspaceFileListInput fromHub(RemoteFileListSource source, HubBrowserStore *hub,
                                          std::optional<QString> reveal = std::nullopt);

    // Starts loading the input into `store`.
    void open(SavedFileListStore &store) const;
};
