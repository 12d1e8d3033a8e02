// Where finished files are now: present, renamed in their folder, replaced, linked, trashed or gone.
#include "BrindleApp/history/FinishedFileState.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "HistoryFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace historytest;
using State = FinishedFileState;

namespace {

// A record of a file as the store makes it when the download finishes.
FinishedTransfer recorded(const QString &path, qint64 size, bool withInode = true)
{
    FinishedTransfer t = record(QStringLiteral("x"), 1, size);
    t.path = path;
    struct stat st {};
    if (withInode && ::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        t.device = qint64(st.st_dev);
        t.inode = quint64(st.st_ino);
    }
    return t;
}

TEST(FinishedFileState, LocatesMovedReplacedLinkedTrashedAndMissingFiles)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/dl");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/a.bin");
    writeFile(file, "12345");
    const FinishedTransfer t = recorded(file, 5);

    EXPECT_EQ(State::locate(t), State::present(file));
    FinishedTransfer dotted = t;
    dotted.path = folder + QStringLiteral("/./a.bin");
    EXPECT_EQ(State::locate(dotted).kind, State::Kind::present);

    // Renamed in its folder: found again by device and inode.
    const QString renamed = folder + QStringLiteral("/renamed.bin");
    ASSERT_TRUE(QFile::rename(file, renamed));
    EXPECT_EQ(State::locate(t), State::moved(renamed));
    EXPECT_EQ(State::locateFolder(t), folder);
    // Without device and inode only the recorded path counts.
    EXPECT_EQ(State::locate(recorded(file, 5, false)), State::missing());

    // Another file of the same size at the recorded path: refused when the inode is known.
    writeFile(file, "abcde");
    const FinishedTransfer replaced = t;
    ASSERT_TRUE(QFile::remove(renamed));
    EXPECT_EQ(State::locate(replaced), State::missing());
    FinishedTransfer noInode = t;
    noInode.inode.reset();
    EXPECT_EQ(State::locate(noInode), State::present(file));
    // Another size: refused either way.
    noInode.size = 6;
    EXPECT_EQ(State::locate(noInode), State::missing());

    // A link at the recorded path is refused even when it points at the right file.
    const QString target = folder + QStringLiteral("/target.bin");
    writeFile(target, "12345");
    const FinishedTransfer linked = recorded(target, 5);
    FinishedTransfer viaLink = linked;
    viaLink.path = folder + QStringLiteral("/link.bin");
    ASSERT_TRUE(QFile::link(target, viaLink.path));
    viaLink.device.reset();
    EXPECT_EQ(State::locate(viaLink), State::missing());

    // Relative paths are never looked at.
    FinishedTransfer relative = t;
    relative.path = QStringLiteral("downloads/a.bin");
    EXPECT_EQ(State::locate(relative), State::missing());
    EXPECT_FALSE(State::locateFolder(relative));

    // A missing file whose folder is still there still offers its folder.
    FinishedTransfer gone = recorded(folder + QStringLiteral("/never.bin"), 5);
    EXPECT_EQ(State::locate(gone), State::missing());
    EXPECT_EQ(State::locateFolder(gone), folder);
    gone.path = dir.path() + QStringLiteral("/no-such-folder/never.bin");
    EXPECT_FALSE(State::locateFolder(gone));
}

TEST(FinishedFileState, TrashFoldersAreNeverAnAnswer)
{
    QTemporaryDir dir;
    const QString desktopTrash = XdgPaths::dataHome() + QStringLiteral("/Trash/files");
    for (const QString &folder : {dir.path() + QStringLiteral("/.Trash"), dir.path() + QStringLiteral("/.Trashes/501"),
                                  dir.path() + QStringLiteral("/.Trash-1000/files"), desktopTrash}) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/t.bin");
        writeFile(file, "123");
        const FinishedTransfer t = recorded(file, 3);
        EXPECT_EQ(State::locate(t), State::missing());
        EXPECT_FALSE(State::locateFolder(t));
        QFile::remove(file);
    }
    // Only whole folder names count.
    const QString near = dir.path() + QStringLiteral("/.Trash-me");
    ASSERT_TRUE(QDir().mkpath(near));
    writeFile(near + QStringLiteral("/t.bin"), "123");
    EXPECT_EQ(State::locate(recorded(near + QStringLiteral("/t.bin"), 3)).kind, State::Kind::present);
}

TEST(FinishedFileState, StoreChecksPagesInTheBackgroundAndLocatesOnRequest)
{
    QTemporaryDir dir;
    const QString present = dir.path() + QStringLiteral("/p.bin");
    writeFile(present, "12");
    TransferHistoryStore store(std::nullopt);
    store.recordDownload(QStringLiteral("p.bin"), present, 2, {}, 1, QStringLiteral("T"), 10);
    store.recordDownload(QStringLiteral("m.bin"), dir.path() + QStringLiteral("/m.bin"), 2, {}, 1, QStringLiteral("T"), 11);
    store.recordUpload(QStringLiteral("r"), QStringLiteral("relative/r"), 2, 2, {QStringLiteral("n"), QStringLiteral("h")}, 1,
                       std::nullopt, 12);
    const FinishedTransfer p = store.entries()[2], m = store.entries()[1], r = store.entries()[0];
    ASSERT_TRUE(QFile::remove(present));
    int changes = 0;
    QObject counting;
    QObject::connect(&store, &TransferHistoryStore::changed, &counting, [&] { ++changes; });
    store.checkFiles(); // superseded at once
    store.checkFiles(FinishedTransfers{p, r});
    QDeadlineTimer deadline(20'000);
    while (!(store.fileStates().size() == 1 && store.fileStates().value(p.id) == State::missing()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(store.fileStates().size(), 1u) << "only the newest check's states, none for a relative path";
    EXPECT_EQ(store.fileStates().value(p.id), State::missing());

    EXPECT_FALSE(store.locate(m));
    EXPECT_EQ(store.fileStates().value(m.id), State::missing());
}

} // namespace
