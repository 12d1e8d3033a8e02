// SQLite's flushes of the data folder, as our databases meet them: a new journal or database and
// a journal deleted as the commit point hold only once their folder is flushed, and a folder
// flush that fails fails the commit with SQLITE_IOERR_DIR_FSYNC instead of being passed over.
#include "BrindleApp/platform/SQLiteFolderFlush.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

namespace {

// What the flush answers: every flush fails, none does, or only those made while no journal
// stands beside the database (the flush after its deletion).
enum class Failing { none, all, afterDeletion };
Failing failing = Failing::none;
QStringList flushed;
QString journalName;

int fakeFlush(const QString &folder)
{
    flushed.append(folder);
    const bool fails = failing == Failing::all || (failing == Failing::afterDeletion && !QFile::exists(journalName));
    return fails ? EIO : 0;
}

class SQLiteFolderFlush : public ::testing::Test {
protected:
    void SetUp() override
    {
        sqlitefiles::useCheckedFolderFlushes();
        previous = sqlitefiles::replaceFolderFlush(fakeFlush);
        failing = Failing::none;
        flushed.clear();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("data/store.sqlite"));
        journalName = path + QStringLiteral("-journal");
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    }
    void TearDown() override
    {
        close();
        sqlitefiles::replaceFolderFlush(previous);
    }
    void open(const char *journalMode)
    {
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(exec((QByteArray("PRAGMA journal_mode=") + journalMode).constData()), SQLITE_OK);
        ASSERT_EQ(exec("PRAGMA synchronous=FULL"), SQLITE_OK);
    }
    void close()
    {
        sqlite3_close(db);
        db = nullptr;
    }
    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    qint64 rows()
    {
        sqlite3_stmt *st = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    }

    QTemporaryDir dir;
    QString path;
    sqlite3 *db = nullptr;
    sqlitefiles::FolderFlush previous = nullptr;
};

TEST_F(SQLiteFolderFlush, AFreshDatabasesFirstCommitFailsWhileItsFolderCannotBeFlushedAndHoldsOnceItCan)
{
    for (const char *mode : {"TRUNCATE", "DELETE"}) {
        SCOPED_TRACE(mode);
        QFile::remove(path);
        QFile::remove(journalName);
        open(mode);
        flushed.clear();
        failing = Failing::all;
        EXPECT_EQ(exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"), SQLITE_IOERR);
        EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_IOERR_DIR_FSYNC);
        EXPECT_FALSE(flushed.isEmpty());
        // Nothing of the failed commit stands.
        EXPECT_EQ(rows(), -1);
        // The disk works again: the same commit holds, its folder flushed.
        failing = Failing::none;
        flushed.clear();
        EXPECT_EQ(exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)"), SQLITE_OK) << sqlite3_errmsg(db);
        EXPECT_TRUE(flushed.contains(dir.filePath(QStringLiteral("data")))) << flushed.join(u' ').toStdString();
        close();
        open(mode);
        EXPECT_EQ(rows(), 1);
        close();
    }
}

// In journal mode DELETE the journal's deletion is the commit point: with the flush of its
// folder failing the commit is not answered as done.
TEST_F(SQLiteFolderFlush, AJournalDeletedAsTheCommitPointIsFollowedByACheckedFolderFlush)
{
    open("DELETE");
    ASSERT_EQ(exec("CREATE TABLE t(x)"), SQLITE_OK);
    flushed.clear();
    ASSERT_EQ(exec("INSERT INTO t VALUES (1)"), SQLITE_OK);
    // One flush as the journal is made, one after it is deleted.
    EXPECT_EQ(flushed.size(), 2) << flushed.join(u' ').toStdString();
    failing = Failing::afterDeletion;
    EXPECT_EQ(exec("INSERT INTO t VALUES (2)"), SQLITE_IOERR);
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_IOERR_DIR_FSYNC);
    EXPECT_FALSE(QFile::exists(journalName));
}

} // namespace
