#pragma once
// What is downloaded and from whom: the source, the file's path and name in that user's share,
// its size and its TTH root.
#include "BrindleApp/downloads/SingleDownloadError.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QString>

struct SingleDownloadSelection {
    static constexpr qsizetype remotePathBytes = 4096;
    static constexpr qsizetype remoteNameBytes = 1024;

    RemoteFileListSource source;
    QString remotePath;
    QString remoteName;
    qint64 size = 0;
    TigerTreeRoot tth = TigerTreeRoot::placeholder();

    // A selection from outside data, checked in a fixed order: TTH, size, the policy's maximum,
    // the name, the path. The first failing rule is reported.
    static Result<SingleDownloadSelection, SingleDownloadError> make(RemoteFileListSource source, QString remotePath,
                                                                     QString remoteName, qint64 size,
                                                                     const QString &tth,
                                                                     const SingleDownloadPolicy &policy = {});
    // The same file (name, size, root) as another source offers it at another path.
    Result<SingleDownloadSelection, SingleDownloadError> switching(RemoteFileListSource to,
                                                                   QString remotePath) const;

    static Result<TigerTreeRoot, SingleDownloadError> validatedRoot(const QString &text);
    // U+0000-U+001F, U+007F-U+009F, U+2028, U+2029.
    static bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

    friend bool operator==(const SingleDownloadSelection &, const SingleDownloadSelection &) = default;
};

inline size_t qHash(const SingleDownloadSelection &s, size_t seed = 0)
{
    return qHashMulti(seed, s.source, s.remotePath, s.remoteName, s.size, s.tth);
}
