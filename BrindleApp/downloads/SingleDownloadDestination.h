#pragma once
// Where a finished download goes: a folder (a normalized absolute path, shared through
// FolderPool) and a local file name that passed `validateFileName`.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QString>
#include <QUuid>

struct SingleDownloadDestination {
    QString directory;
    QString fileName;

    // The finished file's path: the folder with the name appended as its last component.
    QString path() const;

    // A local name made from a remote one; never fails.
    static QString proposedFileName(const QString &remote, const SingleDownloadPolicy &policy = {});
    static Result<Unit, SingleDownloadError> validateFileName(const QString &name,
                                                              const SingleDownloadPolicy &policy = {});

    // Where partial files live (SingleDownloadPartialPlace.cpp). The downloads root is
    // "Downloads/DC++" in the home folder, fixed on first use.
    static const QString &downloadsRoot();
    // Drops whole characters (a surrogate pair, a letter with its marks) from the end until the
    // UTF-8 form fits in `bytes`.
    static QString cutToUtf8Bytes(QString text, qsizetype bytes);
    // The file name, ".", the job id in lower case and the partial suffix, cut to 255 bytes.
    QString partialFileName(const QUuid &jobID, const SingleDownloadPolicy &policy = {}) const;
    // In "Incomplete" under the root when the destination lies in the root, else beside the file.
    QString partialPath(const QUuid &jobID, const SingleDownloadPolicy &policy, const QString &root) const;
    QString partialPath(const QUuid &jobID, const SingleDownloadPolicy &policy = {}) const
    {
        return partialPath(jobID, policy, downloadsRoot());
    }
    QString legacyPartialPath(const QUuid &jobID, const SingleDownloadPolicy &policy = {}) const;

    friend bool operator==(const SingleDownloadDestination &, const SingleDownloadDestination &) = default;
};

inline size_t qHash(const SingleDownloadDestination &d, size_t seed = 0)
{
    return qHashMulti(seed, d.directory, d.fileName);
}
