#include "BrindleApp/platform/SQLiteWriteError.h"

#include "AppLocalization/L10n.h"

#include <QByteArray>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace sqlitefiles {

namespace {
// Whether `path` can be written: 0, or the errno access() answers. A path that is not there
// tells nothing.
int writeRefusal(const QByteArray &path)
{
    if (path.isEmpty() || ::access(path.constData(), F_OK) != 0)
        return 0;
    if (::access(path.constData(), W_OK) == 0)
        return 0;
    return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
}

// Why the files of `db` cannot be written, or 0: its journal, the database itself, its folder.
int refusalAtFiles(sqlite3 *db)
{
    const char *name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return 0;
    const QByteArray file(name);
    const QByteArray folder = file.left(std::max<qsizetype>(file.lastIndexOf('/'), 1));
    for (const QByteArray &path : {file + "-journal", file, folder})
        if (const int refused = writeRefusal(path))
            return refused;
    return 0;
}
} // namespace

int writeError(sqlite3 *db)
{
    const int system = sqlite3_system_errno(db);
    const int primary = sqlite3_errcode(db) & 0xff;
    if (system == EBADF || (system <= 0 && primary == SQLITE_READONLY)) {
        if (const int refused = refusalAtFiles(db))
            return refused;
    }
    if (system > 0)
        return system;
    switch (primary) {
    case SQLITE_FULL: return ENOSPC;
    case SQLITE_READONLY: return EROFS;
    case SQLITE_IOERR: return EIO;
    default: return 0;
    }
}

QString profileWriteReason(int error)
{
    const QString system = QString::fromLocal8Bit(strerrordesc_np(error));
    switch (error) {
    case EROFS: return L10n::tr(ru("папка профиля только для чтения ({0})", system));
    case EACCES:
    case EPERM: return L10n::tr(ru("в папку профиля нельзя писать: нет прав ({0})", system));
    default: return system;
    }
}

} // namespace sqlitefiles
