// The download queue as the application builds it, on its real stores: a file downloaded before is
// refused with its text, the files-at-once setting sizes the shared peer sessions, and an idle
// session serves although its hub is not connected; the tidy counts reach the settings.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/queue/QueueFixtures.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

const QString kHub = QStringLiteral("adc://127.0.0.1:4111");

struct FakeSession : PeerSessionControl {
    QCoro::Task<PeerSessionState> state() override { co_return PeerSessionState{true, true}; }
    QCoro::Task<> close() override { co_return; }
    void cancel() override {}
};

struct App {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    std::unique_ptr<KestrixDCApp> root = std::make_unique<KestrixDCApp>(defaults);
    QString folder = dir.filePath(QStringLiteral("Downloads"));

    App() { QDir().mkpath(folder); }
    ~App()
    {
        syncwait::wait([](KestrixDCApp *app) -> QCoro::Task<int> {
            co_await app->downloadQueue().stop();
            co_await PeerSessionPool::shared().closeAll();
            co_return 0;
        }(root.get()));
        root.reset();
        PeerSessionPool::shared().setMaximum(8);
    }

    SingleDownloadSelection selection(const QString &nick, qint64 n, const QString &hub = kHub) const
    {
        SingleDownloadSelection s;
        s.source = RemoteFileListSource{QUuid::createUuid(), hub, nick};
        s.remoteName = QStringLiteral("file-%1.bin").arg(n);
        s.remotePath = QStringLiteral("Share/") + s.remoteName;
        s.size = 100'000 + n;
        s.tth = *TigerTreeRoot::validating(queuefixtures::root(quint64(n) + 1));
        return s;
    }
    // Queued as the search and file-list windows queue a file.
    void queue(const SingleDownloadSelection &s) { root->downloads().enqueue(s, {}, folder + u'/' + s.remoteName, std::nullopt); }
    std::optional<DownloadQueueEntry> entryFor(const SingleDownloadSelection &s) const
    {
        for (const DownloadQueueEntry &e : root->downloadQueue().queue().entries())
            if (e.job.selection.tth == s.tth)
                return e;
        return std::nullopt;
    }
};

} // namespace

TEST(QueueWiring, AFileDownloadedBeforeIsRefusedWithItsText)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    App app;
    ASSERT_TRUE(app.root->downloadQueue().skipsDuplicates()) << "skipping is on by default";
    const auto before = app.selection(QStringLiteral("alice"), 1);
    app.root->history().recordDownload(before.remoteName, app.folder + u'/' + before.remoteName, before.size,
                                       {{QStringLiteral("alice"), kHub}}, 1.0, before.tth.base32(), 1'700'000'000.0);
    app.queue(before);
    EXPECT_FALSE(app.entryFor(before));
    EXPECT_EQ(app.root->downloads().notice(), L10n::tr(ru("Пропущено: этот файл уже был скачан.")));

    // A file never downloaded is queued; with skipping off, the old one too.
    const auto fresh = app.selection(QStringLiteral("alice"), 2);
    app.queue(fresh);
    EXPECT_TRUE(app.entryFor(fresh));
    app.root->downloadQueue().setSkipsDuplicates(false);
    app.queue(before);
    EXPECT_TRUE(app.entryFor(before));
}

TEST(QueueWiring, FilesAtOnceSizesTheSharedPeerSessions)
{
    App app;
    PeerSessionPool &pool = PeerSessionPool::shared();
    const struct {
        int files;
        int places;
    } cases[] = {{6, 12}, {2, 8}, {40, 80}, {4, 8}};
    for (const auto &c : cases) {
        app.root->downloadQueue().setFilesAtOnce(c.files);
        EXPECT_EQ(pool.maximum, c.places) << c.files << " files at once";
    }
}

TEST(QueueWiring, AnIdleSessionServesWhileItsHubIsNotConnected)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    App app;
    const auto s = app.selection(QStringLiteral("alice"), 3);
    app.queue(s);
    auto entry = app.entryFor(s);
    ASSERT_TRUE(entry);
    DownloadQueueStore &queue = app.root->downloadQueue();
    queue.pause({entry->id()}); // shown, never started
    entry = app.entryFor(s);
    const DownloadSource source = entry->sources.front();
    EXPECT_EQ(queue.sourceState(source, *entry).text, L10n::tr(ru("Хаб не подключён")));

    // The person's session was given back a moment ago and waits idle in the shared pool.
    PeerSessionPool &pool = PeerSessionPool::shared();
    const DownloadSource pooled{source.hubAddress, source.nickname, {}};
    auto leased = syncwait::wait(pool.lease(pooled, {}, true, [pooled]() -> QCoro::Task<Result<PeerSessionPool::Lease, PeerFileListError>> {
        co_return std::make_shared<PeerLease>(pooled, std::make_shared<FakeSession>(), QUuid());
    }));
    ASSERT_TRUE(leased);
    pool.giveBack(leased.value(), true);
    ASSERT_TRUE(pool.hasIdleLease(pooled));
    EXPECT_EQ(queue.sourceState(source, *entry).text, L10n::tr(ru("Готов")));
}

TEST(QueueWiring, TheTidyCountsReachTheSettingsWhenAMeasurementEnds)
{
    App app;
    // Its only source is on a hub that is neither open nor a favourite: nobody can serve it (nor
    // the files earlier tests left in the same queue).
    const auto s = app.selection(QStringLiteral("alice"), 4);
    app.queue(s);
    ASSERT_TRUE(app.entryFor(s));
    SettingsQueueTidy &tidy = app.root->queueTidy();
    int told = 0;
    QObject counting;
    QObject::connect(&tidy, &SettingsQueueTidy::changed, &counting, [&told] { ++told; });
    // The measurement alone changes nothing in the queue; the pane must still hear its counts.
    QCoro::Task<> measuring = tidy.measure();
    EXPECT_TRUE(syncwait::waitUntil([&] {
        return tidy.tidy() && tidy.tidy()->hopeless == app.root->downloadQueue().queue().count() && told > 0;
    }, 5000))
        << told << " hopeless=" << (tidy.tidy() ? tidy.tidy()->hopeless : -1) << " entries=" << app.root->downloadQueue().queue().count();
}
