// Launch and the neighbours: the old single-download journal carried over, one meet per burst of
// hub and pool changes, files downloaded before, settings that act only on a change, and
// dropping a person from the queue.
#include "StoreFixtures.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace opsfixtures;

namespace {

// An old journal's record of a download begun outside the downloads root, its partial file
// on disk beside the destination.
QJsonObject oldRecord(const QString &directory, const SingleDownloadPartialFile::Identity &partial, const QUuid &id)
{
    const auto r = storefixtures::record(1, directory);
    return QJsonObject{{QStringLiteral("version"), 1},
                       {QStringLiteral("jobID"), id.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("hubAddress"), storefixtures::hub},
                       {QStringLiteral("nickname"), QStringLiteral("peer")},
                       {QStringLiteral("remotePath"), r.remotePath},
                       {QStringLiteral("remoteName"), r.remoteName},
                       {QStringLiteral("size"), 1000},
                       {QStringLiteral("tth"), r.tth},
                       {QStringLiteral("directory"), directory},
                       {QStringLiteral("fileName"), r.fileName},
                       {QStringLiteral("received"), 40},
                       {QStringLiteral("partial"), QJsonObject{{QStringLiteral("device"), partial.device},
                                                               {QStringLiteral("inode"), qint64(partial.inode)}}},
                       {QStringLiteral("updatedAt"), 786000000.5}};
}

} // namespace

TEST(QueueStoreLaunch, TheOldDownloadIsCarriedOverHeldAndItsJournalDeleted)
{
    Rig rig;
    const QString oldFolder = rig.dir.filePath(QStringLiteral("old"));
    QDir().mkpath(oldFolder);
    const SingleDownloadJournal legacy(oldFolder);
    const QString destination = rig.dir.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(destination);
    const QUuid id = QUuid::createUuid();
    const SingleDownloadDestination place{destination, QStringLiteral("file-1.bin")};
    auto partial = SingleDownloadPartialFile::create(place.legacyPartialPath(id));
    ASSERT_TRUE(partial.ok());
    ASSERT_TRUE((*partial)->write(QByteArray(40, 'x'), 0, 40).ok());
    storefixtures::put(legacy.path(), QJsonDocument(oldRecord(destination, (*partial)->identity(), id)).toJson());
    partial->reset();

    auto options = rig.options();
    options.legacy = legacy;
    options.resumesAtLaunch = true; // holds are released before the old download comes in
    auto store = rig.make(std::move(options));
    const auto entry = store->queue().entry(id);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->restartHold);
    EXPECT_TRUE(entry->partial);
    EXPECT_EQ(entry->job.state.received(), 40);
    // The journal goes once the download's row is written, never before.
    until([&] { return !QFileInfo::exists(legacy.path()) || !rig.saved().empty(); });
    ASSERT_EQ(rig.saved().size(), 1u) << "the old journal went before the row of its download was written";
    until([&] { return !QFileInfo::exists(legacy.path()); });
    EXPECT_FALSE(QFileInfo::exists(legacy.path()));
    EXPECT_FALSE(store->message());
    stop(*store);
    ASSERT_EQ(rig.saved().size(), 1u);

    // A record whose partial file is not the one it names: nothing queued, the reason told, the
    // journal deleted all the same.
    Rig other;
    storefixtures::put(legacy.path(), QJsonDocument(oldRecord(destination, {1, 2}, QUuid::createUuid())).toJson());
    auto refusing = other.options();
    refusing.legacy = legacy;
    auto second = other.make(std::move(refusing));
    EXPECT_EQ(second->queue().count(), 0);
    ASSERT_TRUE(second->message());
    EXPECT_TRUE(second->message()->startsWith(L10n::tr(ru("Прежняя загрузка не восстановлена: {0}", QString()))));
    EXPECT_FALSE(QFileInfo::exists(legacy.path()));
    stop(*second);
}

TEST(QueueStoreLaunch, ABurstOfChangesMakesOneMeetAndOneRequest)
{
    Rig rig;
    auto options = rig.options();
    int meets = 0;
    int urgent = 0;
    int calm = 0;
    options.meetAwaitedPeople = [&] { ++meets; };
    options.scheduler = [&](bool isUrgent) { ++(isUrgent ? urgent : calm); };
    options.meetDelay = std::chrono::milliseconds(50);
    options.resumesAtLaunch = false;
    auto store = rig.make(std::move(options));
    const auto j = job(rig.downloads(), 1);
    ASSERT_TRUE(store->add(j));
    struct Waking : FakeRunner {
        int wakes = 0;
        void wake() override { ++wakes; }
    };
    auto runner = std::make_shared<Waking>();
    runner->store = store.get();
    runner->id = j.id;
    store->attachRunner(j.id, runner);
    calm = 0;
    for (int i = 0; i < 20; ++i)
        store->sourcesMayHaveChanged();
    EXPECT_EQ(runner->wakes, 20); // every change wakes the running downloads at once
    EXPECT_TRUE(store->meetPending());
    ASSERT_TRUE(until([&] { return !store->meetPending(); }));
    EXPECT_EQ(meets, 1);
    EXPECT_EQ(calm, 1);
    store->sourcesMayHaveChanged();
    ASSERT_TRUE(until([&] { return meets == 2; }));
    stop(*store);
}

TEST(QueueStoreLaunch, ADownloadMovesDataWhileOneOfItsConnectionsTransfersAtASpeed)
{
    using Connection = SingleDownloadRunner::Connection;
    using Phase = Connection::Phase;
    struct Live : FakeRunner {
        std::vector<Connection> live;
        std::vector<Connection> connections() const override { return live; }
    };
    const auto connection = [](Phase phase, std::optional<double> speed) {
        Connection c;
        c.phase = phase;
        c.bytesPerSecond = speed;
        return c;
    };
    const struct {
        std::vector<Connection> connections;
        bool moving;
    } cases[] = {
        {{connection(Phase::checking, 500.0), connection(Phase::transferring, std::nullopt)}, false}, // no speed measured yet
        {{connection(Phase::transferring, 100.0), connection(Phase::transferring, 50.0)}, true},      // counted once
        {{connection(Phase::transferring, 0.0)}, false},
        {{connection(Phase::connecting, 10.0), connection(Phase::tree, 10.0)}, false},
        {{}, false},
    };
    Rig rig;
    auto options = rig.options();
    options.resumesAtLaunch = false;
    auto store = rig.make(std::move(options));
    qint64 moving = 0;
    int n = 0;
    for (const auto &c : cases) {
        const auto j = job(rig.downloads(), ++n);
        ASSERT_TRUE(store->add(j));
        auto runner = std::make_shared<Live>();
        runner->store = store.get();
        runner->id = j.id;
        runner->live = c.connections;
        EXPECT_EQ(runner->movesData(), c.moving) << n;
        store->attachRunner(j.id, runner);
        moving += c.moving ? 1 : 0;
        EXPECT_EQ(store->movingDownloads(), moving) << n;
    }
    stop(*store);
}

TEST(QueueStoreLaunch, FilesDownloadedBeforeAreRefusedWhileDuplicatesAreSkipped)
{
    Rig rig;
    auto store = rig.make();
    auto index = CompletedDownloadIndex::open(std::nullopt);
    ASSERT_TRUE(index.ok());
    const auto done = job(rig.downloads(), 1);
    ASSERT_TRUE((*index)->record(done.selection.tth.base32(), done.selection.size).ok());
    store->attachHistory(*index);
    EXPECT_EQ(store->add(done).error(), DownloadQueueError::previouslyDownloaded);
    ASSERT_TRUE(store->add(job(rig.downloads(), 2)));
    const auto batch = addAll(*store, DownloadQueueStore::prepare({{QStringLiteral("done"), job(rig.downloads(), 1)},
                                                                  {QStringLiteral("new"), job(rig.downloads(), 3)}}),
                                     std::nullopt);
    EXPECT_EQ(batch.downloadedBefore, QStringList{QStringLiteral("done")});
    EXPECT_TRUE(batch.skipped.isEmpty());
    EXPECT_EQ(batch.added.size(), 1);

    // A history without its index: a single file is refused with the index's text, a batch
    // lists its files as refused.
    store->attachHistory(nullptr);
    const auto refused = store->add(job(rig.downloads(), 4));
    ASSERT_FALSE(refused);
    EXPECT_EQ(errorDescription(refused.error()),
              L10n::tr(CompletedDownloadIndex::userText(CompletedDownloadIndex::Failure::unavailable)));
    const auto none = addAll(*store, DownloadQueueStore::prepare({{QStringLiteral("x"), job(rig.downloads(), 5)}}),
                                    std::nullopt);
    EXPECT_EQ(none.refused, QStringList{QStringLiteral("x")});
    // With duplicates allowed the history is not asked.
    store->setSkipsDuplicates(false);
    EXPECT_TRUE(store->add(job(rig.downloads(), 6)));
    stop(*store);
}

TEST(QueueStoreLaunch, SettersActOnlyOnAChange)
{
    Rig rig;
    auto options = rig.options();
    int requests = 0;
    options.scheduler = [&](bool) { ++requests; };
    options.resumesAtLaunch = false;
    auto store = rig.make(std::move(options));
    requests = 0;
    store->setFilesAtOnce(3); // the value it has: written, pool set, no pass
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(rig.defaults->integer(QStringLiteral("downloads.filesAtOnce.v1")), 3);
    EXPECT_EQ(rig.pool->slotCount, 8);
    store->setFilesAtOnce(-5);
    EXPECT_EQ(store->filesAtOnce(), 1);
    EXPECT_EQ(requests, 1);
    store->setFilesAtOnce(150);
    EXPECT_EQ(rig.pool->slotCount, 200);
    EXPECT_EQ(rig.defaults->integer(QStringLiteral("downloads.filesAtOnce.v1")), 100);

    // Unchanged Boolean settings and folder modes write nothing.
    store->setPriorityBySize(true);
    store->setResumesAtLaunch(false);
    store->setDropsSlowSources(true);
    store->setFolderMode(DownloadLayout::Mode::byPerson);
    for (const char *key : {"downloads.priorityBySize.v1", "downloads.dropSlowSources.v1", "downloads.folderMode.v1"})
        EXPECT_FALSE(rig.defaults->contains(QString::fromLatin1(key))) << key;
    store->setFolderMode(DownloadLayout::Mode::byCollection);
    EXPECT_EQ(rig.defaults->string(QStringLiteral("downloads.folderMode.v1")), QStringLiteral("byCollection"));
    EXPECT_EQ(rig.defaults->boolValue(QStringLiteral("downloads.folderPerPerson.v1")), false);
    stop(*store);
}

TEST(QueueStoreLaunch, DroppingAPersonKeepsLastAndActiveSources)
{
    Rig rig;
    auto store = rig.make();
    const auto shared = job(rig.downloads(), 1, 1000, QStringLiteral("alice"));
    ASSERT_TRUE(store->add(shared));
    ASSERT_FALSE(store->add(job(rig.downloads() + QStringLiteral("/b"), 1, 1000, QStringLiteral("bob"))));
    const auto only = job(rig.downloads(), 2, 1000, QStringLiteral("alice"));
    ASSERT_TRUE(store->add(only));
    const auto busy = job(rig.downloads(), 3, 1000, QStringLiteral("alice"));
    ASSERT_TRUE(store->add(busy));
    ASSERT_FALSE(store->add(job(rig.downloads() + QStringLiteral("/c"), 3, 1000, QStringLiteral("bob"))));
    const DownloadSource aliceOnBusy = store->queue().entry(busy.id)->sources.front();
    store->setActivity(busy.id, aliceOnBusy, DownloadQueueStore::SourceActivity{});
    DownloadQueueStore::SourceHealth health;
    health.problem = QStringLiteral("slow");
    store->setSourceHealth(shared.id, store->queue().entry(shared.id)->sources.front(), health);

    const auto removal = store->removeEverywhere(QStringLiteral("alice"));
    EXPECT_EQ(removal.removedFrom, std::vector<QUuid>{shared.id});
    EXPECT_EQ(removal.onlySource, QSet<QUuid>{only.id});
    EXPECT_EQ(removal.activeNow, QSet<QUuid>{busy.id});
    EXPECT_FALSE(store->sourceHealth().contains(shared.id) && !store->sourceHealth()[shared.id].isEmpty());
    EXPECT_EQ(store->queue().entry(shared.id)->sources.size(), 1u);

    // One job: never the last source, never an active one.
    store->removePerson({store->queue().entry(only.id)->sources.front()}, only.id);
    EXPECT_EQ(store->queue().entry(only.id)->sources.size(), 1u);
    store->removePerson({aliceOnBusy}, busy.id);
    EXPECT_EQ(store->queue().entry(busy.id)->sources.size(), 2u);
    store->setActivity(busy.id, aliceOnBusy, std::nullopt);
    store->removePerson({aliceOnBusy}, busy.id);
    EXPECT_EQ(store->queue().entry(busy.id)->sources.size(), 1u);
    stop(*store);
}
