#pragma once
// Lists fetched from other users, kept on disk one file per nickname in the received-lists
// folder, each with a small JSON record of whose list it is. A list that cannot be read is moved
// aside into the damaged folder, so it is never reopened from the place where good lists lie.
// No state in memory: the file system is the only store, and every call may run on any thread.
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileList.h"
#include "QueueCore/DCFileListError.h"
#include "QueueCore/DCFileListLimits.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace ReceivedFileLists {

// Whose list a list file is, and the size and date the file had when the record was written.
struct Origin {
    QString nickname;
    QString address;
    qint64 bytes = 0;
    // Seconds since 2001-01-01 00:00:00 UTC, as the record stores it.
    double modified = 0;

    QByteArray toJson() const;
    static std::optional<Origin> fromJson(const QByteArray &json);
    friend bool operator==(const Origin &, const Origin &) = default;
};

inline QString damagedFolderName() { return QStringLiteral("Повреждённые списки"); }
inline QString sidecarSuffix() { return QStringLiteral(".source.json"); }
inline constexpr qint64 sidecarLimit = 4096;

// 256 MiB input, 1 GiB XML, 4,000,000 entries, depth 128, paths of 4096 and names of 1024 bytes.
inline DCFileListLimits limits() { return DCFileListLimits::standard(); }

// A file date as seconds since 2001, the record's date unit.
double secondsSince2001(const QDateTime &date);

// The received-lists folder ("Списки файлов" where it already exists, else "File Lists") in the
// application's data folder. Not created.
QString folder();
QString applicationFolder(const QString &dataFolder);
// The folders a received list may lie in, for the given received-lists folder.
QStringList cacheFolders(const QString &given);
// Creates the received-lists folder (a failure is ignored) and returns it.
QString openFolder();

QString fileName(const QString &nickname);

// Writes a list (atomically) and, with a source, its origin record; returns the list's path, or
// nothing when the list could not be written.
std::optional<QString> keep(const QByteArray &data, const QString &nickname, const QString &folder,
                            const RemoteFileListSource *source);

// Decodes a received list under the limits and keeps it in `folder`, or in the damaged folder
// inside it when it does not decode (or, with requireCompleteRoot, is only part of the share).
Result<DCFileList, DCFileListError> decodeAndKeep(const QByteArray &data, const RemoteFileListSource &source,
                                                  const QString &folder, bool requireCompleteRoot,
                                                  std::stop_token stop = {});

// Whether the list is a whole share: it starts at the share's root and no folder lacks its content.
bool isComplete(const DCFileList &list);

// Whose list the file at `list` is, when that can be told; `folder` is the received-lists folder.
std::optional<Origin> origin(const QString &list, const QString &folder);

// The first of the folders a received list may lie in (for `folder`) that holds a list of exactly
// this user from exactly this hub, unchanged since it was kept and readable within the limits;
// however old it is. A list kept by nickname alone answers only a source known by nickname alone.
std::optional<DCFileList> kept(const RemoteFileListSource &source, const QString &folder);
}
