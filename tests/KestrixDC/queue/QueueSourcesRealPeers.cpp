// The sources of queued files in the application as the executable builds it, against uhub and
// ncdc on 127.0.0.1.
// - The queue's side pane tells a source on a connected hub from one whose hub went away; a hub
//   the application is trying to reach again keeps its files through "Убрать недоступные".
// - With partial sharing on and a downloads folder of the user's choosing, ncdc on another hub
//   downloads the verified part of a file we are still downloading, tree leaves first.
// - ncdc downloads a file we share while a stranger connects to our listener twenty times a
//   second under tokens nobody gave it: none of its connections becomes an upload connection.
#include "QueueLiveApp.h"

#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/queue/DownloadQueueInspector.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/uploads/TransferLimits.h"
#include "BrindleApp/uploads/UploadServer.h"
#include "support/FileDigests.h"
#include "support/FreePort.h"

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

TEST(QueueSourcesRealPeers, TheSidePaneTellsAConnectedHubFromAGoneOneAndTidyingKeepsAHubBeingRetried)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-sources");
    QDir(home).removeRecursively();
    const QString name = QStringLiteral("kestrel-waiting.bin");
    const QString root = kxtest::writeRandomFile(home + QStringLiteral("/ncdc/share/") + name, 1 << 20);
    ASSERT_EQ(root.size(), 39) << "rhash gave no root";
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, sourceNick, {name}, url)) << ncdc.screen().toStdString();

    App app(home + QStringLiteral("/settings"));
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    // Not a favourite: only the registry's retries keep it once it goes.
    HubBrowserStore *store = connectToHub(app, url, false, ncdc, ownNick, sourceNick);
    ASSERT_TRUE(store) << hub.log();
    const QString address = store->activeAddress()->canonicalURL();
    ASSERT_FALSE(app.root->hubs().favorites().hub(address));

    // ncdc's file waits paused; beside it, a file whose only source is on a hub that is neither
    // open, nor tried again, nor a favourite.
    DownloadQueueStore &queue = app.root->downloadQueue();
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QUuid waiting = queuePaused(queue, *store, sourceNick, name, 1 << 20, root, downloads);
    SingleDownloadSelection lost;
    lost.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:9"), QStringLiteral("gone")};
    lost.remoteName = QStringLiteral("kestrel-nobody.bin");
    lost.remotePath = QStringLiteral("/files/kestrel-nobody.bin");
    lost.size = 4 << 20;
    lost.tth = *TigerTreeRoot::validating(QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"));
    app.root->downloads().enqueue(lost, {}, downloads + QStringLiteral("/kestrel-nobody.bin"), std::nullopt);
    ASSERT_TRUE(entryNamed(queue, lost.remoteName)) << app.root->downloads().message().value_or(QString()).toStdString();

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
    // The hub's window went with it: the queue is brought back into view.
    app.root->tabs().navigate(WorkspaceSection::downloads);
    queue.showFolder(downloads);
    EXPECT_TRUE(waitUntil([&] { return (shown = inspectorTexts(app, name)).contains(QStringLiteral("Хаб не подключён")); }, 20000))
        << shown.join(u'|').toStdString();

    // 3. "Убрать недоступные" counts and removes only the file nobody can serve; the hub being
    //    tried again keeps its file.
    SettingsWindow *settings = nullptr;
    QWidget *pane = downloadsSettings(app, settings);
    ASSERT_TRUE(settings && pane);
    auto *tidy = pane->findChild<QPushButton *>(QStringLiteral("downloads.removeSourceless"));
    ASSERT_TRUE(tidy);
    ASSERT_TRUE(waitUntil([&] { return tidy->isEnabled() && tidy->text() == QStringLiteral("Убрать недоступные: 1"); }, 10000))
        << tidy->text().toStdString();
    ASSERT_TRUE(removeUnavailable(*pane));
    EXPECT_TRUE(waitUntil([&] { return !entryNamed(queue, lost.remoteName); }, 5000)) << queueLines(queue).toStdString();
    EXPECT_TRUE(queue.queue().entry(waiting)) << queueLines(queue).toStdString();
    ASSERT_TRUE(app.root->hubs().retries().contains(address)) << "the retry ended before the tidying";
    settings->close();

    ASSERT_TRUE(app.quit());
    app.close();
    ncdc.stop();
}

TEST(QueueSourcesRealPeers, NcdcDownloadsTheVerifiedPartOfAFileStillDownloadingIntoAChosenFolder)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;

    // Two hubs: ncdc sharing the file on one, another ncdc on the other, where only we have it.
    hubtest::UhubProcess sourceHub;
    hubtest::UhubProcess fetcherHub;
    ASSERT_TRUE(sourceHub.start({}) && fetcherHub.start({}));
    const QString home = kxtest::testHome() + QStringLiteral("/queue-partial");
    QDir(home).removeRecursively();
    const QString name = QStringLiteral("kestrel-partial.bin");
    constexpr qint64 size = 48 << 20;
    const QString original = home + QStringLiteral("/source/share/") + name;
    const QString root = kxtest::writeRandomFile(original, size);
    ASSERT_EQ(root.size(), 39) << "rhash gave no root";
    interop::NcdcPeer source;
    ASSERT_TRUE(interop::startSharingFolder(source, home + QStringLiteral("/source/session"), home + QStringLiteral("/source/share"),
                                            sourceNick, {name}))
        << source.screen().toStdString();
    source.type(QStringLiteral("/open source ") + shelllive::hubAddress(sourceHub));
    interop::NcdcPeer fetcher;
    const QString fetcherSession = home + QStringLiteral("/fetcher/session");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/fetcher/share")) && QDir().mkpath(home + QStringLiteral("/fetcher/downloads")));
    ASSERT_TRUE(interop::startSharingFolder(fetcher, fetcherSession, home + QStringLiteral("/fetcher/share"), fetcherNick, {},
                                            {QStringLiteral("/set download_dir ") + home + QStringLiteral("/fetcher/downloads")}))
        << fetcher.screen().toStdString();
    fetcher.type(QStringLiteral("/open fetcher ") + shelllive::hubAddress(fetcherHub));

    // Our side: a small share (the hubs hear of one), partial sharing on, a downloads folder of
    // our own choosing and a slow download.
    App app(home + QStringLiteral("/settings"));
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    const QString shared = home + QStringLiteral("/our-share");
    ASSERT_FALSE(kxtest::writeRandomFile(shared + QStringLiteral("/kestrel-shared.bin"), 64 << 10).isEmpty());
    ShareStore &share = app.root->share();
    ASSERT_TRUE(share.addFolder(shared).ok());
    ASSERT_TRUE(waitUntil([&] { return share.catalog() && share.catalog()->fileCount() == 1 && !share.isRunning() && !share.isWriting(); },
                          60000))
        << share.phase().text.toStdString();
    app.root->partial().setOn(true);
    const QString chosen = home + QStringLiteral("/chosen-downloads");
    ASSERT_TRUE(QDir().mkpath(chosen));
    DownloadQueueStore &queue = app.root->downloadQueue();
    queue.setDownloadRoot(chosen);
    ASSERT_EQ(queue.downloadRoot(), std::optional<QString>(chosen));
    TransferLimits::Settings limits = app.root->limits().settings();
    limits.download = {true, 1024};
    app.root->limits().update(limits);
    ASSERT_TRUE(connectToHub(app, shelllive::hubAddress(sourceHub), false, source, ownNick, sourceNick)) << sourceHub.log();
    ASSERT_TRUE(connectToHub(app, shelllive::hubAddress(fetcherHub), false, fetcher, ownNick, fetcherNick)) << fetcherHub.log();

    // The file downloads from the search into the chosen folder, its partial file beside it.
    ASSERT_TRUE(findAndDownload(app, QStringLiteral("kestrel-partial"), name));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(queue, name).has_value(); }, 5000))
        << app.root->downloads().message().value_or(QString()).toStdString();
    const QUuid job = entryNamed(queue, name)->id();
    // Partial sharing offers it once some of it is verified and saved.
    constexpr qint64 wanted = 8 << 20;
    const auto verified = [&]() -> qint64 {
        const auto offer = app.root->partial().offer(root);
        qint64 total = 0;
        if (offer)
            for (const auto &r : offer->verified.ranges())
                total += r.upper - r.lower;
        return total;
    };
    ASSERT_TRUE(waitUntil([&] { return verified() >= wanted; }, 90000)) << queueLines(queue).toStdString();
    const auto offer = app.root->partial().offer(root);
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->url.startsWith(chosen + u'/')) << offer->url.toStdString();
    EXPECT_TRUE(QFileInfo::exists(offer->url)) << offer->url.toStdString();

    // ncdc on the other hub finds the file by its root, with us as its only source, and queues
    // it. It asks for the file's tree leaves before any of its bytes: ours are those our download
    // checked, and with them it goes on to fetch verified bytes from the partial file.
    fetcher.key(QStringLiteral("M-2"));
    fetcher.type(QStringLiteral("/search -tth ") + root);
    ASSERT_TRUE(interop::waitFor([&] { return fetcher.screen().contains(name) && fetcher.screen().contains(ownNick); }, 30000))
        << fetcher.screen().toStdString();
    fetcher.key(QStringLiteral("d"));
    UploadServer &server = app.root->uploadServer();
    const auto uploads = [&] {
        QStringList lines;
        for (const UploadRecord &record : server.records())
            lines.append(record.peer + u' ' + record.path.value_or(QString()) + u' ' + QString::number(record.offset) + u'+'
                         + QString::number(record.length) + QStringLiteral(" sent ") + QString::number(record.sent)
                         + QStringLiteral(" state ") + QString::number(int(record.state)) + u' ' + record.failure);
        return lines.join(u'\n');
    };
    std::optional<UploadRecord> served;
    ASSERT_TRUE(waitUntil([&] {
        for (const UploadRecord &record : server.records())
            if (record.peer == fetcherNick && record.path == name && record.root == root
                && record.state == UploadRecord::State::done && record.sent > 0)
                served = record;
        return served.has_value();
    }, 60000)) << uploads().toStdString() << "\n" << fetcher.screen().toStdString();
    EXPECT_TRUE(queue.queue().entry(job)) << "our download ended before ncdc fetched from it";
    // What ncdc received is the original's bytes at that place in its unfinished file, which it
    // names by the root.
    const auto bytesAt = [](const QString &path, qint64 offset, qint64 length) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.seek(offset) ? file.read(length) : QByteArray();
    };
    const QByteArray expected = bytesAt(original, served->offset, served->sent);
    ASSERT_EQ(expected.size(), served->sent);
    const QString incomplete = fetcherSession + QStringLiteral("/inc/") + root;
    EXPECT_TRUE(waitUntil([&] { return bytesAt(incomplete, served->offset, served->sent) == expected; }, 10000))
        << incomplete.toStdString() << "\n" << uploads().toStdString();

    ASSERT_TRUE(app.quit());
    app.close();
    fetcher.stop();
    source.stop();
}

TEST(QueueSourcesRealPeers, NcdcDownloadsFromUsWhileAStrangerFloodsOurListenerWithMadeUpTokens)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString home = kxtest::testHome() + QStringLiteral("/queue-upload-flood");
    QDir(home).removeRecursively();
    interop::NcdcPeer fetcher;
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/fetcher/share")) && QDir().mkpath(home + QStringLiteral("/fetcher/downloads")));
    ASSERT_TRUE(interop::startSharingFolder(fetcher, home + QStringLiteral("/fetcher/session"), home + QStringLiteral("/fetcher/share"),
                                            fetcherNick, {},
                                            {QStringLiteral("/set download_dir ") + home + QStringLiteral("/fetcher/downloads")}))
        << fetcher.screen().toStdString();
    fetcher.type(QStringLiteral("/open fetcher ") + shelllive::hubAddress(hub));

    App app(home + QStringLiteral("/settings"));
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    const QString name = QStringLiteral("kestrel-flooded.bin");
    const QString shared = home + QStringLiteral("/our-share/") + name;
    const QString root = kxtest::writeRandomFile(shared, 2 << 20);
    ASSERT_EQ(root.size(), 39) << "rhash gave no root";
    ShareStore &share = app.root->share();
    ASSERT_TRUE(share.addFolder(home + QStringLiteral("/our-share")).ok());
    ASSERT_TRUE(waitUntil([&] { return share.catalog() && share.catalog()->fileCount() == 1 && !share.isRunning() && !share.isWriting(); },
                          60000))
        << share.phase().text.toStdString();
    // We are active: our listener takes connections on 127.0.0.1, on a port no other test of the
    // suite listens on (the default one may be taken by a test beside this one).
    ActiveModeListener &listener = app.root->hubs().listener();
    std::vector<QCoro::Task<>> starts;
    for (int attempt = 0; attempt < 5 && listener.state().kind != ActiveModeListener::State::Kind::listening; ++attempt) {
        const int free = kxtest::freePort(true);
        if (free == 0 || !app.root->hubs().setActivePort(free))
            continue;
        starts.push_back(app.root->hubs().startActiveMode());
        waitUntil([&] { return starts.back().isReady(); }, 20000);
    }
    ASSERT_EQ(listener.state().kind, ActiveModeListener::State::Kind::listening) << listener.state().reason.toStdString();
    const int port = listener.state().port;
    ASSERT_GT(port, 0);
    ASSERT_TRUE(connectToHub(app, shelllive::hubAddress(hub), false, fetcher, ownNick, fetcherNick)) << hub.log();

    // The stranger: a new connection every 50 ms from 127.0.0.20, each greeting under a token
    // nobody gave it; the newest eight stay open.
    std::deque<std::unique_ptr<QTcpSocket>> strangers;
    int sent = 0;
    QTimer flooding;
    QObject::connect(&flooding, &QTimer::timeout, &flooding, [&] {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.20")), 0);
        socket->connectToHost(QHostAddress::LocalHost, quint16(port));
        socket->write("CSUP ADBASE ADTIGR\nCINF ID" + QByteArray(38, 'S') + "Q TOmade" + QByteArray::number(sent++) + "\n");
        strangers.push_back(std::move(socket));
        if (strangers.size() > 8)
            strangers.pop_front();
    });
    UploadServer &server = app.root->uploadServer();
    int last = server.connections();
    int started = 0;
    QObject::connect(&server, &UploadServer::connectionsChanged, &flooding, [&] {
        started += server.connections() > last ? 1 : 0;
        last = server.connections();
    });
    flooding.start(50);

    fetcher.key(QStringLiteral("M-2"));
    fetcher.type(QStringLiteral("/search -tth ") + root);
    ASSERT_TRUE(interop::waitFor([&] { return fetcher.screen().contains(name) && fetcher.screen().contains(ownNick); }, 30000))
        << fetcher.screen().toStdString();
    fetcher.key(QStringLiteral("d"));
    // The uploads list shows an upload to ncdc done, every byte it asked for sent.
    const auto done = [&] {
        return std::any_of(server.records().begin(), server.records().end(), [&](const UploadRecord &r) {
            return r.peer == fetcherNick && r.path == name && r.state == UploadRecord::State::done && r.sent > 0 && r.sent == r.length;
        });
    };
    EXPECT_TRUE(waitUntil(done, 60000)) << fetcher.screen().toStdString();
    flooding.stop();
    std::cout << "stranger: " << sent << " connections; " << started << " upload connections started\n";
    EXPECT_GT(sent, 40);
    // ncdc's own connections only (its file, perhaps its list first).
    EXPECT_LE(started, 3);
    const QString stranger = uploadErrorSummary(PeerUploadError::unexpectedPeer);
    for (const UploadRecord &r : server.records())
        EXPECT_NE(r.failure, stranger);

    ASSERT_TRUE(app.quit());
    app.close();
    fetcher.stop();
}
