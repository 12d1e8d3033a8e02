// Progress of a running download reaches the views as one store notification at a time.
#include "SchedulerFixtures.h"

using namespace schedfixtures;

namespace {

void pass(std::chrono::milliseconds time)
{
    syncwait::wait([time]() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(time);
        co_return 0;
    }());
}

// One download for alice, started by the scheduler and reporting its first bytes.
void startOneTransfer(Rig &rig, QUuid &id, FakeDownload *&download)
{
    id = rig.add(1, QStringLiteral("alice"));
    rig.settle();
    ASSERT_EQ(rig.startedIDs(), QSet<QUuid>{id});
    download = rig.started.front().get();
    download->hooks.changed(ending(download->job, SingleDownloadState::transferring(0)));
    rig.settle();
}

} // namespace

TEST(SchedulerProgress, ManyReportsOfARunningDownloadMakeOneNotificationAndNoneAfterStop)
{
    // The list is not watched: every notification counted is one of progress.
    Rig rig(3, [](DownloadQueueStore::Options &o) { o.projectsWhileHidden = false; });
    QUuid id;
    FakeDownload *started = nullptr;
    ASSERT_NO_FATAL_FAILURE(startOneTransfer(rig, id, started));
    FakeDownload &download = *started;

    int notices = 0;
    QObject counting;
    QObject::connect(rig.store.get(), &DownloadQueueStore::willChange, &counting, [&] { ++notices; });
    for (qint64 received = 10; received <= 500; received += 10)
        download.hooks.changed(ending(download.job, SingleDownloadState::transferring(received)));
    EXPECT_EQ(notices, 0); // gathered, not sent one by one
    EXPECT_TRUE(opsfixtures::until([&] { return notices > 0; }));
    pass(1000ms);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(rig.store->queue().entry(id)->job.state.received(), 500);

    // A notice still waiting when the store stops is never sent.
    download.hooks.changed(ending(download.job, SingleDownloadState::transferring(600)));
    opsfixtures::stop(*rig.store);
    const int atStop = notices;
    pass(1000ms);
    EXPECT_EQ(notices, atStop);
}

TEST(SchedulerProgress, TheNotificationBringsTheListedRowUpToDate)
{
    Rig rig(3);
    QUuid id;
    FakeDownload *started = nullptr;
    ASSERT_NO_FATAL_FAILURE(startOneTransfer(rig, id, started));
    FakeDownload &download = *started;
    opsfixtures::settle(*rig.store);

    const auto shown = [&]() -> qint64 {
        for (const DownloadQueueRowModel &row : rig.store->rows())
            if (row.jobID == id)
                return row.downloaded;
        return -1;
    };
    download.hooks.changed(ending(download.job, SingleDownloadState::transferring(700)));
    EXPECT_TRUE(opsfixtures::until([&] { return shown() == 700; }));
}
