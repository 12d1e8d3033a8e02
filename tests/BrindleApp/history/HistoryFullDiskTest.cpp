// The history on a disk that fills and empties again, and without a thread for its writer. The
// full-disk test runs itself again inside a mount namespace of its own (unshare --mount
// --map-root-user) and puts the history folder on a small tmpfs there.
#include "BrindleApp/history/TransferHistoryStore.h"
#include "HistoryFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <pthread.h>

#include <gtest/gtest.h>

using namespace historytest;

namespace {

const char *const fullDiskFlag = "KX_HISTORY_FULL_DISK";

template <typename F>
bool waitUntil(F done, int ms = 20'000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Fills the file system of `folder` to its last byte (a file of zeros that grows until refused).
void fillDisk(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    const QByteArray block(4096, '\0');
    while (f.write(block) == block.size() && f.flush()) {
    }
    f.close();
}

// Records one download under a fresh id and waits for the answer of whether it reached the disk.
std::optional<bool> recordAndWait(TransferHistoryStore &store, const QString &name)
{
    std::optional<bool> written;
    store.recordDownload(name, QStringLiteral("/srv/dl/") + name, 100, {{QStringLiteral("anna"), QStringLiteral("adc://127.0.0.1:1511")}},
                         1, QStringLiteral("UJZDEGXDNCF32EPF3DHODZDOCIS2JHTLGMXGEDN"), 1'700'000'000, QUuid::createUuid(),
                         [&](bool ok) { written = ok; });
    waitUntil([&] { return written.has_value(); });
    return written;
}

QStringList historyNames(const TransferHistoryStore &store)
{
    QStringList out;
    for (const FinishedTransfer &t : store.entries())
        out << t.name;
    out.sort();
    return out;
}

} // namespace

// The sequence that ended the process with SIGBUS while the history kept a write-ahead log (its
// index is a memory-mapped file): a record fails on a full disk, space comes back, the history
// is opened again, the disk fills again and the next record fails there too. Every failure is
// told with its reason, none ends the process, and once space is back each record is on disk
// exactly once.
TEST(HistoryFullDisk, RecordsOnAFullDiskFailWithTheReasonAndAreWrittenOnceSpaceIsBack)
{
    if (qEnvironmentVariableIsEmpty(fullDiskFlag)) {
        for (const char *program : {"unshare", "mount"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        if (!runTool(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("true")}))
            GTEST_SKIP() << "mount namespaces are not available here";
        QProcess inner;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(fullDiskFlag), QStringLiteral("1"));
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                                                QCoreApplication::applicationFilePath(),
                                                QStringLiteral("--gtest_filter=HistoryFullDisk.Records*")});
        ASSERT_TRUE(inner.waitForFinished(120000));
        const QByteArray out = inner.readAll();
        EXPECT_EQ(inner.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
        return;
    }

    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_TRUE(runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=2m"), QStringLiteral("tmpfs"), disk}));
    const TransferHistoryJournal journal{disk + QStringLiteral("/SingleDownload")};
    const QString ballast = disk + QStringLiteral("/ballast");
    const QString fullText = QString::fromLocal8Bit(strerrordesc_np(ENOSPC));

    {
        TransferHistoryStore store(journal);
        ASSERT_EQ(recordAndWait(store, QStringLiteral("a.bin")), true);
        fillDisk(ballast);
        ASSERT_EQ(recordAndWait(store, QStringLiteral("b.bin")), false);
        ASSERT_TRUE(store.message());
        EXPECT_TRUE(store.message()->contains(fullText)) << store.message()->toStdString();
        EXPECT_FALSE(QFile::exists(journal.databasePath() + QStringLiteral("-shm")));
        ASSERT_TRUE(QFile::remove(ballast));
        EXPECT_TRUE(store.flush()) << "the record waiting in memory is written once space is back";
        EXPECT_FALSE(store.message()) << "the problem is cleared by the write that succeeds";
    }
    const QStringList later[] = {{QStringLiteral("c.bin"), QStringLiteral("d.bin")}, {QStringLiteral("e.bin")}};
    QStringList expected{QStringLiteral("a.bin"), QStringLiteral("b.bin")};
    for (const QStringList &records : later) {
        SCOPED_TRACE(records.join(QLatin1Char(' ')).toStdString());
        TransferHistoryStore store(journal);
        EXPECT_EQ(historyNames(store), expected);
        fillDisk(ballast);
        for (const QString &name : records)
            EXPECT_EQ(recordAndWait(store, name), false);
        EXPECT_FALSE(store.flush());
        EXPECT_TRUE(store.message() && store.message()->contains(fullText));
        ASSERT_TRUE(QFile::remove(ballast));
        EXPECT_TRUE(store.flush());
        expected << records;
    }
    {
        TransferHistoryStore reopened(journal);
        EXPECT_EQ(historyNames(reopened), expected);
        EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QString::number(expected.size()));
    }
    EXPECT_TRUE(runTool(QStringLiteral("umount"), {disk}));
}

// A history file an older version left in write-ahead logging is switched to a rollback journal
// when it is opened, and keeps every record.
TEST(HistoryFullDisk, AnOlderWriteAheadLoggedFileIsSwitchedAndKeepsItsRecords)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal{dir.filePath(QStringLiteral("SingleDownload"))};
    const FinishedTransfer kept = record(QStringLiteral("old.bin"), 1'700'000'000);
    {
        auto db = TransferHistoryDatabase::open(journal);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->apply({kept}, {}).ok());
    }
    ASSERT_TRUE(sqlExec(journal.databasePath(), "PRAGMA journal_mode=WAL"));
    ASSERT_EQ(sqlText(journal.databasePath(), "PRAGMA journal_mode"), QStringLiteral("wal"));
    TransferHistoryStore store(journal);
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries().front().id, kept.id);
    EXPECT_EQ(recordAndWait(store, QStringLiteral("new.bin")), true);
    EXPECT_EQ(sqlText(journal.databasePath(), "PRAGMA journal_mode"), QStringLiteral("delete"));
    EXPECT_FALSE(QFile::exists(journal.databasePath() + QStringLiteral("-shm")));
    EXPECT_EQ(sqlText(journal.databasePath(), "SELECT COUNT(*) FROM history"), QStringLiteral("2"));
}

// With no thread to be had for its writer, the history is read, shown and kept read-only with
// the reason on screen: nothing ends the process, and nothing is said to be on disk.
TEST(HistoryFullDisk, AWriterWithoutAThreadLeavesTheHistoryReadOnlyAndSaysWhy)
{
    QTemporaryDir dir;
    const TransferHistoryJournal journal{dir.filePath(QStringLiteral("SingleDownload"))};
    {
        TransferHistoryStore store(journal);
        ASSERT_EQ(recordAndWait(store, QStringLiteral("a.bin")), true);
    }
    // A default stack larger than any address space: every thread start fails as it does when
    // the system has no thread (or no memory) to give.
    pthread_attr_t normal;
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    pthread_attr_t huge;
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t(1) << 46), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    std::optional<TransferHistoryStore> store;
    store.emplace(journal);
    ASSERT_EQ(pthread_setattr_default_np(&normal), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&normal);

    EXPECT_EQ(historyNames(*store), QStringList{QStringLiteral("a.bin")});
    EXPECT_FALSE(store->isWritable());
    ASSERT_TRUE(store->message());
    EXPECT_EQ(*store->message(), TransferHistoryError::noThread().description());
    EXPECT_EQ(recordAndWait(*store, QStringLiteral("b.bin")), false);
    EXPECT_FALSE(store->flush());
    store.reset();
    TransferHistoryStore later(journal);
    EXPECT_EQ(historyNames(later), QStringList{QStringLiteral("a.bin")});
}
