#pragma once
// The share store's configuration records and the pure rules it applies to its catalog: the
// shared-folder list and its stored form, the published-name rule, the states it publishes,
// the catalog as published, the entries the skip list hides and the TTH lookup for uploads.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareCatalog.h"
#include "BrindleApp/share/ShareFolderError.h"
#include "BrindleApp/share/ShareIndexProgress.h"
#include "BrindleApp/share/ShareSkipList.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class UserDefaults;

class ShareStore {
public:
    struct Folder {
        QString name;
        QString path; // absolute; the folder's identity
        std::optional<QStringList> only; // single shared files of the folder, or the whole folder
        friend bool operator==(const Folder &, const Folder &) = default;
    };

    struct FolderState {
        enum class Kind { hashing, paused, failed, waiting, ready };
        Kind kind = Kind::waiting;
        ShareIndexProgress progress;  // hashing
        std::optional<qint64> left;   // paused: files still to hash, when known
        QString text;                 // failed
        friend bool operator==(const FolderState &, const FolderState &) = default;
    };

    struct Phase {
        enum class Kind { indexing, paused, failed, none, loading, ready };
        Kind kind = Kind::none;
        ShareIndexProgress progress; // indexing, paused
        QString text;                // failed
        friend bool operator==(const Phase &, const Phase &) = default;
    };

    // One shared file of the TTH lookup: its folder's position in the catalog and its entry.
    struct Located {
        int folder = -1;
        ShareIndex::Entry entry;
        friend bool operator==(const Located &, const Located &) = default;
    };

    static constexpr int kMaximumNameBytes = 128;

    static QList<Folder> loadFolders(UserDefaults &defaults);
    static QByteArray encodeFolders(const QList<Folder> &folders);
    static std::optional<QList<Folder>> decodeFolders(const QByteArray &json);
    static Result<QString, ShareFolderError> validated(const QString &name);

    static QString entryKey(const QString &rootPath, const QString &path);
    static ShareCatalog named(const ShareCatalog &catalog, const QList<Folder> &folders);
    static QSet<QString> skippedKeys(const std::optional<ShareCatalog> &catalog, const ShareSkipList &skip);
    static QHash<QString, Located> lookup(const std::optional<ShareCatalog> &catalog, const QSet<QString> &excluding);
    // The notice shown when the stored index could not be read.
    static QString unreadable(const QString &errorDescription, const std::optional<QString> &keptAs);
};
