#pragma once
// Where a finished download goes: a folder (a normalized absolute path, shared through
// FolderPool) and a local file name that passed `validateFileName`.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QString>

struct SingleDownloadDestination {
    QString directory;
    QString fileName;

    // The finished file's path: the folder with the name appended as its last component.
    QString path() const;

    // A local name made from a remote one; never fails.
    static QString proposedFileName(const QString &remote, const SingleDownloadPolicy &policy = {});
    static Result<Unit, SingleDownloadError> validateFileName(const QString &name,
                                                              const SingleDownloadPolicy &policy = {});

    friend bool operator==(const SingleDownloadDestination &, const SingleDownloadDestination &) = default;
};

inline size_t qHash(const SingleDownloadDestination &d, size_t seed = 0)
{
    return qHashMulti(seed, d.directory, d.fileName);
}
