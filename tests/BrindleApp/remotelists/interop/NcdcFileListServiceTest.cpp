// A real client's list through the file-list service: ncdc shares a small folder, the hub passes
// it our "$ConnectToMe", ncdc dials us and sends its compressed list; the service keeps it as
// "<nick>.xml.bz2" with its origin record, and the store browses the same tree ncdc shares.
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/peers/PeerFileClient.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/remotelists/HubFileListService.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "QueueCore/DCFileListReader.h"

#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/remotelists/interop/NcdcListTransport.h"
#include "Hubwarden/support/NmdcFixtureHub.h"
#include "support/TestEnv.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Takes a small share through the whole path: ncdc is started and told what to share, its list is
// awaited, it joins the fixture hub, and the service then downloads through a transport built on
// that hub and a local listener. The order matters, because ncdc joins only after the wait for its
// list, and the download needs it logged in. The downloads repeat until the tree is complete, and
// the kept file is then checked on disk and opened in the store.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList rowNames(const SavedFileListStore &store)
{
    QStringList out;
    // The document is dereferenced for each row, so rows may exist only while a document is
    // loaded.
    for (const qint64 id : store.visibleIDs())
        out.append(store.document()->name(id));
    return out;
}

TEST(NcdcFileListService, RealClientsListIsKeptAndBrowsable)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "ncdc, tmux or python3 is not installed";
    hubtest::NmdcFixtureHub hub;
    ASSERT_TRUE(hub.start(R"({"hub_name": "Fixture", "users": [{"nick": "kxdl", "share": "1000"}]})"));

    const QString home = kxtest::testHome() + QStringLiteral("/ncdc-lists");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/session")));
    writeFile(home + QStringLiteral("/share/hello.txt"), "hello\n");
    writeFile(home + QStringLiteral("/share/Music/song.mp3"), QByteArray(3000, 's'));

    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(home + QStringLiteral("/session")));
    // Typed commands bring no answer to wait for, so the client gets a moment to start first.
    QThread::msleep(500);
    ncdc.type(QStringLiteral("/set nick kxpeer"));
    // "files" is the name the folder is shared under, and so the single top directory of the list.
    ncdc.type(QStringLiteral("/share files ") + home + QStringLiteral("/share"));
    ncdc.type(QStringLiteral("/refresh"));
    // Asking before ncdc has written its list would only fetch the empty one again and again.
    int rounds = 0;
    // The result is not used: after 90 s the test goes on, and the download rounds below decide.
    interop::waitFor(
        [&] {
            if (++rounds % 250 == 0)
                ncdc.type(QStringLiteral("/refresh"));
            return interop::ncdcLists(home + QStringLiteral("/session"),
                                      {QStringLiteral("hello.txt"), QStringLiteral("song.mp3")});
        },
        90000);
    ncdc.type(QStringLiteral("/open fixture dchub://127.0.0.1:") + QString::number(hub.port()));
    // A client sends $MyINFO when it logs in, so its arrival shows that ncdc is on the hub and can
    // be asked for its list.
    ASSERT_FALSE(hub.waitForCommand("$MyINFO", 15000).empty()) << ncdc.screen().toStdString();

    QTcpServer listener;
    // Port 0 lets the system choose a free port.
    ASSERT_TRUE(listener.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    // The transport writes each requested form here through the pointer, so this must outlive the
    // service.
    std::vector<PeerFileListRequest> asked;

    HubFileListService::Transport transport = interop::ncdcListTransport(hub, listener, &asked);
    HubFileListService service(std::move(transport));

    // The nick must be the one typed into ncdc above; nick and address are compared with the
    // origin record later.
    const RemoteFileListSource source{QUuid::createUuid(),
                                      QStringLiteral("dchub://127.0.0.1:") + QString::number(hub.port()),
                                      QStringLiteral("kxpeer")};
    const QString folder = ReceivedFileLists::openFolder();
    // ncdc lists a file only once it has hashed it, and writes its list anew about a minute
    // after a change: ask again until both files are in.
    std::optional<Result<DCFileList, FileListFailure>> result;
    for (int round = 0; round < 60; ++round) {
        // Cleared so that an earlier round's list cannot pass for this one's.
        result.reset();
        // The lambda holds its captures only until the end of this statement, which is enough
        // because waitFor blocks until the coroutine is done.
        QCoro::waitFor([&]() -> QCoro::Task<void> { result.emplace(co_await service.download(source, nullptr, folder, true)); }());
        ASSERT_TRUE(result);
        // A failed download ends the test at once; only a list that is still too short is asked
        // for again.
        ASSERT_TRUE(*result) << result->error().errorDescription().toStdString() << ncdc.screen().toStdString();
        // Five nodes: the root, files, Music, hello.txt and song.mp3. A larger count also leaves
        // the loop but fails the exact check below.
        if ((*result)->nodeCount() >= 5)
            break;
        QThread::msleep(2000);
    }
    if ((*result)->nodeCount() != 5) {
        QFile f(QDir(folder).filePath(QStringLiteral("kxpeer.xml.bz2")));
        f.open(QIODevice::ReadOnly);
        // Only for the failure message: the kept list is unpacked, with a limit of 100000, to show
        // what ncdc really sent.
        auto xml = DCFileListReader::decompressBZip2(f.readAll(), 100000);
        ADD_FAILURE() << "skipped " << (*result)->skipped << " " << (xml ? xml->toStdString() : std::string())
                      << ncdc.screen().toStdString();
    }
    // A good compressed list is never asked for in another form.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), PeerFileListRequest::automatic), qsizetype(asked.size()));

    const QString kept = QDir(folder).filePath(QStringLiteral("kxpeer.xml.bz2"));
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    // "BZh" opens every bzip2 file, so the list was kept in its compressed form.
    EXPECT_TRUE(keptFile.read(3) == "BZh");
    EXPECT_TRUE(QFile::exists(kept + QStringLiteral(".source.json")));
    const auto origin = ReceivedFileLists::origin(kept, folder);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->nickname, QStringLiteral("kxpeer"));
    EXPECT_EQ(origin->address, source.address);

    // The kept list, browsed, is the tree ncdc shares.
    SavedFileListStore store;
    store.open(kept, source);
    // Rows are ready only when both reading and filtering are over; the loop gives them about 2.5
    // s.
    for (int i = 0; i < 500 && (store.isLoading() || store.isFiltering()); ++i)
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(5)));
    ASSERT_TRUE(store.document()) << store.error().value_or(QString()).toStdString();
    EXPECT_EQ(rowNames(store), QStringList{QStringLiteral("files")});
    // Enters files. The document is already loaded, so only the filtering has to be awaited
    // afterwards.
    store.navigate(store.visibleIDs().first(), std::nullopt, true);
    for (int i = 0; i < 500 && store.isFiltering(); ++i)
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(5)));
    // The order counts, since the next step takes the first row as Music.
    EXPECT_EQ(rowNames(store), (QStringList{QStringLiteral("Music"), QStringLiteral("hello.txt")}));
    const qint64 music = store.visibleIDs().first();
    // Reads the directory's content without navigating into it.
    const QList<qint64> songs = store.children(music);
    ASSERT_EQ(songs.size(), 1);
    EXPECT_EQ(store.document()->name(songs.first()), QStringLiteral("song.mp3"));
    EXPECT_EQ(store.document()->size(songs.first()), 3000);

    ncdc.stop();
    hub.stop();
}
}
