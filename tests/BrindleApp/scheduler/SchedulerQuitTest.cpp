// Quitting while a finished download's file is being checked, with the real runner over fake
// peers: the bytes stay, the entry is saved as paused with every byte, and the next start checks
// the file and puts it in place without fetching anything again.
#include "BrindleApp/downloads/runner/FakeSources.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;
using Runner = SingleDownloadRunner;

namespace {

constexpr qint64 kSize = 3 * 1024 * 1024 + 321;

// How the check behaves once the quit asks the download to pause.
enum class Check {
    givesUp,       // ends as soon as its stop is asked for
    finishesLater, // ignores the ask and ends with the right root well after it
};

struct Launch {
    std::unique_ptr<DownloadQueueStore> store;
    std::unique_ptr<DownloadQueueScheduler> scheduler;
};

// The store and the scheduler joined as the application joins them; `verify` stands for the
// whole-file check.
Launch launch(const opsfixtures::Rig &rig, fakes::FakeNetwork &net,
              std::function<QCoro::Task<Runner::Outcome<TigerTreeRoot>>(QString, const TaskCancel *)> verify)
{
    auto o = rig.options();
    o.connected = [](const RemoteFileListSource &) { return true; };
    o.reachable = [](const DownloadSource &) { return true; };
    Launch made;
    made.store = rig.make(o);
    DownloadQueueScheduler::Options so;
    so.freeSpaceMargin = 0;
    so.makeDownload = DownloadQueueScheduler::runnerDownloads([&net, verify] {
        Runner::Dependencies d = net.dependencies(false, false);
        d.verify = [verify](QString path, qint64, TigerTreeRoot, const TaskCancel *cancel) { return verify(path, cancel); };
        return d;
    });
    made.scheduler = std::make_unique<DownloadQueueScheduler>(made.store.get(), so);
    return made;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SchedulerQuit, AQuitDuringTheFileCheckKeepsEveryByteAndTheNextStartFinishesTheFile)
{
    for (const Check mode : {Check::givesUp, Check::finishesLater}) {
        SCOPED_TRACE(int(mode));
        opsfixtures::Rig rig;
        fakes::FakeNetwork net(kSize);
        net.tth = *TigerTreeRoot::validating(QString(38, QLatin1Char('D')) + QLatin1Char('Q'));
        SingleDownloadJob job = opsfixtures::job(rig.downloads(), 1, kSize);
        job.selection.tth = net.tth;
        ASSERT_TRUE(QDir().mkpath(job.destination->directory));

        bool checking = false;
        bool pauseSeen = false;
        {
            // The check holds far past any wait a quit could afford.
            Launch first = launch(rig, net, [&](QString, const TaskCancel *cancel) -> QCoro::Task<Runner::Outcome<TigerTreeRoot>> {
                checking = true;
                while (!cancel->isCancelled())
                    co_await QCoro::sleepFor(10ms);
                pauseSeen = true;
                if (mode == Check::finishesLater) {
                    co_await QCoro::sleepFor(1500ms);
                    co_return net.tth;
                }
                co_return Runner::Outcome<TigerTreeRoot>::failure(Runner::Cancelled{});
            });
            ASSERT_TRUE(first.store->add(job));
            ASSERT_TRUE(opsfixtures::until([&] { return checking; }, 30000)) << "the download never reached its check";
            const QString partial = job.destination->partialPath(job.id);
            ASSERT_EQ(QFileInfo(partial).size(), kSize);

            opsfixtures::stop(*first.store);
            EXPECT_TRUE(pauseSeen);
            EXPECT_TRUE(first.store->running().isEmpty());
            const auto rows = rig.saved();
            if (mode == Check::givesUp) {
                // Kept whole, and saved as a paused entry holding every byte.
                EXPECT_EQ(contents(partial), net.content);
                EXPECT_FALSE(QFileInfo::exists(job.destination->path()));
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows.front().jobID, job.id);
                EXPECT_EQ(rows.front().state, DownloadQueueJournal::StateKind::paused);
            } else {
                // The check that ignored the pause ended well: the file is in place.
                EXPECT_EQ(contents(job.destination->path()), net.content);
                EXPECT_TRUE(rows.empty());
            }
        }
        if (mode == Check::finishesLater)
            continue;

        // The next start: the restored entry is resumed, checked and put in place, and no byte is
        // asked of any peer again.
        const int transfersBefore = net.count(QStringLiteral("transfer"));
        Launch second = launch(rig, net, [&](QString path, const TaskCancel *) -> QCoro::Task<Runner::Outcome<TigerTreeRoot>> {
            co_await QCoro::sleepFor(1ms);
            co_return contents(path) == net.content ? net.tth : fakes::root('C');
        });
        ASSERT_TRUE(opsfixtures::until([&] { return QFileInfo::exists(job.destination->path()); }, 30000))
            << "the restored download never finished";
        EXPECT_EQ(contents(job.destination->path()), net.content);
        EXPECT_EQ(net.count(QStringLiteral("transfer")), transfersBefore);
        ASSERT_TRUE(opsfixtures::until([&] { return second.store->queue().count() == 0; }));
        opsfixtures::stop(*second.store);
    }
}
