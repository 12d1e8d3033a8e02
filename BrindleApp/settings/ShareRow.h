#pragma once
// One line of the sharing settings' list: a shared folder, or one single shared file of a folder
// entry, with the entry's indexing state; built afresh from the share store each time.
#include "BrindleApp/share/ShareStore.h"

#include <QList>
#include <QString>

#include <optional>

struct ShareRow {
    QString id;         // the folder's path; for a single file the path, U+0000 and the name
    QString title;      // the published name, or the file's name
    QString path;       // the folder, or the file inside it
    QString folderPath; // the share entry's path
    std::optional<QString> fileName;
    ShareStore::FolderState state;

    friend bool operator==(const ShareRow &, const ShareRow &) = default;

    static QList<ShareRow> rows(const ShareStore &store);
    // The one row whose id is the only selected one; nothing for none, several or an unknown id.
    static std::optional<ShareRow> selected(const QList<ShareRow> &rows, const QSet<QString> &selection);

    QString stateText() const;
    QString stateHelp() const;
    bool isFailed() const { return state.kind == ShareStore::FolderState::Kind::failed; }
    QString nameHelp() const;
    // The trimmed new name when a rename should reach the store (non-empty and different).
    static std::optional<QString> renameTo(const QString &draft, const QString &title);
};
