/*
 * Keeps a download queue in an SQLite file and hands out one shared connection per path.
 * connection() reuses or opens a file, and open() refuses foreign or incompatible files before
 * prepareOpened() creates the tables. Entries refer to folders and people by number, so the cached
 * name maps must match the tables: folderID() and personID() fill them while writing, and a failed
 * transaction() empties them. Reading depends on the same maps, and readEntries() does not load
 * them, so loadNames() has to succeed first. replaceAll(), write() and settleRemovals() each run
 * as one transaction, so their changes land together or not at all.
 */
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/platform/DiskSteps.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/SQLiteFolderFlush.h"
#include "BrindleApp/platform/SQLiteWriteError.h"

#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/queue/DownloadQueueEntry.h"

#include <cerrno>
#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <map>
#include <sys/stat.h>

namespace {

using Entry = DownloadQueueJournal::Entry;
using StateKind = DownloadQueueJournal::StateKind;
using Error = SingleDownloadJournalError;
template <typename T>
using Outcome = DownloadQueueDatabase::Outcome<T>;

// SQLite packs detail into the higher bits of an extended result code, and the low byte is the
// primary code. For example 267 (SQLITE_CORRUPT_VTAB) & 0xff gives 11, which is SQLITE_CORRUPT.
bool isCorruption(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Damage is reported as corrupt whether it shows up while writing or reading; the two helpers
// differ only in the error given for everything else.
template <typename T = Unit>
Outcome<T> writeError(int code)
{
    return Outcome<T>::failure(isCorruption(code) ? Error::corrupt : Error::writeFailed);
}

template <typename T = Unit>
Outcome<T> readError(int code)
{
    return Outcome<T>::failure(isCorruption(code) ? Error::corrupt : Error::unreadable);
}

// Finalizes a statement when it leaves scope, on every path.
struct Finalizer {
    sqlite3_stmt *statement = nullptr;
    // Finalizing a null statement does nothing. Copying a Finalizer would finalize the same
    // statement twice, so each one stays in the scope that made it.
    ~Finalizer() { sqlite3_finalize(statement); }
};

// Appends the lowest bytes of v, least significant first, so stored blobs do not depend on the
// machine's byte order. For example v = 0x0102 with bytes = 2 appends 02 01, and getLE() turns
// that back into 0x0102.
void putLE(QByteArray &out, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

quint64 getLE(const char *p, int bytes)
{
    quint64 v = 0;
    // The cast to quint8 comes first because char may be signed: a byte such as 0x80 would
    // otherwise widen to a negative number and set all the higher bits of the result.
    for (int i = 0; i < bytes; ++i)
        v |= quint64(quint8(p[i])) << (8 * i);
    return v;
}

// The result is a copy, so it outlives the next step of the statement. SQL NULL gives a null
// string; callers that must tell NULL from an empty text check the column type themselves.
QString columnText(sqlite3_stmt *s, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return text ? QString::fromUtf8(text) : QString();
}

// Returns a view into SQLite's own memory, valid only until the statement is stepped, reset or
// finalized. NULL and a zero-length blob both come back as an empty view.
QByteArrayView columnBlob(sqlite3_stmt *s, int column)
{
    const void *data = sqlite3_column_blob(s, column);
    return data ? QByteArrayView(static_cast<const char *>(data), sqlite3_column_bytes(s, column)) : QByteArrayView();
}

int bindText(sqlite3_stmt *s, int index, const QString &text)
{
    // NUL-terminated: a text stops at its first NUL character, as the stored format has it.
    const QByteArray bytes = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, which is needed because
    // bytes is gone when this function returns.
    return sqlite3_bind_text(s, index, bytes.constData(), -1, SQLITE_TRANSIENT);
}

int bindBytes(sqlite3_stmt *s, int index, const QByteArray &bytes)
{
    // An empty array is bound as a zero-length blob and not as NULL, since the sources column is
    // NOT NULL and an entry may have no sources.
    if (bytes.isEmpty())
        return sqlite3_bind_zeroblob(s, index, 0);
    // The length parameter is an int. The largest size let through is 2147483647; one byte more
    // would turn negative in the cast below.
    if (bytes.size() >= (qsizetype(1) << 31))
        return SQLITE_TOOBIG;
    return sqlite3_bind_blob(s, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

QByteArray uuidBytes(const QUuid &id) { return id.toRfc4122(); }

// The NUL between the two parts keeps pairs apart that would otherwise join to the same text: hub
// "ab" with nick "c" and hub "a" with nick "bc" get different keys.
QString personKey(const QString &hub, const QString &nickname) { return hub + QChar(u'\0') + nickname; }

} // namespace

// Runs on every open, which is why each statement says IF NOT EXISTS. Folder paths and people are
// stored once and referred to by number: entries.folder holds a folders id, and the sources blob
// holds people ids. No foreign key guards these links, so the code itself must keep them valid.
const char *const DownloadQueueDatabase::schemaScript =
    "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);\n"
    "CREATE TABLE IF NOT EXISTS people(id INTEGER PRIMARY KEY, hub TEXT NOT NULL, nick TEXT NOT NULL, UNIQUE(hub, nick));\n"
    "CREATE TABLE IF NOT EXISTS entries(\n"
    "    id BLOB PRIMARY KEY,\n"
    "    ord INTEGER NOT NULL,\n"
    "    state INTEGER NOT NULL,\n"
    "    failure TEXT,\n"
    "    priority INTEGER NOT NULL,\n"
    "    held INTEGER NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    tth TEXT NOT NULL,\n"
    "    folder INTEGER NOT NULL,\n"
    "    file_name TEXT NOT NULL,\n"
    "    remote_name TEXT,\n"
    "    remote_path TEXT,\n"
    "    layout INTEGER NOT NULL,\n"
    "    done BLOB,\n"
    "    partial_device INTEGER NOT NULL,\n"
    "    partial_inode INTEGER NOT NULL,\n"
    "    updated REAL NOT NULL,\n"
    "    elapsed REAL,\n"
    "    sources BLOB NOT NULL\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS entries_order ON entries(ord);\n"
    // Removals written but not yet finished on disk (see DownloadQueueJournal::Removal). A file
    // of this version without the table gains it empty; an earlier build reading the file leaves
    // it alone.
    "CREATE TABLE IF NOT EXISTS removals(\n"
    "    id BLOB PRIMARY KEY,\n"
    "    partial_path TEXT NOT NULL,\n"
    "    destination TEXT NOT NULL,\n"
    "    partial_device INTEGER NOT NULL,\n"
    "    partial_inode INTEGER NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    keep INTEGER NOT NULL\n"
    ") WITHOUT ROWID;";

// The order of the 19 columns is a contract with insert(), which binds them by position from 1. OR
// REPLACE means that storing an entry whose id already exists overwrites the old row.
const char *const DownloadQueueDatabase::insertStatement =
    "INSERT OR REPLACE INTO entries(id, ord, state, failure, priority, held, size, tth, folder, file_name,\n"
    "    remote_name, remote_path, layout, done, partial_device, partial_inode, updated, elapsed, sources)\n"
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Lists the columns in the same order as the insert, but result columns count from 0: folder is
// parameter 9 in insert() and column 8 in entry(). A new column has to be added to both statements
// and both methods at the same position.
const char *const DownloadQueueDatabase::selectStatement =
    "SELECT id, ord, state, failure, priority, held, size, tth, folder, file_name, remote_name, remote_path,\n"
    "    layout, done, partial_device, partial_inode, updated, elapsed, sources\n"
    "FROM entries ORDER BY ord";

namespace {
// Holds a shared reference to each open connection, so a connection stays open between uses until
// forget() or a changed file drops it. The key is the path text exactly as given.
std::map<QString, std::shared_ptr<DownloadQueueDatabase>> &registry()
{
    static std::map<QString, std::shared_ptr<DownloadQueueDatabase>> r;
    return r;
}
} // namespace

// forget() takes this lock itself, but connection() does not, although both change the registry; a
// caller of connection() has to hold it. The mutex is not recursive, so forget() must not be
// called while holding it.
std::mutex &DownloadQueueDatabase::registryLock()
{
    static std::mutex lock;
    return lock;
}

// The handle can be set even when opening failed, because sqlite3_open_v2 usually returns one
// along with its error, and that one needs closing too. The v2 close waits for statements still
// open and does not refuse because of them.
DownloadQueueDatabase::~DownloadQueueDatabase()
{
    if (m_handle)
        sqlite3_close_v2(m_handle);
}

// Drops only the registry's reference. Whoever still holds the shared pointer keeps the old
// connection open, while the next connection() call opens the path afresh.
void DownloadQueueDatabase::forget(const QString &path)
{
    std::lock_guard lock(registryLock());
    registry().erase(path);
}

// The flag busy is written only when preparing the opened file fails, so the caller has to set it
// to false beforehand.
Outcome<std::shared_ptr<DownloadQueueDatabase>> DownloadQueueDatabase::connection(const QString &path, bool create,
                                                                                   bool &busy)
{
    auto &r = registry();
    if (auto known = r.find(path); known != r.end()) {
        // A cached connection is reused only while the path still leads to the file it opened,
        // compared by device and inode. If the file was moved away or replaced, the old handle
        // would go on writing to the former file, so it is dropped and the path opened again.
        struct stat st {};
        if (::stat(path.toUtf8().constData(), &st) == 0 && qint64(st.st_dev) == known->second->m_device &&
            quint64(st.st_ino) == known->second->m_inode)
            return known->second;
        r.erase(known);
    }
    auto opened = open(path, create, busy);
    // A success holding a null pointer means that there is no file and none was to be made. It is
    // not cached, so a later call looks again.
    if (opened && *opened)
        r[path] = *opened;
    return opened;
}

// There are three outcomes: a connection, a failure, or a success holding null when create is
// false and nothing exists at the path.
Outcome<std::shared_ptr<DownloadQueueDatabase>> DownloadQueueDatabase::open(const QString &path, bool create, bool &busy)
{
    using R = Outcome<std::shared_ptr<DownloadQueueDatabase>>;
    const QByteArray name = path.toUtf8();
    struct stat st {};
    if (!create && ::lstat(name.constData(), &st) != 0)
        return R(nullptr);
    // SQLite removes the log files beside a file that is not a database when it opens it; such a
    // file is refused before SQLite sees it, so it can be set aside with its logs intact.
    if (QFile existing(path); existing.open(QIODevice::ReadOnly)) {
        // An empty file passes, because SQLite treats it as a new database. A file with fewer than
        // 16 bytes differs from the header and is refused as corrupt. If the file cannot be opened
        // here, the check is skipped and SQLite reports the problem below.
        const QByteArray header = existing.read(16);
        if (!header.isEmpty() && header != QByteArrayView("SQLite format 3\0", 16))
            return R::failure(Error::corrupt);
    }
    sqlitefiles::useCheckedFolderFlushes();
    // The object owns the handle before SQLite fills it in, so every early return below closes it
    // through the destructor.
    std::shared_ptr<DownloadQueueDatabase> db(new DownloadQueueDatabase(path));
    // NOMUTEX turns off SQLite's own locking of the connection, so one connection must not be used
    // by two threads at the same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (const int rc = sqlite3_open_v2(name.constData(), &db->m_handle, flags, nullptr); rc != SQLITE_OK)
        return R::failure(isCorruption(rc) ? Error::corrupt : Error::unreadable);
    sqlite3_busy_timeout(db->m_handle, busyMilliseconds);
    if (auto prepared = db->prepareOpened(); !prepared) {
        // The code is read at once, because later calls on the same handle replace it. A busy or
        // locked file is flagged separately, so the caller can tell a file in use from one that
        // failed for another reason.
        const int primary = sqlite3_errcode(db->m_handle) & 0xff;
        busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
        JournalFailure failure = prepared.error();
        if (failure.error == SingleDownloadJournalError::writeFailed)
            failure.systemError = db->systemError();
        return R::failure(failure);
    }
    // SQLite flushes the folder when it makes the file or its journal, but carries on when that
    // flush fails: the queue's file, and every row in it, could then go with a power cut.
    if (create) {
        if (const int error = linuxfiles::flushFolder(QFileInfo(path).absolutePath())) {
            JournalFailure failure(SingleDownloadJournalError::writeFailed);
            failure.systemError = error;
            return R::failure(failure);
        }
    }
    // Looked up after opening, since the file may only just have been created. connection()
    // compares these two values to decide on reuse.
    if (::stat(name.constData(), &st) == 0) {
        db->m_device = qint64(st.st_dev);
        db->m_inode = quint64(st.st_ino);
    }
    return R(std::move(db));
}

Outcome<Unit> DownloadQueueDatabase::prepareOpened()
{
    using R = Outcome<Unit>;
    // The version is read before anything else touches the file: a file of another version is
    // refused exactly as it was found (switching it to write-ahead logging would rewrite its
    // header). A file without a meta table has no version yet.
    auto hasMeta = scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (!hasMeta)
        return R::failure(hasMeta.error());
    Outcome<std::optional<qint64>> version = std::optional<qint64>();
    // No meta table, or one without a version row, leaves version empty, and the file is then
    // treated as new. Version 4 is accepted and brought up to schemaVersion below; any other
    // number is refused before a write.
    if (hasMeta->value_or(0) > 0) {
        version = scalar("SELECT value FROM meta WHERE key = 'version'");
        if (!version)
            return R::failure(version.error());
        if (*version && **version != 4 && **version != schemaVersion)
            return R::failure(JournalFailure::incompatible(**version));
    }
    // A rollback journal, not a write-ahead log: the log's index is a memory-mapped file, and a
    // full disk under it ends the process with SIGBUS instead of failing the write. A file left
    // in WAL by an older version is switched here; when the switch cannot be made now (its log
    // cannot be folded in on a full disk) the file is used as it is and switched at a later open.
    // Synchronous FULL: every commit is on the disk before the file step that rests on it (a
    // partial unlinked after its removal's mark, partials renamed after a move's rows).
    (void)execute("PRAGMA journal_mode=TRUNCATE");
    for (const char *sql : {"PRAGMA synchronous=FULL",
                            "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID"})
        if (auto done = execute(sql); !done)
            return done;
    if (auto done = execute(schemaScript); !done)
        return done;
    // The version is written last, once the tables exist. These statements do not share a
    // transaction, so an open that breaks off earlier leaves the old version or none, and the next
    // open simply repeats the steps.
    if (!*version || **version == 4) {
        auto statement = prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
        if (!statement)
            return R::failure(statement.error());
        Finalizer f{*statement};
        sqlite3_bind_text(f.statement, 1, "version", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(f.statement, 2, schemaVersion);
        if (auto done = step(f.statement); !done)
            return done;
    }
    return Unit{};
}

// SQLite can open a file read-only although write access was asked for, for example when its
// permissions forbid writing; this shows what was really granted.
bool DownloadQueueDatabase::readOnly() const { return sqlite3_db_readonly(m_handle, "main") == 1; }

int DownloadQueueDatabase::systemError() const { return sqlitefiles::writeError(m_handle); }

Outcome<Unit> DownloadQueueDatabase::execute(const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_handle, sql, nullptr, nullptr, &message);
    sqlite3_free(message); // never shown: the error case carries the meaning
    if (rc != SQLITE_OK)
        return writeError(rc);
    return Unit{};
}

// The caller owns the returned statement and hands it to a Finalizer straight away.
Outcome<sqlite3_stmt *> DownloadQueueDatabase::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (const int rc = sqlite3_prepare_v2(m_handle, sql, -1, &statement, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return writeError<sqlite3_stmt *>(rc);
    }
    return statement;
}

// Advances the statement once, which completes an INSERT or DELETE. It must be reset before it
// runs again with new values.
Outcome<Unit> DownloadQueueDatabase::step(sqlite3_stmt *statement)
{
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return writeError(rc);
    return Unit{};
}

// Reads the first column of the first row. No row and a NULL value both give an empty optional, so
// a missing setting is not an error; a failed step is.
Outcome<std::optional<qint64>> DownloadQueueDatabase::scalar(const char *sql)
{
    using R = Outcome<std::optional<qint64>>;
    auto statement = prepare(sql);
    if (!statement)
        return R::failure(statement.error());
    Finalizer f{*statement};
    const int rc = sqlite3_step(f.statement);
    if (rc == SQLITE_ROW)
        return sqlite3_column_type(f.statement, 0) == SQLITE_NULL ? R(std::nullopt)
                                                                   : R(sqlite3_column_int64(f.statement, 0));
    if (rc == SQLITE_DONE)
        return R(std::nullopt);
    return readError<std::optional<qint64>>(rc);
}

// The four maps and the flag change together. Clearing the flag is what makes the next loadNames()
// read the tables again.
void DownloadQueueDatabase::forgetNames()
{
    m_folderIDs.clear();
    m_folderPaths.clear();
    m_personIDs.clear();
    m_people.clear();
    m_namesLoaded = false;
}

// Reads both name tables once and does nothing after that until forgetNames() runs. On a failure
// the maps are emptied again, so a half-filled set is not taken for a loaded one.
Outcome<Unit> DownloadQueueDatabase::loadNames()
{
    if (m_namesLoaded)
        return Unit{};
    m_namesLoaded = true;
    auto folders = prepare("SELECT id, path FROM folders");
    if (!folders) {
        forgetNames();
        return Outcome<Unit>::failure(folders.error());
    }
    {
        Finalizer f{*folders};
        while (sqlite3_step(f.statement) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(f.statement, 0);
            const QString path = columnText(f.statement, 1);
            m_folderIDs.insert(path, id);
            m_folderPaths.insert(id, path);
        }
    }
    auto people = prepare("SELECT id, hub, nick FROM people");
    if (!people) {
        forgetNames();
        return Outcome<Unit>::failure(people.error());
    }
    Finalizer f{*people};
    while (sqlite3_step(f.statement) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(f.statement, 0);
        const QString hub = TextPool::hubs().shared(columnText(f.statement, 1));
        const QString nick = TextPool::names().shared(columnText(f.statement, 2));
        m_personIDs.insert(personKey(hub, nick), id);
        m_people.insert(id, {hub, nick});
    }
    return Unit{};
}

// Returns the known id or adds a row. The maps are loaded first because folders.path is UNIQUE:
// inserting a path that is stored but not yet cached would fail. Called within transaction(), so
// that a rollback also discards the id cached here.
Outcome<qint64> DownloadQueueDatabase::folderID(const QString &path)
{
    if (auto loaded = loadNames(); !loaded)
        return Outcome<qint64>::failure(loaded.error());
    if (auto known = m_folderIDs.constFind(path); known != m_folderIDs.constEnd())
        return *known;
    auto statement = prepare("INSERT INTO folders(path) VALUES(?)");
    if (!statement)
        return Outcome<qint64>::failure(statement.error());
    Finalizer f{*statement};
    bindText(f.statement, 1, path);
    if (auto done = step(f.statement); !done)
        return Outcome<qint64>::failure(done.error());
    // folders.id is an INTEGER PRIMARY KEY and thus the rowid itself. It has to be read before
    // another insert on this connection changes it.
    const qint64 id = sqlite3_last_insert_rowid(m_handle);
    m_folderIDs.insert(path, id);
    m_folderPaths.insert(id, path);
    return id;
}

// Works like folderID(), but for a hub and nickname pair.
Outcome<qint64> DownloadQueueDatabase::personID(const QString &hub, const QString &nickname)
{
    if (auto loaded = loadNames(); !loaded)
        return Outcome<qint64>::failure(loaded.error());
    const QString key = personKey(hub, nickname);
    if (auto known = m_personIDs.constFind(key); known != m_personIDs.constEnd())
        return *known;
    auto statement = prepare("INSERT INTO people(hub, nick) VALUES(?, ?)");
    if (!statement)
        return Outcome<qint64>::failure(statement.error());
    Finalizer f{*statement};
    bindText(f.statement, 1, hub);
    bindText(f.statement, 2, nickname);
    if (auto done = step(f.statement); !done)
        return Outcome<qint64>::failure(done.error());
    const qint64 id = sqlite3_last_insert_rowid(m_handle);
    // The sources blob keeps 32 bits of a person id; a larger id would name someone else when
    // read back, so the write is refused instead (and rolled back with its transaction).
    if (id < 0 || id > qint64(0xffffffff))
        return Outcome<qint64>::failure(Error::writeFailed);
    // Cached only after the range check, so a refused id is never handed out by a later lookup.
    m_personIDs.insert(key, id);
    m_people.insert(id, {hub, nickname});
    return id;
}

// Each source becomes a 4-byte person id, a 4-byte path length and the path in UTF-8. Person 7
// with path "/a" gives 07 00 00 00, 02 00 00 00, 2F 61: ten bytes. Sources beyond sourceLimit are
// not stored. New people are inserted on the way, so this belongs inside a transaction.
Outcome<QByteArray> DownloadQueueDatabase::packed(const std::vector<DownloadSource> &sources)
{
    QByteArray out;
    const size_t count = std::min<size_t>(sources.size(), size_t(DownloadQueueEntry::sourceLimit));
    for (size_t i = 0; i < count; ++i) {
        auto id = personID(sources[i].hubAddress, sources[i].nickname);
        if (!id)
            return Outcome<QByteArray>::failure(id.error());
        const QByteArray path = sources[i].remotePath.toUtf8();
        putLE(out, quint64(*id) & 0xffffffffu, 4);
        putLE(out, quint64(path.size()), 4);
        out += path;
    }
    return out;
}

// Writes 16 bytes per range: lower, then upper, 8 bytes each. An upper bound of 65536 is stored as
// 00 00 01 00 00 00 00 00.
QByteArray DownloadQueueDatabase::packed(const ByteRanges &ranges)
{
    QByteArray out;
    out.reserve(qsizetype(ranges.ranges().size()) * 16);
    for (const auto &r : ranges.ranges()) {
        putLE(out, quint64(r.lower), 8);
        putLE(out, quint64(r.upper), 8);
    }
    return out;
}

// Reverses packed() for sources. A cut-off record or a person id missing from the map makes the
// whole blob invalid, while an empty blob is a valid empty list. With the ten bytes of person 7
// and "/a", at goes from 0 to 8 after the numbers and to 10 after the path, which ends the loop.
std::optional<std::vector<DownloadSource>> DownloadQueueDatabase::sources(QByteArrayView blob) const
{
    std::vector<DownloadSource> out;
    qsizetype at = 0;
    while (at < blob.size()) {
        if (blob.size() - at < 8)
            return std::nullopt;
        const auto person = m_people.constFind(qint64(getLE(blob.data() + at, 4)));
        if (person == m_people.constEnd())
            return std::nullopt;
        const quint64 length = getLE(blob.data() + at + 4, 4);
        at += 8;
        // Compares the length with the bytes that are left and does not add it to at first, so a
        // huge stored length cannot lead to a read past the end.
        if (quint64(blob.size() - at) < length)
            return std::nullopt;
        // The people map holds pooled texts already; copies share them.
        out.push_back({person->first, person->second, QString::fromUtf8(blob.data() + at, qsizetype(length))});
        at += qsizetype(length);
    }
    return out;
}

// Reverses packed() for ranges. NULL arrives as an empty view and gives no ranges, which matches
// insert() storing NULL for an empty set.
std::optional<ByteRanges> DownloadQueueDatabase::ranges(QByteArrayView blob)
{
    if (blob.size() % 16 != 0)
        return std::nullopt;
    std::vector<ByteRanges::Range> pairs;
    pairs.reserve(size_t(blob.size() / 16));
    for (qsizetype at = 0; at < blob.size(); at += 16) {
        const auto lower = qint64(getLE(blob.data() + at, 8)), upper = qint64(getLE(blob.data() + at + 8, 8));
        // A stored value above the signed 64-bit maximum turns negative in the cast and is
        // rejected here as well. One bad pair invalidates the whole blob.
        if (lower < 0 || lower >= upper)
            return std::nullopt;
        pairs.push_back({lower, upper});
    }
    return ByteRanges(pairs);
}

Outcome<Unit> DownloadQueueDatabase::insert(sqlite3_stmt *s, const Entry &e)
{
    // The folder and people ids are settled before the row is bound, because finding them may
    // insert rows of their own and may fail.
    auto folder = folderID(e.directory);
    if (!folder)
        return Outcome<Unit>::failure(folder.error());
    auto sourceBlob = packed(e.sources);
    if (!sourceBlob)
        return Outcome<Unit>::failure(sourceBlob.error());
    // One prepared statement serves many rows. A reset keeps the earlier bindings, so each
    // optional column below is bound to NULL explicitly; otherwise an entry without a failure text
    // would inherit that of the row before it.
    sqlite3_reset(s);
    sqlite3_bind_blob(s, 1, uuidBytes(e.jobID).constData(), 16, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, e.order);
    sqlite3_bind_int(s, 3, int(e.state));
    if (e.failure)
        bindText(s, 4, *e.failure);
    else
        sqlite3_bind_null(s, 4);
    sqlite3_bind_int64(s, 5, e.priority);
    sqlite3_bind_int(s, 6, e.held ? 1 : 0);
    sqlite3_bind_int64(s, 7, e.size);
    bindText(s, 8, e.tth);
    sqlite3_bind_int64(s, 9, *folder);
    bindText(s, 10, e.fileName);
    // Only a name and path that equal what reading derives are left out; the comparison is exact,
    // so a remote name spelled in another normal form comes back as the peer wrote it.
    if (e.remoteName == e.fileName)
        sqlite3_bind_null(s, 11);
    else
        bindText(s, 11, e.remoteName);
    // With remote name "a.iso", the path "/a.iso" is stored as NULL, while "/pub/a.iso" is stored
    // in full.
    if (e.remotePath == QLatin1Char('/') + e.remoteName)
        sqlite3_bind_null(s, 12);
    else
        bindText(s, 12, e.remotePath);
    sqlite3_bind_int(s, 13, int(e.layout));
    int rc = SQLITE_OK;
    if (e.done.isEmpty())
        sqlite3_bind_null(s, 14);
    else
        rc = bindBytes(s, 14, packed(e.done));
    if (rc != SQLITE_OK)
        return writeError(rc);
    sqlite3_bind_int64(s, 15, e.partial.device);
    // SQLite integers are signed, so an inode above the signed maximum is stored as a negative
    // number; the cast back in entry() restores the same 64 bits.
    sqlite3_bind_int64(s, 16, qint64(e.partial.inode));
    // Stored as seconds with a fraction: 1500 ms becomes 1.5, and entry() multiplies by 1000 and
    // rounds to get 1500 back.
    sqlite3_bind_double(s, 17, double(e.updatedAt.toMSecsSinceEpoch()) / 1000.0);
    if (e.elapsed)
        sqlite3_bind_double(s, 18, *e.elapsed);
    else
        sqlite3_bind_null(s, 18);
    if ((rc = bindBytes(s, 19, *sourceBlob)) != SQLITE_OK)
        return writeError(rc);
    return step(s);
}

// Builds an entry from the current row, or returns nothing when the row cannot be trusted: a
// malformed id, an unknown state, layout or folder, or a damaged blob. The folder and people maps
// must be loaded, or the lookups find nothing.
std::optional<Entry> DownloadQueueDatabase::entry(sqlite3_stmt *s) const
{
    // The unsigned cast lets one upper limit catch negative values too: -1 becomes 4294967295 and
    // fails the test. A new state or layout value needs the limits 4 and 1 raised, or its rows
    // will not be read.
    const auto state = quint32(sqlite3_column_int(s, 2));
    const auto layout = quint32(sqlite3_column_int(s, 12));
    const QByteArrayView id = columnBlob(s, 0);
    if (sqlite3_column_type(s, 0) != SQLITE_BLOB || id.size() != 16 || state > 4 || layout > 1)
        return std::nullopt;
    const auto folder = m_folderPaths.constFind(sqlite3_column_int64(s, 8));
    if (folder == m_folderPaths.constEnd())
        return std::nullopt;
    auto stored = sources(columnBlob(s, 18));
    auto done = ranges(columnBlob(s, 13));
    if (!stored || !done)
        return std::nullopt;
    Entry e;
    e.jobID = QUuid::fromRfc4122(id);
    e.fileName = columnText(s, 9);
    // The order matters: a NULL remote name falls back to the file name, and a NULL remote path is
    // then built from the remote name just set.
    e.remoteName = sqlite3_column_type(s, 10) == SQLITE_NULL ? e.fileName : columnText(s, 10);
    e.remotePath = sqlite3_column_type(s, 11) == SQLITE_NULL ? QLatin1Char('/') + e.remoteName : columnText(s, 11);
    e.size = sqlite3_column_int64(s, 6);
    e.tth = columnText(s, 7);
    e.directory = *folder;
    e.layout = PartialLayout(layout);
    e.state = StateKind(state);
    e.done = std::move(*done);
    e.sources = std::move(*stored);
    e.partial = {sqlite3_column_int64(s, 14), quint64(sqlite3_column_int64(s, 15))};
    // Clamped and not cut to 32 bits, so an oversized value keeps its direction: 3000000000
    // becomes 2147483647 instead of a negative priority.
    e.priority = int(std::clamp<qint64>(sqlite3_column_int64(s, 4), std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
    e.held = sqlite3_column_int64(s, 5) != 0;
    e.order = sqlite3_column_int64(s, 1);
    if (sqlite3_column_type(s, 3) != SQLITE_NULL)
        e.failure = columnText(s, 3);
    // Infinite values and those of 1e14 seconds or more become the epoch. Below that limit the
    // product with 1000 stays under 1e17, which fits the 64-bit result of llround.
    const double updated = sqlite3_column_double(s, 16);
    e.updatedAt = std::isfinite(updated) && std::abs(updated) < 1e14
                      ? QDateTime::fromMSecsSinceEpoch(qint64(std::llround(updated * 1000)), Qt::UTC)
                      : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    if (sqlite3_column_type(s, 17) != SQLITE_NULL)
        e.elapsed = sqlite3_column_double(s, 17);
    return e;
}

// Passes entries to row in queue order as they are read. A row that entry() rejects is skipped and
// does not end the read. When a step fails, the entries before it have already been passed on, so
// the caller has to check the result before relying on them.
Outcome<Unit> DownloadQueueDatabase::readEntries(const std::function<void(Entry &&)> &row)
{
    auto statement = prepare(selectStatement);
    if (!statement)
        return Outcome<Unit>::failure(statement.error());
    Finalizer f{*statement};
    for (;;) {
        const int rc = sqlite3_step(f.statement);
        if (rc == SQLITE_DONE)
            return Unit{};
        if (rc != SQLITE_ROW)
            return readError(rc);
        if (auto e = entry(f.statement))
            row(std::move(*e));
    }
}

// The counter shares the meta table with the version, under its own key. It is written in the same
// transaction as the entries, so the two cannot drift apart after a failure.
Outcome<Unit> DownloadQueueDatabase::storeNextOrder(qint64 nextOrder)
{
    auto statement = prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)");
    if (!statement)
        return Outcome<Unit>::failure(statement.error());
    Finalizer f{*statement};
    sqlite3_bind_text(f.statement, 1, "nextOrder", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(f.statement, 2, nextOrder);
    return step(f.statement);
}

Outcome<Unit> DownloadQueueDatabase::transaction(const std::function<Outcome<Unit>()> &steps, const char *stepName)
{
    // IMMEDIATE takes the write lock at the start, so a file in use by another writer is noticed
    // before any step has run. If BEGIN fails there is nothing to roll back. Transactions do not
    // nest: a BEGIN inside another one fails.
    if (auto begun = execute("BEGIN IMMEDIATE"); !begun)
        return begun;
    auto done = steps();
    if (done) {
        // Lives only around the COMMIT, so the name covers the commit and not the statements
        // before it.
        DiskStep step(stepName);
        done = execute("COMMIT");
    }
    if (!done) {
        // The system error is collected before ROLLBACK, which uses the same handle and could
        // replace it. An error that a step has already filled in is kept.
        if (done.error().error == SingleDownloadJournalError::writeFailed && !done.error().systemError) {
            JournalFailure failure = done.error();
            failure.systemError = systemError();
            done = Outcome<Unit>::failure(failure);
        }
        // The result is ignored because SQLite has already rolled back by itself after some
        // errors, and ROLLBACK then fails; done keeps the first error.
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        // Rows added for new folders or people went with the rollback; ids cached for them would
        // point later records at rows that do not exist.
        forgetNames();
    }
    return done;
}

Outcome<Unit> DownloadQueueDatabase::replaceAll(const DownloadQueueJournal::Document &document)
{
    // Only the entries table is emptied: pending removals, folders and people stay. The statement
    // is finalized when the lambda returns, before transaction() commits or rolls back.
    return transaction([&]() -> Outcome<Unit> {
        if (auto cleared = execute("DELETE FROM entries"); !cleared)
            return cleared;
        auto statement = prepare(insertStatement);
        if (!statement)
            return Outcome<Unit>::failure(statement.error());
        Finalizer f{*statement};
        for (const auto &e : document.entries)
            if (auto stored = insert(f.statement, e); !stored)
                return stored;
        return storeNextOrder(document.nextOrder);
    });
}

Outcome<Unit> DownloadQueueDatabase::write(const std::vector<Entry> &entries, const QSet<QUuid> &removing,
                                           qint64 nextOrder, const std::vector<DownloadQueueJournal::Removal> &marking)
{
    // Marks, new rows, deletions and the order counter become visible in one commit, so a crash
    // cannot leave an entry deleted without the removal mark written with it. Deletions come after
    // the inserts, so an id found in both entries and removing ends up deleted.
    return transaction([&]() -> Outcome<Unit> {
        if (!marking.empty()) {
            auto mark = prepare("INSERT OR REPLACE INTO removals(id, partial_path, destination, partial_device,\n"
                                "    partial_inode, size, keep) VALUES(?, ?, ?, ?, ?, ?, ?)");
            if (!mark)
                return Outcome<Unit>::failure(mark.error());
            Finalizer marks{*mark};
            for (const DownloadQueueJournal::Removal &r : marking) {
                // As in insert(), the statement is reused for each mark; all seven values are
                // bound again every time, so nothing carries over.
                sqlite3_reset(marks.statement);
                sqlite3_bind_blob(marks.statement, 1, uuidBytes(r.job).constData(), 16, SQLITE_TRANSIENT);
                bindText(marks.statement, 2, r.partialPath);
                bindText(marks.statement, 3, r.destination);
                sqlite3_bind_int64(marks.statement, 4, r.partial.device);
                sqlite3_bind_int64(marks.statement, 5, sqlite3_int64(r.partial.inode));
                sqlite3_bind_int64(marks.statement, 6, r.size);
                sqlite3_bind_int(marks.statement, 7, r.keep ? 1 : 0);
                if (auto done = step(marks.statement); !done)
                    return done;
            }
        }
        auto statement = prepare(insertStatement);
        if (!statement)
            return Outcome<Unit>::failure(statement.error());
        Finalizer inserts{*statement};
        for (const auto &e : entries)
            if (auto stored = insert(inserts.statement, e); !stored)
                return stored;
        if (auto done = deleteEach("DELETE FROM entries WHERE id = ?", removing); !done)
            return done;
        return storeNextOrder(nextOrder);
    }, marking.empty() ? "queue.commit" : "removal.mark");
}

// The statement text must have exactly one parameter, the id. An id without a row is no error, and
// an empty set changes nothing. Called inside a transaction, so that a failure halfway undoes the
// earlier deletions.
Outcome<Unit> DownloadQueueDatabase::deleteEach(const char *sql, const QSet<QUuid> &ids)
{
    auto remove = prepare(sql);
    if (!remove)
        return Outcome<Unit>::failure(remove.error());
    Finalizer deletes{*remove};
    for (const QUuid &id : ids) {
        sqlite3_reset(deletes.statement);
        sqlite3_bind_blob(deletes.statement, 1, uuidBytes(id).constData(), 16, SQLITE_TRANSIENT);
        if (auto done = step(deletes.statement); !done)
            return done;
    }
    return Unit{};
}

// Ends what write() began with its marks: from here on removals() no longer lists these jobs. To
// be called once the file work is done, because the mark is the record that this work is still
// pending.
Outcome<Unit> DownloadQueueDatabase::settleRemovals(const QSet<QUuid> &jobs)
{
    return transaction([&]() -> Outcome<Unit> {
        // A row of a removed entry has no place beside its mark either: both go.
        if (auto done = deleteEach("DELETE FROM removals WHERE id = ?", jobs); !done)
            return done;
        return deleteEach("DELETE FROM entries WHERE id = ?", jobs);
    }, "removal.settle");
}

// Lists the marks that have not been settled, in no promised order. A read error discards the rows
// gathered so far, so the caller gets the full list or a failure.
Outcome<std::vector<DownloadQueueJournal::Removal>> DownloadQueueDatabase::removals()
{
    using R = Outcome<std::vector<DownloadQueueJournal::Removal>>;
    auto statement = prepare("SELECT id, partial_path, destination, partial_device, partial_inode, size, keep FROM removals");
    if (!statement)
        return R::failure(statement.error());
    Finalizer f{*statement};
    std::vector<DownloadQueueJournal::Removal> out;
    for (;;) {
        const int rc = sqlite3_step(f.statement);
        if (rc == SQLITE_DONE)
            return out;
        if (rc != SQLITE_ROW)
            return readError<std::vector<DownloadQueueJournal::Removal>>(rc);
        DownloadQueueJournal::Removal r;
        if (const QByteArrayView id = columnBlob(f.statement, 0); id.size() == 16)
            r.job = QUuid::fromRfc4122(id);
        r.partialPath = columnText(f.statement, 1);
        r.destination = columnText(f.statement, 2);
        r.partial = {sqlite3_column_int64(f.statement, 3), quint64(sqlite3_column_int64(f.statement, 4))};
        r.size = sqlite3_column_int64(f.statement, 5);
        r.keep = sqlite3_column_int(f.statement, 6) != 0;
        out.push_back(std::move(r));
    }
}
