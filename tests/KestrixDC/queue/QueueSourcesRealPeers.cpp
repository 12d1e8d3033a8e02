// The sources of queued files in the application as the executable builds it, against uhub and
// ncdc on 127.0.0.1.
// - The queue's side pane tells a source on a connected hub from one whose hub went away.
#include "QueueLiveApp.h"

#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/FileDigests.h"

#include <QAction>
#include <QLabel>
#include <QTableView>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxsources");
const QString sourceNick = QStringLiteral("ncsource");
const QString fetcherNick = QStringLiteral("ncfetch");

// The queue's side pane beside the table, showing the one file named `name`: its texts, or
// nothing while the file is not shown.
QStringList inspectorTexts(App &app, const QString &name)
{
    for (auto *view : app.window()->findChildren<DownloadQueueView *>()) {
        if (!view->isVisible())
            continue;
        QueueTableModel *rows = view->tableModel();
        int found = -1;
        for (int row = int(rows->folderCount()); row < rows->rowCount(); ++row)
            if (rows->data(rows->index(row, 0), Qt::DisplayRole).toString() == name)
                found = row;
        if (found < 0)
            return {};
        if (view->table()->currentIndex().row() != found)
            view->table()->selectRow(found);
        auto *inspector = view->findChild<DownloadQueueInspector *>(QStringLiteral("downloads.inspector"));
        if (!inspector)
            return {};
        if (!inspector->isVisible()) {
            if (auto *toggle = view->findChild<QAction *>(QStringLiteral("downloads.inspector")))
                toggle->trigger();
            return {};
        }
        QStringList texts;
        for (QLabel *label : inspector->findChildren<QLabel *>())
            if (label->isVisible())
                texts.append(label->text());
        return texts.contains(name) ? texts : QStringList();
    }
    return {};
}

// A file of ncdc's queued by hand from the hub's user, paused so it only waits.
QUuid queuePaused(DownloadQueueStore &queue, HubBrowserStore &store, const QString &nick, const QString &name, qint64 size,
                  const QString &root, const QString &folder)
{
    SingleDownloadJob job;
    job.id = QUuid::createUuid();
    job.selection.source = RemoteFileListSource{store.connectionID(), store.activeAddress()->canonicalURL(), nick};
    job.selection.remotePath = QStringLiteral("files/") + name;
    job.selection.remoteName = name;
    job.selection.size = size;
    job.selection.tth = *TigerTreeRoot::validating(root);
    job.destination = SingleDownloadDestination{folder, name};
    job.state = SingleDownloadState::authorized();
    EXPECT_TRUE(queue.add(job).ok());
    queue.pause({job.id});
    return job.id;
}

} // namespace

TEST(QueueSourcesRealPeers, TheSidePaneTellsAConnectedHubFromAGoneOne)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << why->toStdString();
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-sources");
    QDir(home).removeRecursively();
    const QString name = QStringLiteral("kestrel-waiting.bin");
    const QString root = kxtest::writeRandomFile(home + QStringLiteral("/ncdc/share/") + name, 1 << 20);
    ASSERT_EQ(root.size(), 39) << "rhash gave no root";
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(interop::startSharingFolder(ncdc, home + QStringLiteral("/ncdc/session"), home + QStringLiteral("/ncdc/share"),
                                            sourceNick, {name}))
        << ncdc.screen().toStdString();
    ncdc.type(QStringLiteral("/open test ") + url);

    App app(home + QStringLiteral("/settings"));
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    // Not a favourite: only the registry's retries keep it once it goes.
    HubBrowserStore *store = connectToHub(app, url, false, ncdc, ownNick, sourceNick);
    ASSERT_TRUE(store) << hub.log();
    const QString address = store->activeAddress()->canonicalURL();
    ASSERT_FALSE(app.root->hubs().favorites().hub(address));

    // ncdc's file waits paused.
    DownloadQueueStore &queue = app.root->downloadQueue();
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    queuePaused(queue, *store, sourceNick, name, 1 << 20, root, downloads);
    // 1. The hub is connected and ncdc listed there: the side pane shows its source ready.
    app.root->tabs().navigate(WorkspaceSection::downloads);
    queue.showFolder(downloads);
    QStringList shown;
    EXPECT_TRUE(waitUntil([&] { return (shown = inspectorTexts(app, name)).contains(QStringLiteral("Готов")); }, 20000))
        << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Хаб не подключён"))) << shown.join(u'|').toStdString();

    // 2. The hub goes away: the registry tries it again, and the pane says the hub is not connected.
    hub.stop();
    ASSERT_TRUE(waitUntil([&] { return app.root->hubs().retries().contains(address); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return (shown = inspectorTexts(app, name)).contains(QStringLiteral("Хаб не подключён")); }, 20000))
        << shown.join(u'|').toStdString();

    ASSERT_TRUE(app.quit());
    app.close();
    ncdc.stop();
}
