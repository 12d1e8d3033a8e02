// A download the scheduler completes reaches the transfer history (and through it the finished
// notice and log line); one that is cancelled does not.
#include "BrindleApp/app/shell/FinishedDownloads.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "BrindleApp/scheduler/SchedulerFixtures.h"
#include "BrindleApp/history/HistoryFixtures.h"

#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace schedfixtures;

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

TEST(FinishedDownloadsTest, ACompletedDownloadIsEnteredIntoTheHistoryOnce)
{
    TransferHistoryStore history(std::nullopt);
    QList<FinishedTransfer> told;
    history.onFinished = [&told](const FinishedTransfer &transfer) { told.append(transfer); };
    Rig rig(3, [&history](DownloadQueueStore::Options &o) { o.recordFinished = FinishedDownloads::recorder(history); });

    const QUuid done = rig.add(1, QStringLiteral("alice"));
    const QUuid dropped = rig.add(2, QStringLiteral("bob"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 2u);
    for (const auto &download : rig.started) {
        if (download->job.id == done)
            download->result = ending(download->job, SingleDownloadState::completed());
        else if (download->job.id == dropped)
            download->result = ending(download->job, SingleDownloadState::cancelled());
    }
    rig.settle();
    ASSERT_TRUE(syncwait::waitUntil([&told] { return !told.isEmpty(); }, 5000));
    rig.settle();

    ASSERT_EQ(told.size(), 1);
    const FinishedTransfer &entry = told.front();
    EXPECT_EQ(entry.direction, FinishedTransfer::Direction::download);
    const SingleDownloadJob job = rig.started.front()->job.id == done ? rig.started.front()->job : rig.started.back()->job;
    EXPECT_EQ(entry.path, job.destination->path());
    EXPECT_EQ(entry.size, job.selection.size);
    ASSERT_EQ(entry.users.size(), 1);
    EXPECT_EQ(entry.users.front().nickname, QStringLiteral("alice"));
    EXPECT_EQ(entry.users.front().hub, hub('A') + QLatin1Char('/'));
    EXPECT_EQ(history.entries().size(), 1u);
}

TEST(FinishedDownloadsTest, TheHistoryNamesEveryoneWhoServedTheFile)
{
    TransferHistoryStore history(std::nullopt);
    Rig rig(3, [&history](DownloadQueueStore::Options &o) { o.recordFinished = FinishedDownloads::recorder(history); });
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    auto &download = *rig.started.front();
    download.served = {DownloadSource{hub('B'), QStringLiteral("bob"), QStringLiteral("Share/x")},
                       DownloadSource{hub('C'), QStringLiteral("carol"), QStringLiteral("Share/x")}};
    download.result = ending(download.job, SingleDownloadState::completed());
    ASSERT_TRUE(syncwait::waitUntil([&history] { return !history.entries().empty(); }, 5000));
    ASSERT_FALSE(rig.store->queue().entry(id));
    const auto &users = history.entries().front().users;
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].nickname, QStringLiteral("bob"));
    EXPECT_EQ(users[0].hub, hub('B'));
    EXPECT_EQ(users[1].nickname, QStringLiteral("carol"));
    EXPECT_EQ(users[1].hub, hub('C'));
}

namespace {

// Another connection holding the history database's write lock: the history's writer waits for
// it (up to its busy timeout) as it would for a slow disk.
struct HeldDatabase {
    sqlite3 *db = nullptr;
    explicit HeldDatabase(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release()
    {
        if (db)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    ~HeldDatabase() { release(); }
};

QSet<QUuid> savedIDs(const opsfixtures::Rig &rig)
{
    QSet<QUuid> ids;
    for (const auto &row : rig.saved())
        ids.insert(row.jobID);
    return ids;
}

// The ids of the history rows on disk.
QSet<QUuid> historyIDs(const QString &folder)
{
    QSet<QUuid> ids;
    auto loaded = TransferHistoryJournal(folder).load();
    EXPECT_TRUE(loaded);
    if (loaded && *loaded)
        for (const FinishedTransfer &t : **loaded)
            ids.insert(t.id);
    return ids;
}

// A history database made on disk before the test starts.
void makeHistory(const QString &folder, const FinishedTransfers &records = {})
{
    auto db = TransferHistoryDatabase::open(TransferHistoryJournal(folder));
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->apply(records, {}));
}

} // namespace

// The completion returns while the history's writer is still held: nothing on the main thread
// waits for the disk. The row stays until the record is on disk, then goes; the record lands in
// the history and in the index of files downloaded before.
TEST(FinishedDownloadsTest, ACompletionReturnsBeforeTheRecordIsWrittenAndTheRowGoesOnlyAfterIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    makeHistory(folder);
    TransferHistoryStore history(TransferHistoryJournal{folder});
    bool returned = false;
    std::optional<bool> told;
    Rig rig(3, [&](DownloadQueueStore::Options &o) {
        o.recordFinished = [&, record = FinishedDownloads::recorder(history)](const DownloadQueueStore::FinishedDownload &f,
                                                                               std::function<void(bool)> written) {
            record(f, [&told, written](bool ok) {
                told = ok;
                written(ok);
            });
            returned = true;
        };
    });
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.started.size(), 1u);
    ASSERT_TRUE(opsfixtures::until([&] { return savedIDs(rig).contains(id); }));
    const SingleDownloadJob job = rig.started.front()->job;

    HeldDatabase held(TransferHistoryJournal(folder).databasePath());
    rig.started.front()->result = ending(job, SingleDownloadState::completed());
    ASSERT_TRUE(opsfixtures::until([&] { return returned; }));
    EXPECT_FALSE(told) << "the record cannot be on disk while the database is held";
    EXPECT_FALSE(rig.store->queue().entry(id)) << "the list no longer shows it";
    EXPECT_TRUE(savedIDs(rig).contains(id)) << "the row stays until the record is on disk";
    EXPECT_EQ(history.entries().size(), 1u) << "the window shows the record at once";

    held.release();
    ASSERT_TRUE(opsfixtures::until([&] { return told.has_value(); }, 20000));
    EXPECT_TRUE(*told);
    EXPECT_TRUE(historyIDs(folder).contains(id));
    auto index = CompletedDownloadIndex::open(folder); // a connection of its own: what is on disk
    ASSERT_TRUE(index);
    const auto known = (*index)->contains(job.selection.tth.base32(), job.selection.size);
    ASSERT_TRUE(known);
    EXPECT_TRUE(*known);
    ASSERT_TRUE(opsfixtures::until([&] { return !savedIDs(rig).contains(id); }, 20000));
}

// A history that cannot be written keeps the row on disk, so the next start (with a history
// that works) records the file and only then drops the row.
TEST(FinishedDownloadsTest, AFailedHistoryWriteKeepsTheRowForTheNextStart)
{
    QTemporaryDir dir;
    storefixtures::put(dir.filePath(QStringLiteral("not-a-folder")), "a file");
    TransferHistoryStore broken(TransferHistoryJournal{dir.filePath(QStringLiteral("not-a-folder/history"))});
    std::optional<bool> told;
    Rig rig(3, [&](DownloadQueueStore::Options &o) {
        o.recordFinished = [&, record = FinishedDownloads::recorder(broken)](const DownloadQueueStore::FinishedDownload &f,
                                                                              std::function<void(bool)> written) {
            record(f, [&told, written](bool ok) {
                told = ok;
                written(ok);
            });
        };
    });
    const QUuid id = rig.add(1, QStringLiteral("alice"));
    const QUuid other = rig.add(2, QStringLiteral("bob"));
    rig.settle();
    // Both rows on disk first: the other's removal is seen below as its row leaving.
    ASSERT_TRUE(opsfixtures::until([&] { return savedIDs(rig).contains(id) && savedIDs(rig).contains(other); }));
    for (const auto &download : rig.started)
        if (download->job.id == id)
            download->result = ending(download->job, SingleDownloadState::completed());
    ASSERT_TRUE(opsfixtures::until([&] { return told.has_value(); }, 20000));
    EXPECT_FALSE(*told);
    // Later writes (another entry's removal) still leave the row.
    rig.store->remove({other});
    ASSERT_TRUE(opsfixtures::until([&] { return !savedIDs(rig).contains(other); }));
    EXPECT_TRUE(savedIDs(rig).contains(id));
    EXPECT_TRUE(broken.message().has_value()) << "the user is told the history was not written";
    opsfixtures::stop(*rig.store);
    EXPECT_TRUE(savedIDs(rig).contains(id));
}

// A kill after the record reached the disk but before the row's deletion was written: the next
// start finds the row and the file in place, records nothing twice and drops the row.
TEST(FinishedDownloadsTest, AKillBetweenTheRecordAndTheRowsDeletionRecoversToOneHistoryRowAndNoQueueRow)
{
    opsfixtures::Rig rig;
    const QString downloads = rig.downloads();
    QDir().mkpath(downloads);
    const QString folder = rig.dir.filePath(QStringLiteral("history"));
    // The file moved into place, its row still naming it.
    auto row = storefixtures::record(1, downloads);
    row.size = 13;
    const SingleDownloadDestination destination{downloads, row.fileName};
    storefixtures::put(destination.path(), "finished file");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(destination.path()).constData(), &st), 0);
    row.partial = {qint64(st.st_dev), quint64(st.st_ino)};
    row.state = DownloadQueueJournal::StateKind::paused;
    ASSERT_TRUE(DownloadQueueJournal(rig.queueFolder()).write({row}, {}, 2));

    {
        // First start: the record is written and confirmed, then the process dies before the
        // answer reaches the queue (the answer is dropped and the store is gone, unstopped).
        TransferHistoryStore history(TransferHistoryJournal{folder});
        std::optional<bool> durable;
        auto o = rig.options();
        o.resumesAtLaunch = false;
        o.recordFinished = [&, record = FinishedDownloads::recorder(history)](const DownloadQueueStore::FinishedDownload &f,
                                                                               std::function<void(bool)>) {
            record(f, [&durable](bool ok) { durable = ok; });
        };
        auto store = rig.make(o);
        ASSERT_TRUE(opsfixtures::until([&] { return durable.has_value(); }, 20000));
        ASSERT_TRUE(*durable);
        EXPECT_EQ(historyIDs(folder), QSet<QUuid>{row.jobID});
        EXPECT_EQ(savedIDs(rig), QSet<QUuid>{row.jobID}) << "the deletion is not written before the answer";
    }
    EXPECT_EQ(savedIDs(rig), QSet<QUuid>{row.jobID});

    // Next start, as the application makes it.
    TransferHistoryStore history(TransferHistoryJournal{folder});
    auto o = rig.options();
    o.resumesAtLaunch = false;
    o.recordFinished = FinishedDownloads::recorder(history);
    auto store = rig.make(o);
    ASSERT_TRUE(opsfixtures::until([&] { return savedIDs(rig).isEmpty(); }, 20000));
    EXPECT_FALSE(store->queue().entry(row.jobID));
    opsfixtures::stop(*store);
    EXPECT_EQ(historyIDs(folder), QSet<QUuid>{row.jobID});
    EXPECT_EQ(history.entries().size(), 1u);
    EXPECT_TRUE(rig.saved().empty());
}

// A completion while a large history still loads is queued: it returns at once with the load
// still running, and its record is written once the load is in.
TEST(FinishedDownloadsTest, ACompletionDuringTheHistorysLoadDoesNotWaitForIt)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("history"));
    FinishedTransfers old;
    const QString longName = QString(400, u'n');
    for (int i = 0; i < 6000; ++i)
        old.push_back(historytest::record(longName + QString::number(i), 1000 + i));
    makeHistory(folder, old);
    ASSERT_TRUE(TransferHistoryJournal(folder).needsBackgroundLoad());

    // The load's own connection waits behind this one.
    HeldDatabase held(TransferHistoryJournal(folder).databasePath());
    TransferHistoryStore history(TransferHistoryJournal{folder});
    ASSERT_TRUE(history.isLoading());
    opsfixtures::Rig rig;
    SingleDownloadJob job = opsfixtures::job(rig.downloads(), 1);
    job.state = SingleDownloadState::completed();
    std::optional<bool> told;
    FinishedDownloads::recorder(history)({job, {}, 1.0}, [&told](bool ok) { told = ok; });
    EXPECT_TRUE(history.isLoading()) << "the completion did not finish the load on the main thread";
    EXPECT_FALSE(told);

    held.release();
    ASSERT_TRUE(opsfixtures::until([&] { return told.has_value(); }, 30000));
    EXPECT_TRUE(*told);
    EXPECT_FALSE(history.isLoading());
    EXPECT_EQ(history.entries().size(), old.size() + 1);
    EXPECT_TRUE(historyIDs(folder).contains(job.id));
}
