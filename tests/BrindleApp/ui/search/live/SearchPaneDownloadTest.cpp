// The search pane over real hubs and peers: ncdc and eiskaltdcpp-daemon share the same file, the
// pane shows it as one row with two sources, and "Download" queues it with both users as
// sources. Running the queued download is the scheduler's part, not the pane's.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/search/integration/MultiHubSearchFixture.h"
#include "BrindleApp/ui/search/SearchDocumentPane.h"
#include "BrindleApp/ui/search/WorkspaceSearchPaneHost.h"
#include "BrindleApp/ui/search/SearchResultsTable.h"

#include <QAction>
#include <QApplication>
#include <QTreeWidget>

namespace {

struct SearchPaneDownload : multihubsearch::MultiHubSearch {
    opsfixtures::Rig rig;
    std::unique_ptr<DownloadQueueStore> queue;
    std::shared_ptr<frontend::FakePanels> panels = std::make_shared<frontend::FakePanels>();
    std::unique_ptr<SingleDownloadStore> downloads;

    void SetUp() override
    {
        MultiHubSearch::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        queue = rig.make();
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
    void TearDown() override
    {
        downloads.reset();
        if (queue)
            opsfixtures::stop(*queue);
        MultiHubSearch::TearDown();
    }
};

TEST_F(SearchPaneDownload, TheFileOfBothPeersIsOneRowAndDownloadQueuesItWithBothSources)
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
}

} // namespace
