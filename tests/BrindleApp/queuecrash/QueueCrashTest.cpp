// The queue's files survive SIGKILL at any moment: each restart finds an intact database holding
// exactly the batches whose write had committed, and a killed migration is simply done again.
#include "BrindleApp/queue/DownloadQueue.h"
#include "BrindleApp/queue/DownloadQueueDatabase.h"
#include "BrindleApp/queue/DownloadQueueJournal.h"
#include "support/KilledWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <random>
#include <sqlite3.h>

namespace {

const QString writer = QStringLiteral(KX_BIN_DIR "/QueueCrashWriter");

struct Killed {
    int lastReported = 0;
};

// Kills the writer `delayMs` after it has reported `batches` committed batches.
Killed runAndKill(const QString &mode, const QString &folder, int delayMs, int batches = 0)
{
    return Killed{kxtest::runUntilReportedThenKill(writer, {mode, folder}, batches, delayMs)};
}

QString sqlText(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    QString v;
    if (s && sqlite3_step(s) == SQLITE_ROW)
        v = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return v;
}

TEST(QueueCrash, KilledWritersLeaveExactlyTheCommittedBatches)
{
    ASSERT_TRUE(QFile::exists(writer));
    QTemporaryDir dir;
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(0, 40), batches(0, 2);
    int runsWithData = 0;
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString folder = dir.path() + QStringLiteral("/r%1").arg(run);
        const int after = batches(random);
        const Killed killed = runAndKill(QStringLiteral("write"), folder, delay(random) + (after == 0 ? 5 : 0), after);
        const DownloadQueueJournal journal(folder);
        if (!QFile::exists(journal.databasePath())) {
            EXPECT_EQ(killed.lastReported, 0);
            continue;
        }
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(journal.databasePath().toUtf8().constData(), &db), SQLITE_OK);
            EXPECT_EQ(sqlText(db, "PRAGMA integrity_check"), QStringLiteral("ok"));
            // Killed while the new file was being set up: no table yet, and nothing committed.
            if (sqlText(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'entries'") == QLatin1String("1"))
                EXPECT_EQ(sqlText(db, "SELECT COUNT(*) = COUNT(DISTINCT folder || '/' || file_name) FROM entries"),
                          QStringLiteral("1"));
            else
                EXPECT_EQ(killed.lastReported, 0);
            sqlite3_close(db);
        }
        auto restored = journal.restoreQueue({});
        ASSERT_TRUE(restored.ok());
        const qsizetype count = *restored ? (*restored)->count() : 0;
        // A batch may have committed just before the kill, without the time to report it.
        EXPECT_TRUE(count == 5000 * killed.lastReported || count == 5000 * (killed.lastReported + 1))
            << count << " entries after batch " << killed.lastReported;
        EXPECT_EQ(count % 5000, 0);
        runsWithData += count > 0;
        DownloadQueueDatabase::forget(journal.databasePath());
        QDir(folder).removeRecursively();
    }
    EXPECT_GT(runsWithData, 25) << "the kills came too early to test anything";
}

TEST(QueueCrash, AKilledMigrationLeavesTheJournalAndRunsAgain)
{
    const QString fixture = QStringLiteral(KX_SOURCE_DIR "/../shared/fixtures/lzfse/queue-v2-20000.kxq1");
    ASSERT_TRUE(QFile::exists(fixture)) << "missing fixture " << fixture.toStdString();
    QTemporaryDir dir;
    // Spread over the whole migration: reading, building the database aside, renaming it in.
    const int delays[] = {20, 120, 250, 400};
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const QString folder = dir.path() + QStringLiteral("/m%1").arg(run);
        QDir().mkpath(folder);
        const QString current = folder + QStringLiteral("/download-queue.v2.json");
        ASSERT_TRUE(QFile::copy(fixture, current));
        runAndKill(QStringLiteral("migrate"), folder, delays[run]);
        const DownloadQueueJournal journal(folder);
        // Either the migration finished (database in place) or the journal is still there.
        EXPECT_TRUE(QFile::exists(journal.databasePath()) || QFile::exists(current));
        auto restored = journal.restoreQueue({});
        ASSERT_TRUE(restored.ok());
        ASSERT_TRUE(*restored);
        EXPECT_EQ((*restored)->count(), 20'000);
        EXPECT_FALSE(QFile::exists(current));
        DownloadQueueDatabase::forget(journal.databasePath());
    }
}

TEST(QueueCrash, ASmallJournalMigratesWithinAModestAddressSpace)
{
    // A journal of a few kilobytes must not need a buffer the size of the largest journal allowed
    // (2 GiB): with less address space than that the migration still succeeds.
    const QString fixture = QStringLiteral(KX_SOURCE_DIR "/../shared/fixtures/lzfse/queue-v2-3.kxq1");
    ASSERT_TRUE(QFile::exists(fixture)) << "missing fixture " << fixture.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(fixture, dir.filePath(QStringLiteral("download-queue.v2.json"))));
    QProcess migrate;
    migrate.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -v 1048576 && exec \"$0\" migrate \"$1\""),
                                              writer, dir.path()});
    ASSERT_TRUE(migrate.waitForFinished(120000)) << migrate.errorString().toStdString();
    EXPECT_EQ(migrate.exitStatus(), QProcess::NormalExit) << migrate.readAllStandardError().toStdString();
    EXPECT_EQ(migrate.exitCode(), 0) << migrate.readAllStandardError().toStdString();
    const DownloadQueueJournal journal(dir.path());
    auto restored = journal.restoreQueue({});
    ASSERT_TRUE(restored.ok());
    ASSERT_TRUE(*restored);
    EXPECT_EQ((*restored)->count(), 3);
    DownloadQueueDatabase::forget(journal.databasePath());
}

} // namespace
