// The history database on disk: its exact layout, the one-time import of the older JSON journal,
// refusing other versions without touching them, and loading and writing rows.
#include "BrindleApp/history/FinishedTransferJson.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "HistoryFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace historytest;
using Error = TransferHistoryError;

namespace {

// Builds the older journal by hand from the encoded records, in the given order and with
// duplicates kept. Each entry must have a JSON form, because the result of `encode` is
// dereferenced unchecked. The version can be set to make a journal that must be refused.
QByteArray legacyDocument(const FinishedTransfers &entries, int version = 1)
{
    QByteArray out = "{\"version\":" + QByteArray::number(version) + ",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out += (i ? "," : "") + *finishedjson::encode(entries[i]);
    return out + "]}";
}

// `dir` has to stay declared before `journal`, whose initializer reads its path. Each test or case
// gets a folder of its own, deleted when the struct goes out of scope.
struct Folder {
    QTemporaryDir dir;
    TransferHistoryJournal journal{dir.path() + QStringLiteral("/SingleDownload")};
    // The folder is created up front because several tests put files into it before the history is
    // opened.
    Folder() { QDir().mkpath(journal.directory()); }
};

TEST(HistoryDatabase, LayoutSettingsAndVersionAreExact)
{
    Folder f;
    auto db = TransferHistoryDatabase::open(f.journal);
    ASSERT_TRUE(db.ok());
    const QString path = f.journal.databasePath();
    // SQLite keeps the text of the CREATE statement, so a change of a type, a constraint or even
    // the spacing inside the brackets shows up here.
    EXPECT_EQ(sqlText(path, "SELECT sql FROM sqlite_master WHERE name='history'"),
              QStringLiteral("CREATE TABLE history(id TEXT PRIMARY KEY, finished REAL NOT NULL, payload BLOB NOT NULL)"));
    EXPECT_EQ(sqlText(path, "SELECT sql FROM sqlite_master WHERE name='history_finished'"),
              QStringLiteral("CREATE INDEX history_finished ON history(finished DESC, id)"));
    EXPECT_EQ(sqlText(path, "SELECT sql FROM sqlite_master WHERE name='history_meta'"),
              QStringLiteral("CREATE TABLE history_meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)"));
    // The two TEXT primary keys bring automatic indexes, which the filter leaves out. What remains
    // is two tables and one index.
    EXPECT_EQ(sqlText(path, "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'"), QStringLiteral("3"));
    EXPECT_EQ(sqlText(path, "PRAGMA user_version"), QStringLiteral("1"));
    // A rollback journal, never the write-ahead log (whose mode alone is kept in the file: any
    // other connection sees SQLite's default) with its memory-mapped index.
    EXPECT_EQ(sqlText(path, "PRAGMA journal_mode"), QStringLiteral("delete"));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-shm")));
    // The marker is set even though this folder had no older journal, so one that appears later is
    // not imported.
    EXPECT_EQ(sqlText(path, "SELECT value FROM history_meta WHERE key='legacy_imported'"), QStringLiteral("1"));

    // A row holds the upper-case id, the finish time and the record's JSON.
    FinishedTransfer t = record(QStringLiteral("a.bin"), 1'700'000'000.25);
    // A quarter of a second has an exact binary form, which lets the finish time be compared as
    // text below.
    ASSERT_TRUE((*db)->apply({t}, {}).ok());
    EXPECT_EQ(sqlText(path, "SELECT id FROM history"), t.idText());
    EXPECT_EQ(sqlText(path, "SELECT finished FROM history"), QStringLiteral("1700000000.25"));
    EXPECT_EQ(sqlText(path, "SELECT typeof(payload) FROM history"), QStringLiteral("blob"));
    EXPECT_EQ(*finishedjson::decode(sqlText(path, "SELECT payload FROM history").toUtf8()), t);
}

TEST(HistoryDatabase, AnEmptyFolderHasNoHistoryAndStaysEmpty)
{
    Folder f;
    EXPECT_FALSE(f.journal.needsBackgroundLoad());
    auto loaded = f.journal.load();
    ASSERT_TRUE(loaded.ok());
    // Success with an empty optional means "no history here", as distinct from an error. Asking
    // must not create a database either, which the next check shows.
    EXPECT_FALSE(*loaded);
    EXPECT_TRUE(QDir(f.journal.directory()).isEmpty());
}

TEST(HistoryDatabase, TheOlderJournalIsImportedOnceAndLeftAsItWas)
{
    Folder f;
    // The finish times 100, 300 and 200 differ from the order in the file, so the expected b, c, a
    // proves that the result is sorted newest first.
    FinishedTransfer a = record(QStringLiteral("a"), 100), b = record(QStringLiteral("b"), 300), c = record(QStringLiteral("c"), 200);
    FinishedTransfer laterCopyOfA = a; // the same id further down the file loses
    laterCopyOfA.name = QStringLiteral("a-later");
    const QByteArray legacy = legacyDocument({a, b, c, laterCopyOfA});
    writeFile(f.journal.legacyPath(), legacy);

    auto first = f.journal.load();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(*first);
    EXPECT_EQ(**first, (FinishedTransfers{b, c, a}));
    // The import reads the older file without renaming, rewriting or deleting it.
    EXPECT_EQ(readAll(f.journal.legacyPath()), legacy);
    EXPECT_EQ(sqlText(f.journal.databasePath(), "SELECT value FROM history_meta WHERE key='legacy_imported'"), QStringLiteral("1"));

    // Changed afterwards, the older file is never read again.
    writeFile(f.journal.legacyPath(), legacyDocument({record(QStringLiteral("new"), 400)}));
    // The marker written by the first load decides this: the record "new" would come first if the
    // file were read again.
    EXPECT_EQ(**f.journal.load(), (FinishedTransfers{b, c, a}));
}

TEST(HistoryDatabase, BadOlderJournalsEndTheOpeningAndStayUntouched)
{
    const FinishedTransfer a = record(QStringLiteral("a"), 100);
    // A version other than 1 is reported with its number, content that does not parse or lacks a
    // field is corrupt, and a symbolic link is unreadable even though the journal behind it is
    // valid.
    const struct {
        const char *what;
        QByteArray bytes;
        bool symlink;
        Error error;
    } cases[] = {
        {"version 2", legacyDocument({a}, 2), false, Error::incompatible(2)},
        {"not JSON", "garbage{", false, Error::corrupt()},
        {"no entries", "{\"version\":1}", false, Error::corrupt()},
        {"a version that is text", "{\"version\":\"1\",\"entries\":[]}", false, Error::corrupt()},
        {"a record without elapsed", legacyDocument({a}).replace("\"elapsed\"", "\"x\""), false, Error::corrupt()},
        {"a link to a valid journal", legacyDocument({a}), true, Error::unreadable()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        if (c.symlink) {
            writeFile(f.journal.directory() + QStringLiteral("/real.json"), c.bytes);
            ASSERT_TRUE(QFile::link(f.journal.directory() + QStringLiteral("/real.json"), f.journal.legacyPath()));
        } else {
            writeFile(f.journal.legacyPath(), c.bytes);
        }
        // The second attempt must fail like the first. Had the failed import left its marker
        // behind, the next load would skip the older file and succeed with an empty history.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto loaded = f.journal.load();
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(loaded.error(), c.error);
        }
        // The database exists with its tables, but nothing was imported and no marker written.
        EXPECT_EQ(sqlText(f.journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("0"));
        // Without a row here the import is still due, so a later opening looks at the older
        // journal again.
        EXPECT_EQ(sqlText(f.journal.databasePath(), "SELECT COUNT(*) FROM history_meta"), QStringLiteral("0"));
        EXPECT_EQ(readAll(f.journal.legacyPath()), c.bytes);
    }
    EXPECT_TRUE(Error::incompatible(2).description().contains(QLatin1Char('2')));
}

TEST(HistoryDatabase, FilesOfOtherVersionsOrKindsAreRefusedUnchanged)
{
    {
        Folder f;
        // `sqlExec` creates the file, giving a real SQLite database whose version is 2 and whose
        // table is unknown to the history.
        ASSERT_TRUE(sqlExec(f.journal.databasePath(), "CREATE TABLE other(x); PRAGMA user_version=2;"));
        const QByteArray before = readAll(f.journal.databasePath());
        auto loaded = f.journal.load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), Error::incompatible(2));
        // Comparing all bytes catches even a change to the file header, such as a switched journal
        // mode or a rewritten version number.
        EXPECT_EQ(readAll(f.journal.databasePath()), before);
        EXPECT_FALSE(QFile::exists(f.journal.walPath()));
    }
    {
        Folder f;
        // A page of plain text lacks the SQLite header, so there is no version to report and the
        // error is unreadable, not incompatible.
        const QByteArray text(4096, 'x');
        writeFile(f.journal.databasePath(), text);
        auto loaded = f.journal.load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), Error::unreadable());
        EXPECT_EQ(readAll(f.journal.databasePath()), text);
    }
}

TEST(HistoryDatabase, DamagedRowsFailTheWholeLoad)
{
    // `payload` is an SQL expression pasted into the INSERT below. JSON that the decoder refuses
    // counts as corrupt, whereas a blob of zero bytes counts as unreadable.
    const struct {
        const char *what;
        const char *payload;
        Error error;
    } cases[] = {
        {"no elapsed", "CAST('{\"id\":\"0A1B2C3D-0000-4000-8000-00000000000F\"}' AS BLOB)", Error::corrupt()},
        {"empty", "X''", Error::unreadable()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Folder f;
        // The database handle is a temporary that ends with this statement, so the raw insert
        // below does not compete with it. The good row shows that one bad row is enough to fail
        // the load.
        ASSERT_TRUE((*TransferHistoryDatabase::open(f.journal))->apply({record(QStringLiteral("good"), 5)}, {}).ok());
        ASSERT_TRUE(sqlExec(f.journal.databasePath(),
                            QByteArray("INSERT INTO history VALUES('X', 1, ") + c.payload + ")"));
        auto loaded = f.journal.load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error(), c.error);
        // Both rows are still there: a failed load neither deletes the damaged row nor the good
        // one.
        EXPECT_EQ(sqlText(f.journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("2"));
    }
}

TEST(HistoryDatabase, WritesReplaceRemoveAndOrderRows)
{
    Folder f;
    auto db = TransferHistoryDatabase::open(f.journal);
    ASSERT_TRUE(db.ok());
    // a and b share a finish time so that the id has to decide their order. The ids are random,
    // hence the expected list is worked out at run time.
    FinishedTransfer a = record(QStringLiteral("a"), 50), b = record(QStringLiteral("b"), 50), c = record(QStringLiteral("c"), 70);
    ASSERT_TRUE((*db)->apply({a, b, c}, {}).ok());
    // Equal finish times load in ascending order of the id text.
    const auto firstTwo = a.idText() < b.idText() ? FinishedTransfers{c, a, b} : FinishedTransfers{c, b, a};
    EXPECT_EQ(*(*db)->load(), firstTwo);

    // Rewriting a stored id replaces its time and payload together.
    c.finished = 10;
    c.name = QStringLiteral("c2");
    // An id both removed and written in one batch ends up stored.
    ASSERT_TRUE((*db)->apply({c, a}, {a.id, b.id}).ok());
    // The removals take effect before the writes, so a survives being in both lists while b is
    // gone. c moved from 70 to 10 and now loads after a, which is at 50.
    EXPECT_EQ(*(*db)->load(), (FinishedTransfers{a, c}));
    // The finish time is stored twice, in its own column and inside the payload. This query looks
    // at the column, which the index and the ordering depend on.
    EXPECT_EQ(sqlText(f.journal.databasePath(), "SELECT COUNT(*) FROM history WHERE finished=10"), QStringLiteral("1"));

    // A record without a JSON form rolls the whole batch back.
    FinishedTransfer bad = record(QStringLiteral("bad"), 1);
    bad.elapsed = std::numeric_limits<double>::infinity();
    // The batch holds a valid record and a removal next to the bad one. Neither may leave a trace:
    // "d" is not stored and a is still there in the load below.
    auto failed = (*db)->apply({record(QStringLiteral("d"), 2), bad}, {a.id});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, Error::Kind::notEncodable);
    EXPECT_EQ(*(*db)->load(), (FinishedTransfers{a, c}));
}

TEST(HistoryDatabase, BackgroundLoadStartsAboveTwoMebibytes)
{
    // The limit is 2'097'152 bytes for the database and its log together, and it must be exceeded:
    // 2'000'000 + 97'152 hits it exactly and loads at once, one byte more goes to the background.
    // A size of -1 means that the file is not created.
    const struct {
        qint64 database, wal, legacy;
        bool expected;
    } cases[] = {
        {2'000'000, 97'152, 0, false},
        {2'000'000, 97'153, 0, true},
        {2'097'152, -1, 5'000'000, false}, // the older journal no longer counts once the database exists
        {-1, -1, 3'000'000, true},
        {-1, -1, 2'097'152, false},
    };
    for (const auto &c : cases) {
        Folder f;
        // The ASSERT macros inside return from the lambda alone, so a file that cannot be made is
        // reported while the case goes on.
        const auto make = [](const QString &path, qint64 size) {
            if (size < 0)
                return;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Growing an empty file gives the wanted size without real content. That is enough
            // because the decision rests on file sizes, not on a valid database.
            ASSERT_TRUE(file.resize(size));
        };
        make(f.journal.databasePath(), c.database);
        make(f.journal.walPath(), c.wal);
        make(f.journal.legacyPath(), c.legacy);
        EXPECT_EQ(f.journal.needsBackgroundLoad(), c.expected) << c.database << " " << c.wal << " " << c.legacy;
    }
}

} // namespace
