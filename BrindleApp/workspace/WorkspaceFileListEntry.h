#pragma once
// One open file list of the workspace, as the tab model keeps it: where it came from and the
// state last copied from its list store.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <variant>

struct WorkspaceFileListEntry {
    using Origin = std::variant<QUrl, RemoteFileListSource>; // local list file, or a user's list

    QUuid id;
    Origin origin;
    QString currentPath;
    bool isLoading = true;
    bool hasDocument = false;
    std::optional<QString> error;

    bool isLocal() const { return origin.index() == 0; }
    const RemoteFileListSource *remote() const { return std::get_if<RemoteFileListSource>(&origin); }
    // The last piece of the shown folder; without one the nickname or the file's name.
    QString shownTitle() const;
    // "nick на hub" for a user's list, the file's path for a stored one.
    QString sourceDescription() const;

    friend bool operator==(const WorkspaceFileListEntry &, const WorkspaceFileListEntry &) = default;
};

// What a file-list entry is to open once its presentation exists.
struct WorkspaceFileListInput {
    struct Remote {
        RemoteFileListSource source;
        std::optional<QString> reveal;
        SavedFileListStore::LoadOperation load;
    };
    std::variant<QUrl, Remote> value;
};
