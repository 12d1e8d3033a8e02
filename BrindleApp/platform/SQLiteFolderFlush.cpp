#include "BrindleApp/platform/SQLiteFolderFlush.h"

#include "BrindleApp/platform/LinuxFiles.h"

#include <QString>

#include <sqlite3.h>

#include <mutex>

namespace sqlitefiles {
namespace {

// The "unix" layer everything is handed to.
sqlite3_vfs *unixLayer = nullptr;
sqlite3_vfs checkedLayer;

// One open file: ours in front, the unix layer's own right behind it (the layer's szOsFile
// makes room for both).
struct CheckedFile {
    sqlite3_file file;         // pMethods: checkedMethods
    sqlite3_file *real;        // the unix layer's file, just after this one
    const char *name;          // SQLite keeps it valid until the file is closed
    bool folderPending;        // its name is not durable until its folder is flushed
};
// The unix layer's file starts right after ours and needs the alignment SQLite's allocations give.
static_assert(sizeof(CheckedFile) % 8 == 0);

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<CheckedFile *>(file)->real;
}

QString folderOf(const char *name)
{
    const QString path = QString::fromUtf8(name);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// SQLITE_OK when the folder holding `name` is flushed, else SQLITE_IOERR_DIR_FSYNC (an I/O
// error, as our databases' openers and writers already take one: the disk failed).
int flushFolderOf(const char *name)
{
    return linuxfiles::flushFolder(folderOf(name)) == 0 ? SQLITE_OK : SQLITE_IOERR_DIR_FSYNC;
}

int checkedClose(sqlite3_file *file)
{
    return real(file)->pMethods->xClose(real(file));
}
int checkedRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), data, amount, offset);
}
int checkedWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int checkedTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return real(file)->pMethods->xTruncate(real(file), size);
}
// A new file is synced together with its folder: until that flush has worked, the sync (and
// with it the commit resting on it) fails, and the next sync tries the folder again.
int checkedSync(sqlite3_file *file, int flags)
{
    auto *f = reinterpret_cast<CheckedFile *>(file);
    const int rc = f->real->pMethods->xSync(f->real, flags);
    if (rc != SQLITE_OK || !f->folderPending)
        return rc;
    if (const int flushed = flushFolderOf(f->name); flushed != SQLITE_OK)
        return flushed;
    f->folderPending = false;
    return SQLITE_OK;
}
int checkedFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}
int checkedLock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xLock(real(file), level);
}
int checkedUnlock(sqlite3_file *file, int level)
{
    return real(file)->pMethods->xUnlock(real(file), level);
}
int checkedCheckReservedLock(sqlite3_file *file, int *out)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int checkedFileControl(sqlite3_file *file, int op, void *arg)
{
    return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int checkedSectorSize(sqlite3_file *file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}
int checkedDeviceCharacteristics(sqlite3_file *file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int checkedShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    return m->iVersion >= 2 && m->xShmMap ? m->xShmMap(real(file), region, size, extend, out) : SQLITE_IOERR_SHMMAP;
}
int checkedShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    return m->iVersion >= 2 && m->xShmLock ? m->xShmLock(real(file), offset, n, flags) : SQLITE_IOERR_SHMLOCK;
}
void checkedShmBarrier(sqlite3_file *file)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    if (m->iVersion >= 2 && m->xShmBarrier)
        m->xShmBarrier(real(file));
}
int checkedShmUnmap(sqlite3_file *file, int deleteFlag)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    return m->iVersion >= 2 && m->xShmUnmap ? m->xShmUnmap(real(file), deleteFlag) : SQLITE_OK;
}
int checkedFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    if (m->iVersion >= 3 && m->xFetch)
        return m->xFetch(real(file), offset, amount, out);
    *out = nullptr;
    return SQLITE_OK;
}
int checkedUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    const sqlite3_io_methods *m = real(file)->pMethods;
    return m->iVersion >= 3 && m->xUnfetch ? m->xUnfetch(real(file), offset, page) : SQLITE_OK;
}

const sqlite3_io_methods checkedMethods = {
    3,
    checkedClose,
    checkedRead,
    checkedWrite,
    checkedTruncate,
    checkedSync,
    checkedFileSize,
    checkedLock,
    checkedUnlock,
    checkedCheckReservedLock,
    checkedFileControl,
    checkedSectorSize,
    checkedDeviceCharacteristics,
    checkedShmMap,
    checkedShmLock,
    checkedShmBarrier,
    checkedShmUnmap,
    checkedFetch,
    checkedUnfetch,
};

int checkedOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *f = reinterpret_cast<CheckedFile *>(file);
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->name = name;
    f->folderPending = false;
    // A journal or log SQLite may make here: the files SQLite itself flushes the folder for.
    // That flush also makes the name of a database made just before durable (its folder is the
    // same), and it comes before the commit's first write to the database.
    const bool pending =
        name && (flags & SQLITE_OPEN_CREATE) && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
    const int rc = unixLayer->xOpen(unixLayer, name, f->real, flags, outFlags);
    // SQLite closes a file whose open failed only when its methods are set.
    f->file.pMethods = f->real->pMethods ? &checkedMethods : nullptr;
    f->folderPending = rc == SQLITE_OK && pending;
    return rc;
}

// A journal's deletion is the commit point of journal mode DELETE (and ends a hot journal's
// rollback): it holds only once the folder is flushed, whatever the caller asked.
int checkedDelete(sqlite3_vfs *, const char *name, int)
{
    if (const int rc = unixLayer->xDelete(unixLayer, name, 0); rc != SQLITE_OK)
        return rc;
    return flushFolderOf(name);
}

// The unix layer's own folder flush, taken out: it passes a failure over, and on Linux a failed
// flush reports its error once, so a second flush of ours behind it could answer success for the
// names the first one lost. The unix layer opens a folder only to flush it; it goes on, as it does
// for a folder it may not read, when that open fails.
int noFolderToFlush(const char *, int *fd)
{
    *fd = -1;
    return SQLITE_CANTOPEN;
}

} // namespace

void useCheckedFolderFlushes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK)
            return;
        unixLayer = sqlite3_vfs_find("unix");
        if (!unixLayer)
            return;
        if (unixLayer->iVersion >= 3 && unixLayer->xSetSystemCall)
            (void)unixLayer->xSetSystemCall(unixLayer, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(&noFolderToFlush));
        checkedLayer = *unixLayer;
        checkedLayer.pNext = nullptr;
        checkedLayer.zName = "unix-checked-folders";
        checkedLayer.szOsFile = int(sizeof(CheckedFile)) + unixLayer->szOsFile;
        checkedLayer.xOpen = checkedOpen;
        checkedLayer.xDelete = checkedDelete;
        (void)sqlite3_vfs_register(&checkedLayer, 1);
    });
}

} // namespace sqlitefiles
