// A folder of 50 files (one of them empty) from a real client's list, end to end: ncdc shares it
// on a real uhub (127.0.0.1), our hub store signs in through the sandboxed Hubwarden, the list
// is received through the file-list service and the folder queued through the front end. Every
// file becomes one entry at its place below the downloads root, the empty file is created at
// once, and the scheduler downloads the rest through the production runner: each must equal the
// shared file. Picked again, files already on disk are skipped and said to be so.
#include "BrindleApp/downloadfrontend/interop/NcdcFolderSource.h"
#include "support/FileDigests.h"

#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace frontend;
using interop::waitFor;

namespace {

constexpr int fileCount = 50;

QString name(int i)
{
    return QStringLiteral("track%1.bin").arg(i, 2, 10, QLatin1Char('0'));
}

// A few KiB of distinct bytes per file (equal contents would share a TTH); the first is empty.
QByteArray content(int i)
{
    if (i == 0)
        return {};
    QByteArray data(1024 + i * 101, Qt::Uninitialized);
    QRandomGenerator gen{quint32(i)};
    for (char &c : data)
        c = char(gen.bounded(256));
    return data;
}

} // namespace

TEST(FolderDownloadNcdc, AFolderOfARealClientsListDownloadsAndIsSkippedWhenPickedAgain)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString home = kxtest::testHome() + QStringLiteral("/folder-") + QUuid::createUuid().toString(QUuid::Id128);
    QStringList names;
    for (int i = 0; i < fileCount; ++i) {
        names << name(i);
        write(home + QStringLiteral("/share/Album/") + name(i), content(i));
    }
    NcdcFolderSource source;
    ASSERT_NO_FATAL_FAILURE(source.start(home, names, QStringLiteral("kxfolder"), {QStringLiteral("/set share_emptyfiles true")}));
    const DCFileList &list = *source.list;
    const RemoteFileListSource peer = *source.peer;
    interop::NcdcPeer &ncdc = source.ncdc;
    const qint64 album = node(list, QStringLiteral("Album"));
    ASSERT_GE(album, 0);

    // The queue store and scheduler as the application wires them to the hub store.
    std::unique_ptr<DownloadQueueScheduler> scheduler;
    FrontRig rig([&](DownloadQueueStore::Options &o) { source.wire(o); });
    rig.useRoot(DownloadLayout::Mode::byPerson);
    scheduler = std::make_unique<DownloadQueueScheduler>(rig.queue.get(), source.schedulerOptions(rig.queue->trees()));
    int failed = 0;
    QObject counting;
    QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded, &counting, [&failed](QUuid, const SingleDownloadJob &final) {
        if (final.state.kind() != SingleDownloadState::Kind::completed)
            ++failed;
    });

    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Добавлено: {0}, приоритет «{1}»", QString::number(fileCount - 1),
                                               title(QueuePriority::normal)))
                                       + QStringLiteral(" · ") + L10n::tr(ru("Создано пустых файлов: {0}", QStringLiteral("1"))));
    const QString place = rig.downloads() + QStringLiteral("/kxpeer/Album");
    QSet<QString> targets;
    for (const DownloadQueueEntry &e : rig.entries()) {
        targets.insert(e.target);
        ASSERT_EQ(e.sources.size(), 1u);
        EXPECT_EQ(e.sources.front().nickname, QStringLiteral("kxpeer"));
    }
    EXPECT_EQ(targets.size(), qsizetype(fileCount - 1));
    for (int i = 1; i < fileCount; ++i)
        EXPECT_TRUE(targets.contains(place + QLatin1Char('/') + name(i))) << i;

    ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 180000))
        << rig.entries().size() << " left, " << failed << " failed\n" << ncdc.screen().toStdString();
    EXPECT_EQ(failed, 0);
    for (int i = 1; i < fileCount; ++i)
        EXPECT_EQ(kxtest::sha256(place + QLatin1Char('/') + name(i)),
                  kxtest::sha256(home + QStringLiteral("/share/Album/") + name(i)))
            << i;
    const QFileInfo empty(place + QLatin1Char('/') + name(0));
    EXPECT_TRUE(empty.isFile());
    EXPECT_EQ(empty.size(), 0);

    // Picked again with every file on disk: nothing is left to fetch, so there is no question.
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    EXPECT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->message(), QStringLiteral("«Album»: ")
                                       + FolderDownloadPlanError(FolderDownloadPlanError::Kind::emptyPlan).errorDescription());
    EXPECT_TRUE(rig.entries().empty());

    // One file gone: the question counts the others as already on disk and only that one is fetched.
    const QString gone = place + QLatin1Char('/') + name(7);
    ASSERT_TRUE(QFile::remove(gone));
    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 2u);
    EXPECT_TRUE(rig.panels->alerts.back().text.contains(
        L10n::tr(ru("уже есть на диске: {0}", QString::number(fileCount - 1)))))
        << rig.panels->alerts.back().text.toStdString();
    const auto again = rig.entries();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().target, gone);
    ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 60000))
        << ncdc.screen().toStdString();
    EXPECT_EQ(kxtest::sha256(gone), kxtest::sha256(home + QStringLiteral("/share/Album/") + name(7)));
    EXPECT_EQ(failed, 0);

    source.stop();
}
