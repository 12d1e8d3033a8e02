// The queue database on real SQLite files: the schema as stored, versions, blob layouts, writes
// that are all or nothing, rows that are refused one by one, and connections that follow the file.
#include "QueueCore/AddressSanitizer.h"
#include "QueueStoreFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string_view>


#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace storefixtures;

namespace {

using Entry = DownloadQueueJournal::Entry;
using Error = SingleDownloadJournalError;

// Gives each test a temporary folder of its own and a journal in a subfolder that does not exist
// yet; tests that place files there by hand must create it first. `dir` has to stay declared
// before `journal`, which is built from its path.
struct QueueDatabase : ::testing::Test {
    QTemporaryDir dir;
    DownloadQueueJournal journal{dir.path() + QStringLiteral("/SingleDownload")};
    QString path() const { return journal.databasePath(); }
    void write(const std::vector<Entry> &entries, const QSet<QUuid> &removing = {}, qint64 next = 0)
    {
        auto done = journal.write(entries, removing, next);
        // A failed assertion here leaves only this helper: the test is marked as failed but goes
        // on with its next line.
        ASSERT_TRUE(done.ok());
    }
    void removeDatabaseFiles()
    {
        // The kept connection is dropped first, so that no open handle still refers to the files
        // deleted below.
        DownloadQueueDatabase::forget(path());
        QDir folder(journal.directory());
        for (const QString &f : filesIn(journal.directory()))
            folder.remove(f);
    }
};

// Brings a statement of the script to the form SQLite keeps in sqlite_master, which has neither IF
// NOT EXISTS nor the closing semicolon. "CREATE TABLE IF NOT EXISTS t(a);" becomes "CREATE TABLE
// t(a)". Inner spacing is left alone, so a change of layout in the script also shows up as a
// difference.
QString normalised(QString sql)
{
    sql = sql.remove(QStringLiteral("IF NOT EXISTS ")).trimmed();
    return sql.endsWith(QLatin1Char(';')) ? sql.chopped(1) : sql;
}

TEST_F(QueueDatabase, StoredSchemaIsExactlyOurs)
{
    EXPECT_EQ(QString::fromUtf8(DownloadQueueDatabase::schemaScript).count(QLatin1Char('\n')), 32);
    write({});
    Raw raw(path());
    // Splitting takes the semicolon off all statements but the last. The names below must follow
    // the order of the script, since statement i is compared with the object called names[i]; meta
    // is not among them and is checked on its own.
    const QStringList statements = QString::fromUtf8(DownloadQueueDatabase::schemaScript).split(QStringLiteral(";\n"));
    ASSERT_EQ(statements.size(), 5);
    const char *names[] = {"folders", "people", "entries", "entries_order", "removals"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(raw.text(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='%1'").arg(QLatin1String(names[i]))),
                  normalised(statements[i]))
            << names[i] << "\n" << normalised(statements[i]).toStdString();
    EXPECT_EQ(raw.text(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='meta'")),
              QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID"));
    EXPECT_EQ(raw.number(QStringLiteral("SELECT value FROM meta WHERE key='version'")), 5);
    // A rollback journal, never the write-ahead log (whose mode alone is kept in the file: any
    // other connection sees SQLite's default) with its memory-mapped index.
    EXPECT_EQ(raw.text(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral("-shm")));
    // The five objects of the script and meta make six; the two automatic indexes bring the count
    // to eight. Any further table, index or trigger fails here.
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")), 8); // with the two automatic indexes
}

// A removal's mark is written in the very transaction that deletes its row, and a restore hands
// it back whole, without the entry.
TEST_F(QueueDatabase, ARemovalMarkIsWrittenWithItsRowsDeletionAndReadBackWhole)
{
    const Entry row = record(1);
    write({row, record(2)});
    // 1 << 40 does not fit in 32 bits, so the comparison of the whole mark below would fail if
    // that number were narrowed on its way through the database.
    const DownloadQueueJournal::Removal mark{row.jobID, QStringLiteral("/srv/dl/Incomplete/p"), QStringLiteral("/srv/dl/f"),
                                            {7, 1ull << 40}, 123, true};
    ASSERT_TRUE(journal.write({}, {row.jobID}, 0, {mark}).ok());
    Raw raw(path());
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM entries")), 1);
    DownloadQueueJournal::RestoreNotes notes;
    auto restored = journal.restoreQueue({}, &notes);
    ASSERT_TRUE(restored.ok() && *restored);
    EXPECT_FALSE((*restored)->entry(row.jobID)) << "a removed entry came back";
    EXPECT_EQ((*restored)->count(), 1);
    ASSERT_EQ(notes.removals.size(), 1u);
    EXPECT_EQ(notes.removals.front(), mark);
    // The mark outlives the restore that reports it; it goes only when the removal is settled by
    // its job id.
    ASSERT_TRUE(journal.settleRemovals({row.jobID}).ok());
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM removals")), 0);
}

TEST_F(QueueDatabase, OtherVersionsAreRefusedUntouchedAndVersionFourIsCompleted)
{
    QDir().mkpath(journal.directory());
    // One version below and one above those that can be read: 4 is completed to 5 further down,
    // and 5 is what a new database gets. The v3 in the file name is not this number, as all these
    // versions use the same name.
    for (int version : {3, 6}) {
        QFile::remove(path());
        {
            // The inner block closes this connection before the digest is taken, so the bytes
            // compared are the finished file.
            Raw raw(path());
            raw.exec(QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
                                    "INSERT INTO meta VALUES('version', %1)").arg(version));
        }
        const QByteArray before = digest(path());
        auto restored = journal.restoreQueue({});
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(journalError(restored.error()), JournalFailure::incompatible(version));
        EXPECT_EQ(digest(path()), before);
        EXPECT_EQ(filesIn(journal.directory()), QStringList{QStringLiteral("download-queue.v3.sqlite")});
    }
    // A version 4 file with only two of its tables. Restoring it adds what is missing and raises
    // the number to 5, so here a restore does write to the file. The result is an empty queue, not
    // the null pointer that stands for nothing saved.
    QFile::remove(path());
    {
        Raw raw(path());
        raw.exec(QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
                                "INSERT INTO meta VALUES('version', 4);"
                                "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"));
    }
    auto restored = journal.restoreQueue({});
    ASSERT_TRUE(restored.ok());
    ASSERT_TRUE(*restored);
    EXPECT_EQ((*restored)->count(), 0);
    Raw raw(path());
    EXPECT_EQ(raw.number(QStringLiteral("SELECT value FROM meta WHERE key='version'")), 5);
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('people','entries','entries_order')")), 3);
}

TEST_F(QueueDatabase, NothingSavedCreatesNothing)
{
    auto restored = journal.restoreQueue({});
    ASSERT_TRUE(restored.ok());
    // Nothing saved is a success with a null queue, which callers must tell apart from a failure.
    // Looking for a queue must not create the folder either.
    EXPECT_EQ(*restored, nullptr);
    EXPECT_FALSE(QFileInfo::exists(journal.directory()));
    EXPECT_EQ(journal.savedBytes(), 0);
}

TEST_F(QueueDatabase, GarbageIsSetAsideWithItsLogFilesAndTheNextWriteStartsAfresh)
{
    QDir().mkpath(journal.directory());
    // 4096 bytes of 'x' lack the header that each SQLite file starts with, so this cannot be taken
    // for a damaged but genuine database.
    put(path(), QByteArray(4096, 'x'));
    put(path() + QStringLiteral("-wal"), "wal bytes");
    put(path() + QStringLiteral("-shm"), "shm bytes");
    auto restored = journal.restoreQueue({});
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(journalError(restored.error()), JournalFailure(Error::corrupt));
    const QStringList files = filesIn(journal.directory());
    ASSERT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    // The suffix comes after the time stamp, as in "….unreadable-<stamp>-wal". SQLite finds a log
    // by adding -wal to the database's name, so the three files still belong together after the
    // renaming. The time is written with hyphens in place of colons.
    const QRegularExpression stamp(QStringLiteral("^download-queue\\.v3\\.sqlite\\.unreadable-"
                                                  "\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ(-wal|-shm)?$"));
    for (const QString &f : files)
        EXPECT_TRUE(stamp.match(f).hasMatch()) << f.toStdString();

    write({record(1)});
    auto again = journal.restoreQueue({});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)->count(), 1);
}

// Every descriptor the process may have is in use while it lives.
struct NoDescriptors {
    rlimit saved{};
    std::vector<int> taken;
    NoDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        // Starts at 2 to cover the standard streams. QDir::System is needed below because many
        // entries of this folder lead to devices, pipes or sockets, which QDir::Files alone would
        // leave out.
        int highest = 2;
        for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, fd.toInt());
        // Lowering the soft limit first keeps the filling short. With 9 as the highest open
        // descriptor the limit becomes 10, so only the gaps among 0 to 9 are left to take. The
        // hard limit stays as it was, which lets the destructor raise the soft one again.
        rlimit low = saved;
        low.rlim_cur = rlim_t(highest) + 1;
        setrlimit(RLIMIT_NOFILE, &low);
        // Opens until the first refusal; the failed call returns -1 and is not stored, so the
        // destructor closes just what was opened here.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
    }
    ~NoDescriptors()
    {
        for (int fd : taken)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
};

TEST_F(QueueDatabase, OnlyAFileThatIsNoDatabaseIsSetAsideAtLaunch)
{
    struct Case {
        const char *name;
        // Keeps the saved queue from opening for as long as what it returns lives.
        std::function<std::shared_ptr<void>(const QString &path)> hinder;
        bool setAside;
    };
    const Case cases[] = {
        {"not a database",
         [](const QString &p) {
             put(p, QByteArray(4096, 'x'));
             return std::shared_ptr<void>();
         },
         true},
        {"held by another connection for the whole busy wait",
         [](const QString &p) {
             // The lock lasts as long as this connection, and the returned pointer keeps it open
             // until the test resets it.
             auto other = std::make_shared<Raw>(p);
             EXPECT_EQ(other->exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE")), SQLITE_OK);
             return std::shared_ptr<void>(other);
         },
         false},
        {"no descriptor left", [](const QString &) { return std::shared_ptr<void>(std::make_shared<NoDescriptors>()); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef KX_ADDRESS_SANITIZER
        // The sanitizers' own checks need descriptors of their own (a pipe to test memory), so
        // with none left they report faults that are not there.
        if (std::string_view(c.name) == "no descriptor left")
            continue;
#endif
        // The cases share one fixture and so one folder; without this, the files set aside by the
        // first case would still be there for the next.
        removeDatabaseFiles();
        const std::vector<Entry> savedRows{record(1), record(2)};
        write(savedRows, {}, 3);
        DownloadQueueDatabase::forget(path()); // a new launch opens the file afresh
        const QStringList files = filesIn(journal.directory());
        const QByteArray before = digest(path());

        auto hindrance = c.hinder(path());
        auto restored = journal.restoreQueue({});
        // The obstacle must go before the checks: listing the folder and reading the file for the
        // digest need descriptors themselves, and the write further down needs the lock released.
        hindrance.reset();
        ASSERT_FALSE(restored.ok());
        if (c.setAside) {
            EXPECT_EQ(journalError(restored.error()), JournalFailure(Error::corrupt));
            EXPECT_FALSE(filesIn(journal.directory()).contains(QLatin1String(DownloadQueueJournal::databaseName)));
            continue;
        }
        EXPECT_NE(journalError(restored.error()), JournalFailure(Error::corrupt));
        EXPECT_EQ(filesIn(journal.directory()), files) << "the saved queue stays where it is";
        EXPECT_EQ(digest(path()), before) << "untouched";

        // The rest of that run writes what it changes: a new entry, the removal of one it added.
        const Entry later = record(3);
        // The random id matches no row. Removing it must neither fail nor touch the two saved
        // rows, so 2 + 1 = 3 entries are expected after the next opening.
        write({later}, {QUuid::createUuid()}, 1);
        DownloadQueueDatabase::forget(path());
        auto next = journal.restoreQueue({});
        ASSERT_TRUE(next.ok());
        ASSERT_TRUE(*next);
        EXPECT_EQ((*next)->count(), 3) << "the saved entries come back at the next launch, with the new one";
        for (const Entry &e : savedRows)
            EXPECT_TRUE((*next)->entry(e.jobID)) << e.fileName.toStdString();
        EXPECT_TRUE((*next)->entry(later.jobID));
    }
}

TEST_F(QueueDatabase, RecordsRoundTripWithTheirCompactForms)
{
    Entry plain = record(1);
    Entry rich = record(2);
    rich.remoteName = QStringLiteral("Remote name.bin");
    rich.remotePath = QStringLiteral("Share\\Remote name.bin");
    rich.done = ByteRanges({{0, 10}, {20, 30}});
    rich.layout = PartialLayout::ranges;
    rich.state = DownloadQueueJournal::StateKind::failed;
    rich.failure = QStringLiteral("timeout");
    // Both values test the sign: SQLite integers are signed 64-bit, and this inode has its top bit
    // set, so it is above the largest positive value and has to come back through the same bit
    // pattern.
    rich.partial = {-5, 0xfedcba9876543210ull};
    rich.elapsed = 12.5;
    rich.held = true;
    rich.priority = 9; // stored as given; judged only when restored
    Entry none = record(3);
    none.sources.clear();
    Entry many = record(4);
    // These 70 come on top of what the record already has, which takes the list past the 64
    // sources that are read back. The expected copy is cut to its first 64 below, so order matters
    // too.
    for (int i = 0; i < 70; ++i)
        many.sources.push_back({hub, QStringLiteral("n%1").arg(i), QStringLiteral("p%1").arg(i)});
    write({plain, rich, none, many}, {}, 77);

    Raw raw(path());
    EXPECT_EQ(raw.number(QStringLiteral("SELECT value FROM meta WHERE key='nextOrder'")), 77);
    // Only `rich` stores its remote name and path. The other three leave both columns NULL and
    // must still compare equal when read back, so a reader has to fill them in from the rest of
    // the row.
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM entries WHERE remote_name IS NULL AND remote_path IS NULL")), 3);
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM entries WHERE done IS NULL")), 3);
    // No sources is a blob of length 0, not NULL and not text.
    EXPECT_EQ(raw.number(QStringLiteral("SELECT length(sources) FROM entries WHERE file_name='file-3.bin'")), 0);
    EXPECT_EQ(raw.number(QStringLiteral("SELECT typeof(sources)='blob' FROM entries WHERE file_name='file-3.bin'")), 1);

    auto back = rows(path());
    ASSERT_EQ(back.size(), 4u);
    many.sources.resize(64);
    EXPECT_EQ(back[0], plain);
    EXPECT_EQ(back[1], rich);
    EXPECT_EQ(back[2], none);
    EXPECT_EQ(back[3], many);
}

TEST_F(QueueDatabase, ANameInAnotherNormalFormIsKeptAsWritten)
{
    Entry e = record(1);
    e.fileName = QStringLiteral("Caf\u00e9.txt");
    e.remoteName = QStringLiteral("Cafe\u0301.txt"); // the same text, decomposed
    e.remotePath = QLatin1Char('/') + e.remoteName;
    write({e});
    auto back = rows(path());
    ASSERT_EQ(back.size(), 1u);
    // Compared as bytes: the accented letter is C3 A9 in the file name but 65 CC 81 in the remote
    // name. Treating the two as equal and leaving out the remote name would bring back the wrong
    // bytes.
    EXPECT_EQ(back[0].remoteName.toUtf8(), e.remoteName.toUtf8());
}

TEST_F(QueueDatabase, SourcesBlobLayout)
{
    QDir().mkpath(journal.directory());
    auto done = DownloadQueueDatabase::use<QByteArray>(path(), true, [](DownloadQueueDatabase &db) {
        // Six people take the ids 1 to 6, so the one packed next gets 7, the number expected in
        // the blob.
        for (int i = 1; i <= 6; ++i)
            (void)db.personID(hub, QStringLiteral("p%1").arg(i));
        return db.packed(std::vector<DownloadSource>{{hub, QStringLiteral("seventh"), QStringLiteral("ab")}});
    });
    ASSERT_TRUE(done.ok());
    // A source is the person's id and the length of the path, each in four bytes with the lowest
    // first, then the path: 7, 2, "ab", 10 bytes in all. The explicit size is needed because the
    // literal contains zero bytes. The double star goes through the result and then through the
    // optional that is empty when there is no database.
    EXPECT_EQ(**done, QByteArray("\x07\0\0\0\x02\0\0\0ab", 10));
    // A range is two eight-byte numbers, lowest byte first, so each range takes 16 bytes.
    EXPECT_EQ(DownloadQueueDatabase::packed(ByteRanges({{1, 2}})), QByteArray("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0", 16));
}

TEST_F(QueueDatabase, WritesAreAllOrNothingAndLaterRecordsWin)
{
    Entry a = record(1), b = record(2);
    Entry a2 = a;
    a2.fileName = QStringLiteral("renamed.bin");
    // `a` and `a2` share a job id, and the later one wins. `b` is both written and removed in one
    // call, and the removal wins, which leaves a single row.
    write({a, a2, b}, {b.jobID});
    auto back = rows(path());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].fileName, QStringLiteral("renamed.bin"));

    // A failure in the middle: the trigger refuses one record, the whole call is rolled back.
    {
        Raw raw(path());
        raw.exec(QStringLiteral("CREATE TRIGGER boom BEFORE INSERT ON entries WHEN NEW.file_name='boom' "
                                "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    }
    Entry fresh = record(3, QStringLiteral("/new/folder"));
    // A new folder and a new person make the refused call hand out ids for both before `bad` stops
    // it.
    fresh.sources = {{QStringLiteral("adc://other:1"), QStringLiteral("stranger"), QStringLiteral("/x")}};
    Entry bad = record(4, QStringLiteral("/new/folder"));
    bad.fileName = QStringLiteral("boom");
    auto failed = journal.write({fresh, bad}, {a.jobID}, 5);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(journalError(failed.error()), JournalFailure(Error::writeFailed));
    Raw raw(path());
    EXPECT_EQ(raw.number(QStringLiteral("SELECT COUNT(*) FROM folders WHERE path='/new/folder'")), 0);
    // The removal of `a` belonged to the refused call, so its row is still there.
    EXPECT_EQ(rows(path()).size(), 1u);

    // The folder and person rows went with the rollback; the same connection must not hand out
    // their ids again, or the next record would name rows that do not exist and vanish at restore.
    write({fresh});
    back = rows(path());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], fresh);
}

TEST_F(QueueDatabase, PersonIdsBeyondThirtyTwoBitsAreRefused)
{
    write({record(1)});
    {
        Raw raw(path());
        // 4294967296 is 2^32, the first id that no longer fits the four bytes a sources blob has
        // for it. The next id, 4294967297, would be cut to 1 and name another person, so the write
        // has to fail instead.
        raw.exec(QStringLiteral("INSERT INTO people(id, hub, nick) VALUES(4294967296, 'adc://far:1', 'far')"));
    }
    DownloadQueueDatabase::forget(path()); // a fresh connection, as at the next launch
    Entry e = record(2);
    e.sources = {{hub, QStringLiteral("newcomer"), QStringLiteral("/x")}}; // would get id 2^32 + 1
    auto failed = journal.write({e}, {}, 0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(rows(path()).size(), 1u);
}

TEST_F(QueueDatabase, DamagedRowsAreSkippedOneByOne)
{
    write({record(1)});
    Raw raw(path());
    const QString good = QStringLiteral("SELECT %1 FROM entries");
    // Each case damages one column. The blob for the unknown person is well formed, with id 0x63 =
    // 99 and a path of one byte, but no such person exists; 24 bytes of `done` are one and a half
    // ranges; the last range runs from 5 to 5.
    const struct {
        const char *what;
        const char *set;
    } cases[] = {
        {"15-byte id", "id = randomblob(15)"},
        {"state 5", "state = 5"},
        {"state -1", "state = -1"},
        {"layout 2", "layout = 2"},
        {"unknown folder", "folder = 999"},
        {"source cut short", "sources = substr(sources, 1, length(sources) - 1)"},
        {"unknown person", "sources = x'6300000001000000' || 'a'"},
        {"done of 24 bytes", "done = zeroblob(24)"},
        {"empty range", "done = x'05000000000000000500000000000000'"},
    };
    for (const auto &c : cases) {
        // Copies the good row under a new id and the name 'bad', so that the damage is the only
        // thing wrong with it. If the UPDATE had no effect, two rows would be read and the check
        // for one would fail.
        raw.exec(QStringLiteral("INSERT INTO entries SELECT randomblob(16), ord, state, failure, priority, held, size, "
                                "tth, folder, 'bad', remote_name, remote_path, layout, done, partial_device, "
                                "partial_inode, updated, elapsed, sources FROM entries WHERE file_name='file-1.bin'"));
        raw.exec(QStringLiteral("UPDATE entries SET %1 WHERE file_name='bad'").arg(QLatin1String(c.set)));
        auto back = rows(path());
        EXPECT_EQ(back.size(), 1u) << c.what;
        // Cleared away so that each case is judged alone.
        raw.exec(QStringLiteral("DELETE FROM entries WHERE file_name='bad'"));
    }
    Q_UNUSED(good);
}

TEST_F(QueueDatabase, ConnectionsFollowTheFileOnDisk)
{
    write({record(1)});
    // Replaced by another database file: the next call opens the new one.
    const QString other = dir.path() + QStringLiteral("/other.sqlite");
    // Two rows against one in the first file, so the count tells which database was read.
    DownloadQueueJournal otherJournal(dir.path() + QStringLiteral("/o"));
    ASSERT_TRUE(otherJournal.write({record(2), record(3)}, {}, 0).ok());
    DownloadQueueDatabase::forget(otherJournal.databasePath());
    ASSERT_TRUE(QFile::remove(path()));
    // A log left from the old file must not be applied to the new one of the same name.
    QFile::remove(path() + QStringLiteral("-wal"));
    QFile::remove(path() + QStringLiteral("-shm"));
    ASSERT_TRUE(QFile::copy(otherJournal.databasePath(), path()));
    EXPECT_EQ(rows(path()).size(), 2u);
    // Deleted: without creation nothing runs and nothing is made.
    ASSERT_TRUE(QFile::remove(path()));
    bool ran = false;
    // With creation off, a missing file is a success holding an empty optional, so a caller can
    // tell "no database" from an error.
    auto none = DownloadQueueDatabase::use<Unit>(path(), false, [&](DownloadQueueDatabase &) {
        ran = true;
        return DownloadQueueDatabase::Outcome<Unit>(Unit{});
    });
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(QFileInfo::exists(path()));
    Q_UNUSED(other);
}

TEST_F(QueueDatabase, SavedBytesCountsTheDatabaseAndItsLogOnly)
{
    QDir().mkpath(journal.directory());
    put(journal.directory() + QStringLiteral("/download-queue.v2.json"), QByteArray(100, ' '));
    put(path(), {});
    EXPECT_EQ(journal.savedBytes(), 100); // an empty database file counts the older journal
    put(path(), QByteArray(10, 'x'));
    put(path() + QStringLiteral("-wal"), QByteArray(5, 'x'));
    put(path() + QStringLiteral("-shm"), QByteArray(7, 'x'));
    // 10 + 5 = 15: the seven bytes of -shm are left out, and the 100 of the older journal no
    // longer count once the database has content.
    EXPECT_EQ(journal.savedBytes(), 15);
}

} // namespace
