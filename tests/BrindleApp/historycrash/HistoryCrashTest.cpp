// The history database survives SIGKILL at any moment of a write: each restart finds a database
// that passes integrity_check and holds every batch whose transaction had committed.
#include "BrindleApp/history/TransferHistoryDatabase.h"
#include "support/KilledWriter.h"
#include "../history/HistoryFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

const QString writer = QStringLiteral(KX_BIN_DIR "/HistoryCrashWriter");

TEST(HistoryCrash, KilledWritesLeaveAnIntactDatabaseWithEveryCommittedRecord)
{
    ASSERT_TRUE(QFile::exists(writer));
    QTemporaryDir dir;
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(0, 15), batches(0, 3);
    QElapsedTimer spent;
    spent.start();
    int runs = 0, runsWithData = 0;
    // Bounded in time rather than in runs, so a loaded machine makes the test shorter, not longer.
    for (; runs < 40 && spent.elapsed() < 4000; ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        const QString folder = dir.path() + QStringLiteral("/r%1").arg(runs);
        const int last = kxtest::runUntilReportedThenKill(writer, {folder}, batches(random), delay(random));
        const TransferHistoryJournal journal(folder);
        if (!QFile::exists(journal.databasePath())) {
            EXPECT_EQ(last, 0);
            continue;
        }
        EXPECT_EQ(historytest::sqlText(journal.databasePath(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        auto loaded = journal.load();
        ASSERT_TRUE(loaded.ok()) << int(loaded.error().kind);
        const std::size_t count = *loaded ? (*loaded)->size() : 0;
        // A batch may have committed just before the kill, without the time to report it.
        EXPECT_TRUE(count == 200u * std::size_t(last) || count == 200u * std::size_t(last + 1))
            << count << " records after batch " << last;
        runsWithData += count > 0;
        QDir(folder).removeRecursively();
    }
    EXPECT_GT(runsWithData, runs / 3) << "the kills came too early to test anything";
}

} // namespace
