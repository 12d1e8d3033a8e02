#pragma once
// The one writer of credential files (saved hub passwords, the private identity). The folder is
// kept at 0700 and the file at 0600; the bytes never sit in a file with looser modes, not even
// for a moment, and a file or folder that belongs to another user is never written.
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

class LocalCredentialFile {
public:
    static constexpr qint64 maximumBytes = 1048576;

    // Errors are user texts (the system's own description where there is one).
    static Result<Unit, QString> write(const QByteArray &data, const QString &path);
    // The whole file, or nothing when it does not exist; refuses a file or folder of another
    // user, something that is not a regular file, and a file over `maximumBytes`.
    static Result<std::optional<QByteArray>, QString> read(const QString &path);
    // Removes the temporary copies that writes cut short by a crash or a kill left beside the
    // file: they hold the secrets in clear. Only in a folder of this user; the owner of the file
    // calls it when it starts, before any write of its own. Returns how many were removed.
    static int removeLeftovers(const QString &path);
};
