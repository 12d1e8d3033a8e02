// A download the scheduler completes reaches the transfer history (and through it the finished
// notice and log line); one that is cancelled does not.
#include "BrindleApp/app/shell/FinishedDownloads.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/scheduler/SchedulerFixtures.h"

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
            download->cancel();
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
