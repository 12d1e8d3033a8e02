/*
 * Answers whether a file was downloaded before, from two places: a set in memory of pairs still on
 * their way to disk, and a SQLite table of pairs already written. `m_lock` serialises use of the
 * one connection and `m_expectedLock` guards the set. `matches` takes the second while holding the
 * first, so nothing may take them in the opposite order. `recordAll` drops its pairs from the set
 * only after its commit, so a lookup that asks the set and then the table finds them in one or the
 * other.
 */
#include "BrindleApp/history/CompletedDownloadIndex.h"
#include "BrindleApp/platform/DiskSteps.h"

#include "BrindleApp/platform/LinuxFiles.h"
#include "BrindleApp/platform/SQLiteFolderFlush.h"

#include <sqlite3.h>

namespace {

using Failure = CompletedDownloadIndex::Failure;

// The pair is the primary key, so one TTH with two sizes makes two rows, and a lookup by both
// columns is a direct key search.
const char *const tableStatement =
    "CREATE TABLE IF NOT EXISTS completed (tth TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(tth,size)) WITHOUT ROWID";
const char *const lookupStatement = "SELECT 1 FROM completed WHERE tth=? AND size=?";
// A pair already present is skipped without an error, which lets seeding and recording repeat
// freely.
const char *const insertStatement = "INSERT OR IGNORE INTO completed(tth,size) VALUES (?,?)";

} // namespace

LocalizedMessage CompletedDownloadIndex::userText(Failure)
{
    return ru("Не удалось прочитать или сохранить учёт ранее скачанных файлов.");
}

Result<std::shared_ptr<CompletedDownloadIndex>, CompletedDownloadIndex::OpenError>
CompletedDownloadIndex::open(const std::optional<QString> &directory)
{
    using R = Result<std::shared_ptr<CompletedDownloadIndex>, OpenError>;
    // SQLite's name for a private database in memory, which lasts as long as the connection.
    QByteArray path(":memory:");
    if (directory) {
        if (const int error = linuxfiles::makeFolders(*directory))
            return R::failure(std::error_code(error, std::generic_category()));
        path = (*directory + QStringLiteral("/completed-downloads.sqlite")).toUtf8();
    }
    sqlitefiles::useCheckedFolderFlushes();
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<CompletedDownloadIndex> index(new CompletedDownloadIndex);
    // The index is seeded again from the history at every start, so a commit lost to a power
    // cut costs nothing lasting. SQLite's default rollback journal: a write-ahead log's
    // memory-mapped index would end the process with SIGBUS on a full disk. A file an older
    // version switched to WAL is switched back here; one that cannot be switched now (a full
    // disk) is used as it is.
    const bool opened = sqlite3_open(path.constData(), &index->m_db) == SQLITE_OK;
    if (opened)
        (void)sqlite3_exec(index->m_db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (!opened ||
        sqlite3_exec(index->m_db, tableStatement, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, so it is closed on both
        // failing paths. The pointer is then cleared, or the destructor would close it a second
        // time.
        sqlite3_close(index->m_db);
        index->m_db = nullptr;
        return R::failure(Failure::unavailable);
    }
    return index;
}

CompletedDownloadIndex::~CompletedDownloadIndex()
{
    if (m_db)
        sqlite3_close(m_db);
}

// Prepares `sql` and binds the pair to its two placeholders. The caller holds `m_lock` and must
// finalize the statement it gets; on failure it is already finalized here, which does nothing for
// a null one.
sqlite3_stmt *CompletedDownloadIndex::statement(const char *sql, const QString &tth, qint64 size)
{
    sqlite3_stmt *s = nullptr;
    if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK || !s) {
        sqlite3_finalize(s);
        return nullptr;
    }
    const QByteArray text = tth.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `text` is gone before the
    // caller steps the statement.
    if (sqlite3_bind_text(s, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_int64(s, 2, size) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return s;
}

Result<bool, Failure> CompletedDownloadIndex::containsUnlocked(const QString &tth, qint64 size)
{
    sqlite3_stmt *s = statement(lookupStatement, tth, size);
    if (!s)
        return Result<bool, Failure>::failure(Failure::unavailable);
    // SQLITE_ROW means the pair is there and SQLITE_DONE that it is not. Any other code, such as a
    // busy file, is a failure and must not be read as "not downloaded".
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Result<bool, Failure>::failure(Failure::unavailable);
}

void CompletedDownloadIndex::expect(const Identity &identity)
{
    std::lock_guard lock(m_expectedLock);
    m_expected.insert(identity);
}

bool CompletedDownloadIndex::expected(const QString &tth, qint64 size)
{
    std::lock_guard lock(m_expectedLock);
    return !m_expected.isEmpty() && m_expected.contains({tth, size});
}

Result<bool, Failure> CompletedDownloadIndex::contains(const QString &tth, qint64 size)
{
    // Asked before `m_lock` is taken, so a pair known from memory is answered without waiting for
    // a write in progress.
    if (expected(tth, size))
        return true;
    std::lock_guard lock(m_lock);
    return containsUnlocked(tth, size);
}

Result<QSet<CompletedDownloadIndex::Identity>, Failure> CompletedDownloadIndex::matches(const QSet<Identity> &identities)
{
    using R = Result<QSet<Identity>, Failure>;
    std::lock_guard lock(m_lock);
    QSet<Identity> found;
    // The pointers lead into the caller's set, which stays unchanged for the whole call, so no
    // pair is copied just to be asked about.
    std::vector<const Identity *> asked;
    asked.reserve(size_t(identities.size()));
    for (const Identity &i : identities) {
        if (expected(i.tth, i.size))
            found.insert(i);
        else
            asked.push_back(&i);
    }
    if (asked.empty())
        return found;
    // One statement and one read transaction for the whole set: asked one at a time, every
    // lookup parses its statement again and takes and drops the file's lock, which costs far
    // more than the lookup itself once a folder asks about thousands of files.
    sqlite3_stmt *s = nullptr;
    if (!m_db || sqlite3_prepare_v2(m_db, lookupStatement, -1, &s, nullptr) != SQLITE_OK || !s) {
        sqlite3_finalize(s);
        return R::failure(Failure::unavailable);
    }
    // If the transaction cannot begin, the lookups still run, each in a read of its own; only the
    // saving is lost.
    const bool reading = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    bool ok = true;
    for (const Identity *i : asked) {
        const QByteArray text = i->tth.toUtf8();
        // A statement that has been stepped must be reset before it takes new values, otherwise
        // the bind is refused.
        if (sqlite3_reset(s) != SQLITE_OK
            || sqlite3_bind_text(s, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_bind_int64(s, 2, i->size) != SQLITE_OK) {
            ok = false;
            break;
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            found.insert(*i);
        } else if (rc != SQLITE_DONE) {
            // One failed lookup fails the whole set, since a partial answer would pass unchecked
            // files off as new.
            ok = false;
            break;
        }
    }
    sqlite3_finalize(s);
    // The transaction only read: ending it writes nothing, and one that cannot end is undone
    // so the connection is never left inside it.
    if (reading && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!ok)
        return R::failure(Failure::unavailable);
    return found;
}

// Writes one pair in a transaction of its own. A pair already there also ends in SQLITE_DONE, so
// recording it twice succeeds. The set of expected pairs is left as it is.
Result<Unit, Failure> CompletedDownloadIndex::record(const QString &tth, qint64 size)
{
    std::lock_guard lock(m_lock);
    sqlite3_stmt *s = statement(insertStatement, tth, size);
    if (!s)
        return Result<Unit, Failure>::failure(Failure::unavailable);
    DiskStep step("index.record");
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    step.done();
    if (rc != SQLITE_DONE)
        return Result<Unit, Failure>::failure(Failure::unavailable);
    return Unit{};
}

// All or nothing: when one insert or the commit fails, everything is rolled back and the pairs
// stay expected, so lookups go on finding them in memory. An empty list commits nothing and
// succeeds.
Result<Unit, Failure> CompletedDownloadIndex::recordAll(const QList<Identity> &identities)
{
    {
        std::lock_guard lock(m_lock);
        const auto failed = Result<Unit, Failure>::failure(Failure::unavailable);
        if (!m_db || sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return failed;
        bool ok = true;
        for (const Identity &i : identities) {
            sqlite3_stmt *s = statement(insertStatement, i.tth, i.size);
            ok = s && sqlite3_step(s) == SQLITE_DONE;
            sqlite3_finalize(s);
            if (!ok)
                break;
        }
        DiskStep step("index.record");
        if (!ok || sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // Also needed after a failed commit, which can leave the transaction open; the next
            // BEGIN on this connection would then fail.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return failed;
        }
    }
    // The block above has released `m_lock` by now, so the two locks are not held together here.
    std::lock_guard lock(m_expectedLock);
    for (const Identity &i : identities)
        m_expected.remove(i);
    return Unit{};
}

Result<Unit, Failure> CompletedDownloadIndex::seed(const FinishedTransfers &transfers)
{
    std::lock_guard lock(m_lock);
    return seedUnlocked(transfers);
}

// Adds the history's downloads in one transaction, with the caller holding `m_lock`. Rows already
// in the table stay, and a failure part way leaves the table as it was before.
Result<Unit, Failure> CompletedDownloadIndex::seedUnlocked(const FinishedTransfers &transfers)
{
    const auto failed = Result<Unit, Failure>::failure(Failure::unavailable);
    if (!m_db || sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed;
    bool ok = true;
    for (const FinishedTransfer &t : transfers) {
        // Uploads are not downloads, and without a TTH there is no key to store.
        if (t.direction == FinishedTransfer::Direction::upload || !t.tth)
            continue;
        sqlite3_stmt *s = statement(insertStatement, *t.tth, t.size);
        ok = s && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        if (!ok)
            break;
    }
    DiskStep step("index.commit");
    if (!ok || sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    }
    return Unit{};
}
