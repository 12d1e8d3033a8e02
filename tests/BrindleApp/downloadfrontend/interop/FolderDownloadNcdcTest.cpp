// A folder of 50 files (one of them empty) in a real client's list, queued through the front
// end: every file becomes one entry at its place below the downloads root, with the client as
// its source, and the empty file is created at once. Downloading the entries is the runner's
// part; this test stops at the queue.
#include "BrindleApp/downloadfrontend/FrontEndFixtures.h"
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/remotelists/interop/NcdcListTransport.h"
#include "support/TestEnv.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace frontend;

namespace {

constexpr int fileCount = 50;

QByteArray content(int i)
{
    return i == 0 ? QByteArray() : QByteArray(100 + i * 37, char('a' + i % 26));
}

// The list of the ncdc user "kxpeer" once it lists the whole shared folder.
std::optional<DCFileList> fetchList(hubtest::NmdcFixtureHub &hub, interop::NcdcPeer &ncdc, const RemoteFileListSource &source)
{
    QTcpServer listener;
    if (!listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return std::nullopt;
    HubFileListService service(interop::ncdcListTransport(hub, listener));
    const QString folder = ReceivedFileLists::openFolder();
    // ncdc lists a file only once it has hashed it, and writes its list again a while after.
    for (int round = 0; round < 60; ++round) {
        std::optional<Result<DCFileList, FileListFailure>> result;
        QCoro::waitFor([&]() -> QCoro::Task<void> { result.emplace(co_await service.download(source, nullptr, folder, true)); }());
        if (!result || !*result) {
            ADD_FAILURE() << (result ? result->error().errorDescription().toStdString() : std::string()) << ncdc.screen().toStdString();
            return std::nullopt;
        }
        // The top, "files", "Album" and its files.
        if ((*result)->nodeCount() >= 3 + fileCount)
            return std::move(*result).value();
        QThread::msleep(2000);
    }
    ADD_FAILURE() << "ncdc never listed the whole folder" << ncdc.screen().toStdString();
    return std::nullopt;
}

} // namespace

TEST(FolderDownloadNcdc, AFolderOfARealClientsListBecomesQueueEntriesAtTheirPlaces)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "ncdc, tmux or python3 is not installed";
    hubtest::NmdcFixtureHub hub;
    ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "users": [{"nick": "kxdl", "share": "1000"}]})"));

    const QString home = kxtest::testHome() + QStringLiteral("/ncdc-folder");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/session")));
    for (int i = 0; i < fileCount; ++i)
        write(home + QStringLiteral("/share/Album/track%1.bin").arg(i, 2, 10, QLatin1Char('0')), content(i));

    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(home + QStringLiteral("/session")));
    QThread::msleep(500);
    ncdc.type(QStringLiteral("/set nick kxpeer"));
    ncdc.type(QStringLiteral("/set share_emptyfiles true"));
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/open fixture dchub://127.0.0.1:") + QString::number(hub.port()));
    ASSERT_FALSE(hub.waitForCommand("$MyINFO", 15000).empty()) << ncdc.screen().toStdString();

    const RemoteFileListSource peer{QUuid::createUuid(), QStringLiteral("dchub://127.0.0.1:") + QString::number(hub.port()),
                                    QStringLiteral("kxpeer")};
    const auto list = fetchList(hub, ncdc, peer);
    ASSERT_TRUE(list);
    const qint64 album = node(*list, QStringLiteral("Album"));
    ASSERT_GE(album, 0);

    FrontRig rig;
    rig.useRoot(DownloadLayout::Mode::byPerson);
    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(*list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Добавлено: {0}, приоритет «{1}»", QString::number(fileCount - 1),
                                               title(QueuePriority::normal)))
                                       + QStringLiteral(" · ") + L10n::tr(ru("Создано пустых файлов: {0}", QStringLiteral("1"))));

    const QString place = rig.downloads() + QStringLiteral("/kxpeer/Album");
    const auto entries = rig.entries();
    ASSERT_EQ(entries.size(), size_t(fileCount - 1));
    QSet<QString> targets;
    for (const DownloadQueueEntry &e : entries) {
        targets.insert(e.target);
        ASSERT_EQ(e.sources.size(), 1u);
        EXPECT_EQ(e.sources.front().nickname, QStringLiteral("kxpeer"));
        EXPECT_EQ(e.sources.front().hubAddress, peer.address);
        EXPECT_TRUE(e.sources.front().remotePath.endsWith(QStringLiteral("/Album/") + e.job.destination->fileName));
        const int i = e.job.destination->fileName.mid(5, 2).toInt();
        EXPECT_EQ(e.job.selection.size, content(i).size()) << e.target.toStdString();
        // This root is not the home's "Downloads/DC++": the partial file lies beside the file.
        EXPECT_EQ(e.job.destination->partialPath(e.id()), e.job.destination->legacyPartialPath(e.id()));
    }
    for (int i = 1; i < fileCount; ++i)
        EXPECT_TRUE(targets.contains(place + QStringLiteral("/track%1.bin").arg(i, 2, 10, QLatin1Char('0')))) << i;
    const QFileInfo empty(place + QStringLiteral("/track00.bin"));
    EXPECT_TRUE(empty.isFile());
    EXPECT_EQ(empty.size(), 0);

    // Picked again: everything is in the queue already, the empty file on disk.
    rig.panels->alertAnswers.push_back({0, std::nullopt});
    rig.store->start(*list, album, peer);
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 2u);
    EXPECT_TRUE(rig.panels->alerts.back().text.contains(L10n::tr(ru("уже есть на диске: {0}", QStringLiteral("1")))))
        << rig.panels->alerts.back().text.toStdString();
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Уже в очереди: {0}", QString::number(fileCount - 1))));
    EXPECT_EQ(rig.entries().size(), size_t(fileCount - 1));

    ncdc.stop();
    hub.stop();
}
