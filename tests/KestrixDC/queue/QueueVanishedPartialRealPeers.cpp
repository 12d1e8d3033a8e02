// The application as the executable builds it, against uhub and ncdc on 127.0.0.1: while a file
// downloads, another program deletes its partial file, or deletes its folder (with the partial
// file) and makes it again. Nothing is there to resume, and nothing waits for the user: the
// download starts again from nothing by itself (within a minute of the deletion; with its folder
// gone, within the minute in which the queue looks again at a folder it could not write), never
// asking for attention meanwhile, its row saying that it started again while it downloads, lands
// whole (the same bytes as ncdc's file), once in the history, and leaves no row or partial file.
#include "QueueLiveApp.h"

#include "BrindleApp/app/shell/KestrixDCApp.h"

#include <QElapsedTimer>

namespace {

using namespace queuelive;

const QString ownNick = QStringLiteral("kxvanished");
const QString ncdcNick = QStringLiteral("ncvanish");
constexpr qint64 size = 12 << 20;


} // namespace

TEST(QueueVanishedPartialRealPeers, APartialDeletedMidDownloadStartsAgainByItselfAndLandsWhole)
{
    if (const auto why = cannotRunLive({"ncdc", "tmux", "rhash"}))
        GTEST_SKIP() << *why;
    struct Case {
        const char *name;
        bool folder; // its folder deleted (and made again), not only the file
    } cases[] = {{"kestrel-vanish-folder.bin", true}, {"kestrel-vanish-file.bin", false}};

    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString home = kxtest::testHome() + QStringLiteral("/queue-vanished");
    QDir(home).removeRecursively();
    QHash<QString, QByteArray> digests;
    QStringList names;
    for (const Case &c : cases) {
        names << QString::fromLatin1(c.name);
        digests.insert(names.back(), writeRandom(home + QStringLiteral("/ncdc/share/") + names.back(), size));
        ASSERT_FALSE(digests.value(names.back()).isEmpty());
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdcShares(ncdc, home, ncdcNick, names, url)) << ncdc.screen().toStdString();

    // Slowed, so the file is deleted well before its end.
    const QString downloads = home + QStringLiteral("/our-downloads");
    auto app = startSlowed(home, downloads, url, ncdc, ownNick, ncdcNick, 1024);
    ASSERT_TRUE(app) << hub.log();
    DownloadQueueStore *queue = &app->root->downloadQueue();
    const QString history = KestrixDCApp::singleDownloadFolder() + QStringLiteral("/transfer-history.v2.sqlite");

    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(findAndDownload(*app, name.chopped(4), name));
        ASSERT_TRUE(waitUntil([&] { return entryNamed(*queue, name).has_value(); }, 5000));
        const QUuid job = entryNamed(*queue, name)->id();
        const QString final = entryNamed(*queue, name)->target;
        const auto received = [&] { return liveReceived(*queue, job); };
        ASSERT_TRUE(waitUntil([&] { return received() > (2 << 20); }, 90000)) << queueLines(*queue).toStdString();
        const QStringList partials = filesNamed(downloads, name);
        ASSERT_EQ(partials.size(), 1) << partials.join(u'\n').toStdString();
        const QString partial = partials.front();
        ASSERT_NE(QFileInfo(partial).fileName(), name);
        if (c.folder) {
            ASSERT_TRUE(QDir(QFileInfo(partial).path()).removeRecursively());
            // Made again once the download has seen it gone.
            ASSERT_TRUE(waitUntil([&] { return !queue->running().contains(job); }, 30000)) << queueLines(*queue).toStdString();
            ASSERT_TRUE(QDir().mkpath(QFileInfo(partial).path()));
        } else
            ASSERT_TRUE(QFile::remove(partial));
        QElapsedTimer since;
        since.start();

        // It goes on by itself, in a new partial file (the name is gone, so a file under it is
        // new), within a minute; the queue never asks for the user's attention meanwhile.
        bool askedForAttention = false;
        const std::function<bool()> goesOn = [&] {
            if (const auto entry = queue->queue().entry(job); entry && entry->problem)
                askedForAttention = true;
            const QStringList now = filesNamed(downloads, name);
            return now.size() == 1 && (now.front() == final || QFileInfo(now.front()).size() > 0);
        };
        ASSERT_TRUE(waitUntil(goesOn, c.folder ? 75000 : 60000)) << queueLines(*queue).toStdString() << " · "
                                               << (queue->queue().entry(job) ? queue->statusText(*queue->queue().entry(job)) : QString()).toStdString();
        std::printf("%s: going on again %.1f s after %s\n", c.name, double(since.elapsed()) / 1000.0,
                    c.folder ? "its folder was made again" : "its partial file was deleted");
        std::fflush(stdout);
        EXPECT_FALSE(askedForAttention);
        // Its row in the downloads section says it started again, and why, while it downloads.
        QString shown;
        EXPECT_TRUE(waitUntil([&] {
            // The last text it showed, when the row is no longer listed (landed) as the wait ends.
            const QString now = statusOf(*app, name);
            shown = now.isEmpty() ? shown : now;
            return now.contains(QStringLiteral("начата заново: частичный файл пропал"));
        }, 20000)) << "the row says: \"" << shown.toStdString() << "\"; the queue: "
                   << (queue->queue().entry(job) ? queue->statusText(*queue->queue().entry(job)) : QString()).toStdString();
        std::printf("%s: the row says \"%s\"\n", c.name, qPrintable(shown));
        std::fflush(stdout);

        // And lands whole.
        ASSERT_TRUE(waitUntil([&] {
            if (const auto entry = queue->queue().entry(job); entry && entry->problem)
                askedForAttention = true;
            return !queue->queue().entry(job) && QFileInfo::exists(final);
        }, 120000)) << queueLines(*queue).toStdString();
        EXPECT_FALSE(askedForAttention) << "the download asked for the user's attention";
        EXPECT_EQ(sha256(final), digests.value(name)) << "not the peer's file";
        EXPECT_EQ(filesNamed(downloads, name), QStringList{final}) << "a partial file was left";
    }
    ASSERT_TRUE(app->quit());
    app->close();
    app.reset();
    for (const QString &name : names)
        EXPECT_EQ(sqliteNumber(history, QStringLiteral("SELECT count(*) FROM history WHERE CAST(payload AS TEXT) LIKE '%%1%'")
                                            .arg(name)),
                  1)
            << name.toStdString() << " is not once in the history";
    EXPECT_EQ(sqliteNumber(KestrixDCApp::singleDownloadFolder() + QStringLiteral("/download-queue.v3.sqlite"),
                           QStringLiteral("SELECT count(*) FROM entries")),
              0);
    ncdc.stop();
    hub.stop();
}
