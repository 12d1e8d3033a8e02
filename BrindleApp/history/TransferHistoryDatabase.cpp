/*
 * Keeps the finished transfers in an SQLite file, one row for each id with the record's JSON as
 * payload. Opening prepares the folder, the tables and the version number, then takes over the
 * older JSON journal once, in a transaction that also records that this was done. Loading reads
 * the rows newest first, and changes are written as one transaction of deletes followed by
 * upserts. The journal's own load opens a database for the length of the call and returns its
 * rows. Failures come back as error values, and a failure inside a transaction is rolled back
 * before it is returned.
 */
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/platform/DiskSteps.h"

#include "BrindleApp/history/FinishedTransferJson.h"
#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/SQLiteFolderFlush.h"
#include "BrindleApp/platform/SQLiteWriteError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

using Error = TransferHistoryError;

// The finish time is stored twice, in the payload and in its own column, so SQLite can sort rows
// without reading the JSON.
const char *const historyTable = "CREATE TABLE IF NOT EXISTS history(id TEXT PRIMARY KEY, finished REAL NOT NULL, payload BLOB NOT NULL)";
// Has the same columns and directions as the ORDER BY of the load query, so rows can be read in
// order without a separate sort. The id settles ties between equal times.
const char *const historyIndex = "CREATE INDEX IF NOT EXISTS history_finished ON history(finished DESC, id)";
const char *const metaTable = "CREATE TABLE IF NOT EXISTS history_meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)";
const char *const loadQuery = "SELECT payload FROM history ORDER BY finished DESC, id";
const char *const deleteStatement = "DELETE FROM history WHERE id=?";
const char *const insertStatement = "INSERT OR REPLACE INTO history(id,finished,payload) VALUES(?,?,?)";

qint64 lsize(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

bool exists(const QString &path) { return QFileInfo::exists(path); } // follows links

// Finalizes on every way out.
struct Statement {
    sqlite3_stmt *s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
    // SQLite reports success with a null statement for SQL that holds no command, hence the second
    // test.
    bool prepare(sqlite3 *db, const char *sql) { return sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && s; }
    bool bindText(int i, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `utf8` is gone when this
        // method returns.
        return sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // A statement that has been stepped must be reset before it takes new bindings. Clearing them
    // as well keeps one row's values from reaching the next.
    void rewind()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// Upserts and deletes both build their key here. SQLite compares this text case-sensitively, so a
// different spelling in one place would leave rows that a delete cannot find.
QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

bool TransferHistoryJournal::needsBackgroundLoad() const
{
    // Adds the write-ahead log because it can hold rows not yet folded into the database. A
    // missing file counts as 0, and the older journal counts only while there is no database.
    const qint64 total = exists(databasePath()) ? lsize(databasePath()) + lsize(walPath()) : lsize(legacyPath());
    return total > backgroundLoadThreshold;
}

Result<std::optional<FinishedTransfers>, TransferHistoryError> TransferHistoryJournal::load() const
{
    using R = Result<std::optional<FinishedTransfers>, TransferHistoryError>;
    // Opening would create the database, so with neither file present this returns none and leaves
    // the disk untouched. With just the older journal present, opening imports it and the load
    // below returns its entries.
    if (!exists(databasePath()) && !exists(legacyPath()))
        return std::optional<FinishedTransfers>{};
    auto db = TransferHistoryDatabase::open(*this);
    if (!db)
        return R::failure(db.error());
    auto loaded = (*db)->load();
    if (!loaded)
        return R::failure(loaded.error());
    return std::optional<FinishedTransfers>(std::move(*loaded));
}

Result<std::optional<FinishedTransfers>, TransferHistoryError> TransferHistoryJournal::loadLegacy() const
{
    using R = Result<std::optional<FinishedTransfers>, TransferHistoryError>;
    struct stat st {};
    if (::lstat(QFile::encodeName(legacyPath()).constData(), &st) != 0)
        return errno == ENOENT ? R(std::optional<FinishedTransfers>{}) : R::failure(Error::unreadable());
    // lstat does not follow links, so a symbolic link is refused here along with folders and
    // pipes.
    if (!S_ISREG(st.st_mode))
        return R::failure(Error::unreadable());
    QFile file(legacyPath());
    if (!file.open(QIODevice::ReadOnly))
        return R::failure(Error::unreadable());
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error has to be asked for
    // separately.
    if (file.error() != QFileDevice::NoError)
        return R::failure(Error::unreadable());
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonValue version = doc.object().value(QLatin1String("version"));
    // A fractional version such as 1.5 reads as integer 0, differs from it and counts as corrupt.
    // A whole number other than 1 is reported as incompatible instead.
    if (!doc.isObject() || !version.isDouble() || version.toDouble() != double(version.toInteger()))
        return R::failure(Error::corrupt());
    if (version.toInteger() != 1)
        return R::failure(Error::incompatible(version.toInteger()));
    const QJsonValue entries = doc.object().value(QLatin1String("entries"));
    if (!entries.isArray())
        return R::failure(Error::corrupt());
    FinishedTransfers out;
    for (const QJsonValue &v : entries.toArray()) {
        auto t = v.isObject() ? finishedjson::decode(v.toObject()) : std::nullopt;
        // One bad entry fails the whole journal, so an import never drops records silently.
        if (!t)
            return R::failure(Error::corrupt());
        out.push_back(std::move(*t));
    }
    return std::optional<FinishedTransfers>(std::move(out));
}

TransferHistoryDatabase::~TransferHistoryDatabase()
{
    // sqlite3_close refuses while statements are still open. The Statement objects here are locals
    // of the methods, so they are finalized by the time this runs.
    if (m_db)
        sqlite3_close(m_db);
}

// Works from the connection's current error state, so call it right after the failing step and
// before a ROLLBACK replaces that state.
TransferHistoryError TransferHistoryDatabase::writeFailure() const
{
    return Error::writeFailed(sqlitefiles::writeError(m_db));
}

bool TransferHistoryDatabase::exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Result<std::unique_ptr<TransferHistoryDatabase>, TransferHistoryError> TransferHistoryDatabase::open(const TransferHistoryJournal &journal)
{
    using R = Result<std::unique_ptr<TransferHistoryDatabase>, TransferHistoryError>;
    if (const int error = linuxfiles::makeFolders(journal.directory()))
        return R::failure({Error::Kind::folderNotCreated, 0, error});
    sqlitefiles::useCheckedFolderFlushes();
    std::unique_ptr<TransferHistoryDatabase> db(new TransferHistoryDatabase);
    // The destructor closes the connection on every failure below.
    if (sqlite3_open_v2(QFile::encodeName(journal.databasePath()).constData(), &db->m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        return R::failure(Error::unreadable());
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db->m_db, 5000);
    // Another version's file is refused before anything is written to it.
    const auto version = db->scalar("PRAGMA user_version");
    if (!version)
        return R::failure(version.error());
    // A new file reads 0 and an initialised one reads 1; both go on, while 2 is refused.
    if (*version > 1)
        return R::failure(Error::incompatible(*version));
    // A rollback journal, not a write-ahead log: the log's index is a memory-mapped file, and a
    // full disk under it ends the process with SIGBUS instead of failing the write. A file left
    // in WAL by an older version is switched here; when the switch cannot be made now (its log
    // cannot be folded in on a full disk) the file is used as it is and switched at a later open.
    (void)db->exec("PRAGMA journal_mode=TRUNCATE");
    // The order matters: SQLite does not change the synchronous setting inside a transaction, so
    // BEGIN comes last. IMMEDIATE takes the write lock before the import marker is read, so two
    // processes opening together cannot both import.
    for (const char *sql : {"PRAGMA synchronous=FULL", historyTable, historyIndex, metaTable,
                            "PRAGMA user_version=1", "BEGIN IMMEDIATE"})
        if (!db->exec(sql))
            return R::failure(db->writeFailure());
    if (auto imported = db->importLegacy(journal); !imported) {
        db->exec("ROLLBACK");
        return R::failure(imported.error());
    }
    DiskStep step("history.open");
    if (!db->exec("COMMIT")) {
        const auto failure = db->writeFailure();
        db->exec("ROLLBACK");
        return R::failure(failure);
    }
    // SQLite flushes the folder when it makes the file or its journal, but carries on when that
    // flush fails: the file's name, and every record in it, could then go with a power cut.
    if (const int error = linuxfiles::flushFolder(journal.directory()))
        return R::failure(Error::writeFailed(error));
    return db;
}

// Must run inside the caller's transaction: rows and marker are then stored together or not at
// all, and a failed import is tried again at the next open. The marker is also set when there is
// no older journal, so one that appears later is ignored.
Result<Unit, TransferHistoryError> TransferHistoryDatabase::importLegacy(const TransferHistoryJournal &journal)
{
    using R = Result<Unit, TransferHistoryError>;
    const auto marker = scalar("SELECT value FROM history_meta WHERE key='legacy_imported'");
    if (!marker)
        return R::failure(marker.error());
    if (*marker != 0)
        return Unit{};
    auto legacy = journal.loadLegacy();
    if (!legacy)
        return R::failure(legacy.error());
    // Written last to first, so of two entries with one id the one nearer the file's start stays.
    if (*legacy)
        if (auto written = upsert((*legacy)->rbegin(), (*legacy)->rend()); !written)
            return written;
    if (!exec("INSERT INTO history_meta VALUES('legacy_imported',1)"))
        return R::failure(Error::writeFailed());
    return Unit{};
}

Result<qint64, TransferHistoryError> TransferHistoryDatabase::scalar(const char *sql)
{
    using R = Result<qint64, TransferHistoryError>;
    Statement st;
    if (!st.prepare(m_db, sql))
        return R::failure(Error::unreadable());
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW)
        return qint64(sqlite3_column_int64(st.s, 0));
    // No row counts as 0, which is how an import marker that was never written reads as not yet
    // imported.
    if (rc == SQLITE_DONE)
        return qint64(0);
    return R::failure(Error::unreadable());
}

Result<FinishedTransfers, TransferHistoryError> TransferHistoryDatabase::load()
{
    using R = Result<FinishedTransfers, TransferHistoryError>;
    Statement st;
    if (!st.prepare(m_db, loadQuery))
        return R::failure(Error::unreadable());
    FinishedTransfers out;
    // Hubs and nicknames repeat across many rows: one shared copy of each keeps a large
    // history's memory down.
    QSet<QString> shared;
    // QString shares its buffer between copies, so assigning the known text drops the duplicate
    // just decoded. A thousand rows from one hub then hold a single copy of its address.
    const auto intern = [&shared](QString &text) {
        const auto known = shared.constFind(text);
        if (known != shared.cend())
            text = *known;
        else
            shared.insert(text);
    };
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        const void *blob = sqlite3_column_blob(st.s, 0);
        const int bytes = sqlite3_column_bytes(st.s, 0);
        if (!blob)
            return R::failure(Error::unreadable());
        // fromRawData does not copy: the bytes belong to SQLite and last until the next step.
        // Decoding finishes before that, and the record keeps its own strings.
        auto t = finishedjson::decode(QByteArray::fromRawData(static_cast<const char *>(blob), bytes));
        if (!t)
            return R::failure(Error::corrupt());
        for (FinishedTransfer::User &u : t->users) {
            intern(u.nickname);
            intern(u.hub);
        }
        out.push_back(std::move(*t));
    }
    // The loop also ends on a read error. Without this test a partly read history would pass for
    // the complete one.
    if (rc != SQLITE_DONE)
        return R::failure(Error::unreadable());
    return out;
}

// Starts no transaction of its own; both callers hold one, so a failure halfway is undone by their
// rollback. When ids repeat, the row written last stays.
template <typename It>
Result<Unit, TransferHistoryError> TransferHistoryDatabase::upsert(It begin, It end)
{
    using R = Result<Unit, TransferHistoryError>;
    Statement st;
    if (!st.prepare(m_db, insertStatement))
        return R::failure(Error::unreadable());
    for (It it = begin; it != end; ++it) {
        const auto payload = finishedjson::encode(*it);
        if (!payload)
            return R::failure({Error::Kind::notEncodable, 0, 0});
        // The bind below takes the length as an int, whose largest value is 2147483647, one less
        // than this limit.
        if (payload->size() >= (qint64(1) << 31))
            return R::failure(Error::writeFailed());
        st.rewind();
        if (!st.bindText(1, idText(it->id)) || sqlite3_bind_double(st.s, 2, it->finished) != SQLITE_OK ||
            sqlite3_bind_blob(st.s, 3, payload->constData(), int(payload->size()), SQLITE_TRANSIENT) != SQLITE_OK)
            return R::failure(Error::writeFailed());
        if (sqlite3_step(st.s) != SQLITE_DONE)
            return R::failure(writeFailure());
    }
    return Unit{};
}

Result<Unit, TransferHistoryError> TransferHistoryDatabase::apply(const FinishedTransfers &upserts, const QSet<QUuid> &removing)
{
    using R = Result<Unit, TransferHistoryError>;
    if (!exec("BEGIN IMMEDIATE"))
        return R::failure(writeFailure());
    // The lambda gives the early returns a single rollback below, and finalizes its statements
    // before COMMIT or ROLLBACK runs. Deletes go first, so an id that is both removed and upserted
    // ends up stored.
    const auto changes = [&]() -> R {
        Statement del;
        if (!del.prepare(m_db, deleteStatement))
            return R::failure(Error::unreadable());
        for (const QUuid &id : removing) {
            del.rewind();
            // Deleting an id that has no row still ends in SQLITE_DONE, so unknown ids are no
            // error.
            if (!del.bindText(1, idText(id)) || sqlite3_step(del.s) != SQLITE_DONE)
                return R::failure(writeFailure());
        }
        return upsert(upserts.begin(), upserts.end());
    }();
    if (!changes) {
        exec("ROLLBACK");
        return changes;
    }
    DiskStep step("history.commit");
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail; the
    // rollback ends it. The error is taken first, while it still describes the commit.
    if (!exec("COMMIT")) {
        const auto failure = writeFailure();
        exec("ROLLBACK");
        return R::failure(failure);
    }
    return Unit{};
}
