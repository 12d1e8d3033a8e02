// The search pane over real hubs and peers: ncdc and eiskaltdcpp-daemon share the same file, the
// pane shows it as one row with two sources, and "Download" queues it with both users as
// sources. The queue store's scheduler, wired to the hub stores as the application wires it,
// then fetches the file from one of them and it must arrive byte for byte.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/search/integration/MultiHubSearchFixture.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"
#include "support/FileDigests.h"

#include <QAction>
#include <QApplication>
#include <QTreeWidget>

namespace {

struct SearchPaneDownload : multihubsearch::MultiHubSearch {
    opsfixtures::Rig rig;
    std::unique_ptr<DownloadQueueStore> queue;
    std::shared_ptr<frontend::FakePanels> panels = std::make_shared<frontend::FakePanels>();
    std::unique_ptr<SingleDownloadStore> downloads;
    std::vector<std::unique_ptr<PeerInbox>> inboxes;
    PeerSessionPool pool;
    std::unique_ptr<DownloadQueueScheduler> scheduler;
    std::optional<SingleDownloadJob> ended;

    // The hub store signed in at a source's hub, if any.
    HubBrowserStore *storeAt(const QString &address) const
    {
        for (const auto &store : stores) {
            const auto active = store->activeAddress();
            if (active && active->canonicalURL() == address)
                return store.get();
        }
        return nullptr;
    }

    void SetUp() override
    {
        MultiHubSearch::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Peers reach back through each hub store's own inbox, answering with its own CID.
        for (const auto &store : stores) {
            inboxes.push_back(std::make_unique<PeerInbox>());
            HubBrowserStore *const s = store.get();
            inboxes.back()->adcIdentity = [s]() -> std::optional<QString> {
                return s->snapshot() ? s->snapshot()->ownCID : std::nullopt;
            };
            store->peerInbox = inboxes.back().get();
            store->users().viewers = 1;
        }
        auto o = rig.options();
        o.connected = [this](const RemoteFileListSource &s) {
            return HubFileListService::requireConnection(s, storeAt(s.address)).ok();
        };
        o.reachable = [this](const DownloadSource &s) {
            HubBrowserStore *const store = storeAt(s.hubAddress);
            return store && store->users().directory().users.contains(s.nickname);
        };
        queue = rig.make(o);
        ASSERT_TRUE(opsfixtures::until([&] { return !queue->restoring(); }));
        QDir().mkpath(rig.downloads());
        queue->setDownloadRoot(rig.downloads());
        // A source counts while its hub store still runs the connection it came through.
        downloads = std::make_unique<SingleDownloadStore>(
            queue.get(),
            [this](const RemoteFileListSource &source) -> std::optional<HubFileListError> {
                for (const auto &store : stores) {
                    if (store->isConnected() && store->connectionID() == source.connectionID)
                        return std::nullopt;
                }
                return HubFileListError(HubFileListError::Kind::sourceDisconnected);
            },
            rig.defaults.get(), panels);
    }
    // The scheduler over the queue with the production runner: pool, hub store by address, trees.
    void startScheduler()
    {
        DownloadQueueScheduler::Options so;
        so.hubConnection = [this](const QString &hubAddress) -> std::optional<QUuid> {
            HubBrowserStore *const store = storeAt(hubAddress);
            if (store && store->isConnected())
                return store->connectionID();
            return std::nullopt;
        };
        so.makeDownload = DownloadQueueScheduler::runnerDownloads(DownloadQueueScheduler::productionDependencies(
            pool, [this](const RemoteFileListSource &s) { return storeAt(s.address); }, queue->trees()));
        scheduler = std::make_unique<DownloadQueueScheduler>(queue.get(), so);
        QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded,
                         [this](QUuid, const SingleDownloadJob &final) { ended = final; });
    }
    void TearDown() override
    {
        downloads.reset();
        if (queue)
            opsfixtures::stop(*queue);
        scheduler.reset();
        MultiHubSearch::TearDown();
    }
};

TEST_F(SearchPaneDownload, TheFileOfBothPeersIsOneRowQueuedWithBothSourcesAndArrivesWhole)
{
    HubSearchDraft draft;
    draft.query = QStringLiteral("overlap film");
    auto document = *center->create(draft, SearchScope::connected());
    WorkspaceSearchPaneHost::Inputs inputs;
    inputs.center = center.get();
    inputs.downloads = downloads.get();
    WorkspaceSearchPaneHost host(inputs, document);
    SearchDocumentPane &pane = host.pane();
    host.resize(1200, 760);
    host.show();

    const SearchGroup *found = searchUntilMerged(*document);
    ASSERT_NE(found, nullptr);
    const SearchGroup group = *found; // later answers may move the groups
    const QString root = *group.sources[0].result.tth;
    QApplication::processEvents();

    // The table shows the file once, with a row per user under it.
    auto *table = pane.findChild<QTreeWidget *>(QStringLiteral("hub.search.results"));
    ASSERT_NE(table, nullptr);
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        if (table->topLevelItem(i)->data(0, SearchResultsTable::idRole).toString() == group.id)
            row = table->topLevelItem(i);
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(3), QStringLiteral("2"));
    ASSERT_EQ(row->childCount(), 2);
    QStringList users{row->child(0)->text(4), row->child(1)->text(4)};
    users.sort();
    EXPECT_EQ(users, (QStringList{"kxeisk", "kxncdc"}));

    auto *download = pane.findChild<QAction *>(QStringLiteral("search.download"));
    ASSERT_NE(download, nullptr);
    table->clearSelection();
    row->setSelected(true);
    QApplication::processEvents();
    ASSERT_TRUE(download->isEnabled());
    download->trigger();
    ASSERT_TRUE(opsfixtures::until([&] { return !queue->queue().ordered().empty(); }, 10'000))
        << host.fileListError().value_or(QString()).toStdString() << " "
        << downloads->message().value_or(QString()).toStdString();
    EXPECT_FALSE(host.fileListError());

    const auto entries = queue->queue().ordered();
    ASSERT_EQ(entries.size(), 1u);
    const DownloadQueueEntry &entry = entries.front();
    EXPECT_EQ(entry.job.selection.tth.base32(), root);
    EXPECT_EQ(entry.job.selection.size, content.size());
    QStringList sources;
    for (const DownloadSource &s : entry.sources)
        sources << s.nickname;
    sources.sort();
    EXPECT_EQ(sources, (QStringList{"kxeisk", "kxncdc"}));
    EXPECT_TRUE(entry.target.startsWith(rig.downloads())) << entry.target.toStdString();
    EXPECT_TRUE(entry.target.endsWith(QStringLiteral("overlap-film.txt"))) << entry.target.toStdString();

    // The pane now knows the file is queued.
    EXPECT_TRUE(pane.actions().isQueued(group.sources[0]));

    // The scheduler takes it from here: the file arrives whole and leaves the queue.
    const QString target = entry.target;
    const QUuid id = entry.job.id;
    startScheduler();
    ASSERT_TRUE(opsfixtures::until([&] { return ended.has_value(); }, 120'000))
        << ncdc.screen().toStdString();
    EXPECT_EQ(ended->state.kind(), SingleDownloadState::Kind::completed);
    EXPECT_EQ(kxtest::sha256(target),
              kxtest::sha256(kxtest::testHome() + QStringLiteral("/ncdc/share/overlap-film.txt")));
    EXPECT_FALSE(queue->queue().entry(id));
    EXPECT_TRUE(queue->running().isEmpty());
}

} // namespace
