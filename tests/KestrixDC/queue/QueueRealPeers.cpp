// The download queue of the application as the executable builds it, against uhub and ncdc on
// 127.0.0.1. Files are found with the toolbar's search and downloaded from the results.
// - A quit while a 1 GiB download is having its whole-file check keeps every byte on disk; the
//   next start on the same settings finishes the file from those bytes: it lands with the right
//   content, renamed from the very partial file the first run wrote, and nothing is fetched again.
// - "Убрать недоступные" in the settings, with the hub not connected, removes an entry nobody can
//   serve but nothing of a paused download whose source is a user of a favourite hub.
// - A file downloaded before, queued again from the search, is refused with its text, shown in
//   the search's own line.
#include "QueueLiveApp.h"

#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/ui/hubsession/HubSessionView.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"
#include "BrindleApp/uploads/TransferLimits.h"

#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxqueue");
const QString ncdcNick = QStringLiteral("ncpeer");
// Large enough that its whole-file check is still running when the quit comes.
const QString bigName = QStringLiteral("kestrel-quitcheck.bin");
constexpr qint64 bigSize = qint64(1) << 30;
// Downloaded part-way and paused: the download the tidying must leave alone.
const QString pausedName = QStringLiteral("kestrel-tidykeep.bin");
constexpr qint64 pausedSize = 24 << 20;
constexpr int slowKiB = 768;

quint64 inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Where two files first differ, compared byte for byte: none when they are equal; the shorter
// one's length when one is a prefix of the other; -1 when either cannot be read.
std::optional<qint64> firstDifference(const QString &one, const QString &two)
{
    QFile a(one), b(two);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return -1;
    constexpr qint64 chunk = 4 << 20;
    for (qint64 at = 0;;) {
        const QByteArray x = a.read(chunk), y = b.read(chunk);
        const qsizetype n = std::min(x.size(), y.size());
        for (qsizetype i = 0; i < n; ++i)
            if (x[i] != y[i])
                return at + i;
        if (x.size() != y.size())
            return at + n;
        if (x.isEmpty())
            return std::nullopt;
        at += x.size();
    }
}

HubBrowserStore *connectToHub(App &app, const QString &url, bool keepAsFavorite, interop::NcdcPeer &ncdc)
{
    return queuelive::connectToHub(app, url, keepAsFavorite, ncdc, ownNick, ncdcNick);
}

} // namespace

TEST(QueueRealPeers, QuitDuringTheCheckTidyAndAFileDownloadedBefore)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux"}))
        GTEST_SKIP() << *why;

    // The hub, and ncdc sharing both files.
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-real-peers");
    QDir(home).removeRecursively();
    const QByteArray bigDigest = writeRandom(home + QStringLiteral("/ncdc/share/") + bigName, bigSize);
    const QByteArray pausedDigest = writeRandom(home + QStringLiteral("/ncdc/share/") + pausedName, pausedSize);
    ASSERT_FALSE(bigDigest.isEmpty() || pausedDigest.isEmpty());
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, {bigName, pausedName}, url)) << ncdc.screen().toStdString();

    // First start: the downloads folder chosen, the hub connected and kept as a favourite.
    const QString downloads = home + QStringLiteral("/our-downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    auto app = startOn(home);
    ASSERT_TRUE(app);
    app->root->downloadQueue().setDownloadRoot(downloads);
    ASSERT_EQ(app->root->downloadQueue().downloadRoot(), std::optional<QString>(downloads));
    HubBrowserStore *store = connectToHub(*app, url, true, ncdc);
    ASSERT_TRUE(store) << hub.log();
    const QString address = store->activeAddress()->canonicalURL();
    ASSERT_TRUE(app->root->hubs().favorites().hub(address)) << "the connect window's + keeps the hub";
    ASSERT_FALSE(app->root->hubs().favorites().hub(address)->autoConnect);

    // 1. A download paused part-way by the user, slowed so it is seen part-way.
    TransferLimits::Settings limits = app->root->limits().settings();
    limits.download = {true, slowKiB};
    app->root->limits().update(limits);
    DownloadQueueStore *queue = &app->root->downloadQueue();
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-tidykeep"), pausedName));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, pausedName).has_value(); }, 5000))
        << app->root->downloads().message().value_or(QString()).toStdString();
    const QUuid pausedJob = entryNamed(*queue, pausedName)->id();
    const auto receivedOf = [&](const QUuid &id) -> qint64 {
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == id)
                return live.received;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return receivedOf(pausedJob) > (1 << 20); }, 60000)) << queueLines(*queue).toStdString();
    // The queue window shows the bytes move while it is open.
    app->root->tabs().navigate(WorkspaceSection::downloads);
    // The file lies in its source's folder: the list is opened there.
    queue->showFolder(QFileInfo(entryNamed(*queue, pausedName)->target).path());
    const auto shownRows = [&] {
        QStringList names;
        for (auto *view : app->window()->findChildren<DownloadQueueView *>()) {
            QueueTableModel *rows = view->tableModel();
            names << QStringLiteral("view %1:").arg(view->isVisible());
            for (int row = 0; row < rows->rowCount(); ++row)
                names << rows->data(rows->index(row, 0), Qt::DisplayRole).toString();
        }
        return names.join(u' ');
    };
    const auto shownProgress = [&] { return shownCell(*app, pausedName, QStringLiteral("progress"), Qt::ToolTipRole); };
    ASSERT_TRUE(waitUntil([&] { return !shownProgress().isEmpty(); }, 10000)) << shownRows().toStdString();
    const QString shownFirst = shownProgress();
    EXPECT_TRUE(waitUntil([&] { return !shownProgress().isEmpty() && shownProgress() != shownFirst; }, 20000))
        << shownFirst.toStdString();
    queue->pause({pausedJob});
    ASSERT_TRUE(waitUntil([&] { return receivedOf(pausedJob) < 0 && entryNamed(*queue, pausedName)->held; }, 20000))
        << queueLines(*queue).toStdString();
    const QStringList pausedFiles = filesNamed(downloads, pausedName);
    ASSERT_EQ(pausedFiles.size(), 1) << pausedFiles.join(u'\n').toStdString();
    const qint64 pausedBytes = QFileInfo(pausedFiles.front()).size();
    ASSERT_GT(pausedBytes, 0);
    const QByteArray pausedHad = sha256(pausedFiles.front());

    // 2. The 1 GiB file at full speed; the quit comes as soon as its whole-file check begins.
    limits.download = {false, slowKiB};
    app->root->limits().update(limits);
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-quitcheck"), bigName));
    ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, bigName).has_value(); }, 5000))
        << app->root->downloads().message().value_or(QString()).toStdString();
    const QUuid bigJob = entryNamed(*queue, bigName)->id();
    bool checking = false;
    const auto quitOnCheck = [&] {
        if (checking)
            return;
        const auto entry = queue->queue().entry(bigJob);
        if (entry && entry->job.state.kind() == SingleDownloadState::Kind::verifying) {
            checking = true;
            // A turn later: the change is announced from inside the download's own step.
            QTimer::singleShot(0, app->shell.get(), [&app] { app->shell->quit(); });
        }
    };
    QSignalSpy finished(&app->root->delegate().termination, &ApplicationTermination::finished);
    {
        // Both watches end with this block, before what they capture does.
        QObject watching;
        QObject::connect(queue, &DownloadQueueStore::willChange, &watching, quitOnCheck);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &watching, quitOnCheck);
        poll.start(2);
        ASSERT_TRUE(waitUntil([&] { return checking; }, 150000)) << queueLines(*queue).toStdString() << "\n" << receivedOf(bigJob);
    }
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 60000)) << "the quit did not end";
    EXPECT_TRUE(finished.front().front().toBool());
    app->close();
    app.reset();

    // Every byte is kept: the partial file is whole, nothing reached the destination yet (the
    // check was given up), and the paused download's bytes are there too.
    const QStringList bigFiles = filesNamed(downloads, bigName);
    ASSERT_EQ(bigFiles.size(), 1) << bigFiles.join(u'\n').toStdString();
    const QString bigPartial = bigFiles.front();
    ASSERT_NE(QFileInfo(bigPartial).fileName(), bigName) << "the check ended before the quit";
    EXPECT_EQ(QFileInfo(bigPartial).size(), bigSize);
    const quint64 bigInode = inode(bigPartial);
    ASSERT_NE(bigInode, 0u);
    // The bytes the first run wrote are the source's: should the next start's check find
    // another root, this tells a wrong write or transfer from a wrong check.
    const QString bigSource = home + QStringLiteral("/ncdc/share/") + bigName;
    const std::optional<qint64> differs = firstDifference(bigPartial, bigSource);
    EXPECT_FALSE(differs) << "the partial file first differs from the source at byte " << *differs;
    EXPECT_EQ(filesNamed(downloads, pausedName), pausedFiles);
    EXPECT_EQ(QFileInfo(pausedFiles.front()).size(), pausedBytes);

    // Second start on the same settings; the favourite hub is not connected at launch.
    app = startOn(home);
    ASSERT_TRUE(app);
    queue = &app->root->downloadQueue();
    ASSERT_TRUE(waitUntil([&] { return !queue->restoring() && entryNamed(*queue, bigName) && entryNamed(*queue, pausedName); }, 20000))
        << queueLines(*queue).toStdString();
    EXPECT_TRUE(app->root->hubs().connectedStores().empty());
    EXPECT_TRUE(app->root->hubs().favorites().hub(address));
    // What the large download goes through in this run: the fewest bytes it counted as had, and
    // every connection it made.
    qint64 fewestHad = bigSize;
    int connections = 0;
    const auto noteKind = [&] {
        if (const auto entry = queue->queue().entry(bigJob); entry && entry->job.state.hasReceived())
            fewestHad = std::min(fewestHad, entry->job.state.received());
        for (const DownloadQueueStore::LiveDownload &live : queue->liveDownloads())
            if (live.id == bigJob) {
                connections = std::max(connections, int(live.connections.size()));
                fewestHad = std::min(fewestHad, live.received);
            }
    };
    noteKind();
    // Ends before the kinds it fills, however the test ends.
    auto noting = std::make_unique<QObject>();
    QObject::connect(queue, &DownloadQueueStore::willChange, noting.get(), noteKind);

    // 3. An entry nobody can serve: its only source is on a hub that is neither open nor a
    //    favourite. Tidying removes it and nothing of the paused download.
    SingleDownloadSelection lost;
    lost.source = RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:9"), QStringLiteral("gone")};
    lost.remoteName = QStringLiteral("kestrel-nobody.bin");
    lost.remotePath = QStringLiteral("/files/kestrel-nobody.bin");
    lost.size = 4 << 20;
    lost.tth = *TigerTreeRoot::validating(QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"));
    app->root->downloads().enqueue(lost, {}, downloads + QStringLiteral("/gone/kestrel-nobody.bin"), std::nullopt);
    ASSERT_TRUE(entryNamed(*queue, lost.remoteName)) << app->root->downloads().message().value_or(QString()).toStdString();

    SettingsWindow *settings = nullptr;
    QWidget *pane = downloadsSettings(*app, settings);
    ASSERT_TRUE(settings && pane) << "settings window " << (settings ? "opened but not exposed in time" : "not opened")
                                  << ", active window: "
                                  << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                                                   : std::string("none"));
    auto *tidy = pane->findChild<QPushButton *>(QStringLiteral("downloads.removeSourceless"));
    ASSERT_TRUE(tidy);
    // What the button's count was made from, should it be wrong: the pane, every entry with the
    // standing of each source's hub, and what counting again now gives. A count that comes out
    // right again points at the pane's measurement, a wrong one at the queue or the hubs.
    const auto tidyFacts = [&] {
        QStringList facts{QStringLiteral("button \"%1\" enabled=%2, pane visible=%3")
                              .arg(tidy->text())
                              .arg(tidy->isEnabled())
                              .arg(pane->isVisible())};
        const auto counted = [&] {
            return queue->tidy() ? QString::number(queue->tidy()->hopeless) : QStringLiteral("(not measured)");
        };
        facts << QStringLiteral("unavailable as measured: ") + counted();
        HubRegistry &hubs = app->root->hubs();
        facts << QStringLiteral("connected hubs: %1, retried: %2")
                     .arg(hubs.connectedStores().size())
                     .arg(QStringList(hubs.retries().keys()).join(u' '));
        for (const DownloadQueueEntry &entry : queue->queue().entries()) {
            facts << entry.job.selection.remoteName + QStringLiteral(" kind=") + QString::number(int(entry.job.state.kind()))
                         + (entry.held ? QStringLiteral(" held") : QString());
            for (const DownloadSource &source : entry.sources) {
                const auto health = queue->sourceHealth().value(entry.id()).value(source);
                facts << QStringLiteral("  %1 at %2: favourite=%3 open=%4 bad=%5")
                             .arg(source.nickname, source.hubAddress)
                             .arg(hubs.favorites().hub(source.hubAddress).has_value())
                             .arg(hubs.store(source.hubAddress) != nullptr)
                             .arg(health.bad);
            }
        }
        queue->measureTidy();
        facts << QStringLiteral("unavailable counted again now: ") + counted();
        return facts.join(u'\n').toStdString();
    };
    // Only the entry nobody can serve counts: the paused download's source and the large
    // file's are users of the favourite hub.
    ASSERT_TRUE(waitUntil([&] { return tidy->isEnabled() && tidy->text() == QStringLiteral("Убрать недоступные: 1"); }, 10000))
        << tidyFacts();
    ASSERT_TRUE(removeUnavailable(*pane));
    auto *result = pane->findChild<QWidget *>(QStringLiteral("downloads.tidy.result"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(waitUntil([&] { return !entryNamed(*queue, lost.remoteName); }, 5000)) << queueLines(*queue).toStdString();
    // The paused download stays with its bytes, and so does the large one.
    const auto kept = entryNamed(*queue, pausedName);
    ASSERT_TRUE(kept) << queueLines(*queue).toStdString();
    EXPECT_TRUE(kept->held);
    EXPECT_EQ(filesNamed(downloads, pausedName), pausedFiles);
    EXPECT_EQ(QFileInfo(pausedFiles.front()).size(), pausedBytes);
    EXPECT_EQ(sha256(pausedFiles.front()), pausedHad);
    // The large one is still queued, or already checked and in place: either way its bytes stay.
    const QStringList bigNow = filesNamed(downloads, bigName);
    EXPECT_EQ(bigNow.size(), 1) << queueLines(*queue).toStdString();
    EXPECT_TRUE(entryNamed(*queue, bigName) || (bigNow.size() == 1 && QFileInfo(bigNow.front()).fileName() == bigName))
        << queueLines(*queue).toStdString();
    EXPECT_TRUE(bigNow.size() == 1 && QFileInfo(bigNow.front()).size() == bigSize);
    EXPECT_FALSE(tidy->isEnabled());
    settings->close();

    // 4. Connected again: the large file is checked and lands from the bytes on disk.
    store = connectToHub(*app, url, false, ncdc);
    ASSERT_TRUE(store) << hub.log();
    QString landed;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList files = filesNamed(downloads, bigName);
        landed = files.size() == 1 && QFileInfo(files.front()).fileName() == bigName ? files.front() : QString();
        return !landed.isEmpty() && !entryNamed(*queue, bigName);
    }, 120000)) << queueLines(*queue).toStdString() << "\n" << filesNamed(downloads, bigName).join(u'\n').toStdString();
    EXPECT_EQ(QFileInfo(landed).size(), bigSize);
    EXPECT_EQ(sha256(landed), bigDigest);
    // Not fetched again: the file is the partial file the first run wrote, renamed; the download
    // counted every byte as had all through this run and never connected to anyone.
    EXPECT_EQ(inode(landed), bigInode);
    EXPECT_EQ(fewestHad, bigSize);
    EXPECT_EQ(connections, 0);
    // The finished download is in the history.
    ASSERT_TRUE(waitUntil([&] {
        for (const FinishedTransfer &entry : app->root->history().entries())
            if (entry.name == bigName && entry.direction == FinishedTransfer::Direction::download)
                return true;
        return false;
    }, 10000));
    // The paused download is still the user's own pause, with its bytes.
    const auto stillPaused = entryNamed(*queue, pausedName);
    ASSERT_TRUE(stillPaused);
    EXPECT_TRUE(stillPaused->held);

    // 5. The file is moved to the user's collection and found again: queuing it is refused with
    //    its text, and nothing is queued or written.
    const QString collection = home + QStringLiteral("/collection");
    ASSERT_TRUE(QDir().mkpath(collection));
    ASSERT_TRUE(QFile::rename(landed, collection + u'/' + bigName));
    ASSERT_TRUE(findAndDownload(*app, QStringLiteral("kestrel-quitcheck"), bigName));
    EXPECT_TRUE(waitUntil([&] { return app->root->downloads().notice() == std::optional<QString>(QStringLiteral("Пропущено: этот файл уже был скачан.")); },
                          5000))
        << app->root->downloads().notice().value_or(QStringLiteral("(no notice)")).toStdString() << " / "
        << app->root->downloads().message().value_or(QStringLiteral("(no message)")).toStdString();
    // The user who clicked sees it in the search's own line.
    EXPECT_TRUE(waitUntil([&] { return searchNotice(*app) == QStringLiteral("Пропущено: этот файл уже был скачан."); }, 5000))
        << searchNotice(*app).toStdString();
    EXPECT_FALSE(entryNamed(*queue, bigName)) << queueLines(*queue).toStdString();
    EXPECT_TRUE(filesNamed(downloads, bigName).isEmpty()) << filesNamed(downloads, bigName).join(u'\n').toStdString();

    ASSERT_TRUE(app->quit());
    app->close();
    ncdc.stop();
    hub.stop();
}
