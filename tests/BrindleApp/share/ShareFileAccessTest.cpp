// Opening shared files for upload: every way the disk can have moved on since indexing gives
// its own kind, and no descriptor is left behind.
#include "BrindleApp/share/ShareFileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using E = ShareFileAccessError;

// A shared folder on disk and the index records that belong to it. index() and entry() read the
// disk when they are called, so a test whose records are to be out of date takes them before it
// makes its change.
struct Share {
    QTemporaryDir dir;
    // One level below the temporary folder, so that tests can move the root away or put copies
    // beside it. It is built from dir, which must therefore be declared first.
    QString root = dir.path() + QStringLiteral("/root");

    Share()
    {
        QDir().mkpath(root + QStringLiteral("/a/b"));
        write(QStringLiteral("a/b/file.txt"), "hello");
        write(QStringLiteral("top.txt"), "top");
    }
    // An existing file is written over in place: its inode stays and its old length is cut off.
    // The parent folder must already be there.
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(root + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ShareIndex index() const
    {
        struct stat st;
        ::stat(QFile::encodeName(root).constData(), &st);
        ShareIndex i;
        i.rootPath = root;
        i.rootDevice = quint64(st.st_dev);
        i.rootInode = quint64(st.st_ino);
        return i;
    }
    // Uses lstat, so a link would be recorded as itself and not as the file it leads to. The
    // identity is size, modification seconds and nanoseconds, device and inode, in that order.
    ShareIndex::Entry entry(const QString &rel) const
    {
        struct stat st;
        ::lstat(QFile::encodeName(root + QLatin1Char('/') + rel).constData(), &st);
        return {rel, {qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec), quint64(st.st_dev), quint64(st.st_ino)},
                QString(), std::nullopt};
    }
};

// Listing the folder takes a descriptor of its own, which is counted too; that happens in each
// call, so two counts can still be compared. QDir::System brings in links to pipes, sockets and
// devices.
int openCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Gives nothing when the file opened, and closes the descriptor in that case.
std::optional<E> errorOf(const ShareIndex &index, const ShareIndex::Entry &entry)
{
    const auto r = ShareFileAccess::open(index, entry);
    if (r.ok()) {
        ::close(*r);
        return std::nullopt;
    }
    return r.error();
}
}

TEST(ShareFileAccess, OpensTheIndexedFileInBlockingMode)
{
    Share s;
    const auto r = ShareFileAccess::open(s.index(), s.entry(QStringLiteral("a/b/file.txt")));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(::fcntl(*r, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(*r, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(*r, buffer, sizeof buffer), 5);
    ::close(*r);
}

TEST(ShareFileAccess, MalformedPathsOpenNothingBelowTheFolder)
{
    Share s;
    for (const char *path : {"a/../b", "./a", "a//b", "/a", "a/", ""}) {
        ShareIndex::Entry e = s.entry(QStringLiteral("top.txt"));
        e.path = QString::fromLatin1(path);
        EXPECT_EQ(errorOf(s.index(), e), E::unavailable) << path;
    }
}

TEST(ShareFileAccess, WhatChangedOnDisk)
{
    const struct {
        const char *name;
        std::function<void(Share &)> change;
        // In these cases a path that holds nothing, a link or a pipe is unavailable, while an
        // ordinary file that no longer fits its recorded identity is changed.
        E expected;
    } cases[] = {
        {"file replaced by a link to a copy",
         [](Share &s) {
             QFile::copy(s.root + QStringLiteral("/top.txt"), s.dir.path() + QStringLiteral("/copy"));
             QFile::remove(s.root + QStringLiteral("/top.txt"));
             QFile::link(s.dir.path() + QStringLiteral("/copy"), s.root + QStringLiteral("/top.txt"));
         },
         E::unavailable},
        {"named pipe", [](Share &s) {
             // With no writer at the other end, a blocking open of a pipe for reading would wait
             // for ever, so this case would also show an open that hangs.
             QFile::remove(s.root + QStringLiteral("/top.txt"));
             ::mkfifo(QFile::encodeName(s.root + QStringLiteral("/top.txt")).constData(), 0600);
         },
         E::unavailable},
        {"file removed", [](Share &s) { QFile::remove(s.root + QStringLiteral("/top.txt")); }, E::unavailable},
        {"replaced by a copy with the same size and time",
         [](Share &s) {
             struct stat st;
             const QByteArray path = QFile::encodeName(s.root + QStringLiteral("/top.txt"));
             ::stat(path.constData(), &st);
             // Made before the old one goes, so it cannot get the old inode number back.
             s.write(QStringLiteral("new.txt"), "top");
             ::rename(QFile::encodeName(s.root + QStringLiteral("/new.txt")).constData(), path.constData());
             // Puts the old times on the new file, down to the nanosecond, which leaves the inode
             // as the only difference from the record.
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, path.constData(), times, 0);
         },
         E::changed},
        {"touched within the same second",
         [](Share &s) {
             struct stat st;
             const QByteArray path = QFile::encodeName(s.root + QStringLiteral("/top.txt"));
             ::stat(path.constData(), &st);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             // The remainder keeps the value in range: 999,999,999 becomes 0, where utimensat
             // would refuse 1,000,000,000. The seconds stay as they were, so only the nanoseconds
             // tell.
             times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
             ::utimensat(AT_FDCWD, path.constData(), times, 0);
         },
         E::changed},
        {"grown", [](Share &s) { s.write(QStringLiteral("top.txt"), "longer"); }, E::changed},
    };
    for (const auto &c : cases) {
        Share s;
        const ShareIndex index = s.index();
        const ShareIndex::Entry entry = s.entry(QStringLiteral("top.txt"));
        c.change(s);
        EXPECT_EQ(errorOf(index, entry), c.expected) << c.name;
    }
}

TEST(ShareFileAccess, FoldersThatMovedOn)
{
    {
        Share s;
        const ShareIndex::Entry entry = s.entry(QStringLiteral("a/b/file.txt"));
        const QString moved = s.dir.path() + QStringLiteral("/moved-b");
        QDir().rename(s.root + QStringLiteral("/a/b"), moved);
        // The link leads to the very folder that was moved, with the same file and inode in it, so
        // the refusal comes from the link on the way.
        QFile::link(moved, s.root + QStringLiteral("/a/b"));
        EXPECT_EQ(errorOf(s.index(), entry), E::unavailable) << "intermediate folder replaced by a link";
    }
    {
        Share s;
        const ShareIndex index = s.index();
        const ShareIndex::Entry entry = s.entry(QStringLiteral("top.txt"));
        const QString real = s.dir.path() + QStringLiteral("/real");
        QDir().rename(s.root, real);
        // Following the link gives the recorded device and inode again, so comparing those numbers
        // alone would not notice it.
        QFile::link(real, s.root);
        EXPECT_EQ(errorOf(index, entry), E::folderChanged) << "folder path now a link to the same folder";
    }
    {
        Share s;
        const ShareIndex index = s.index();
        const ShareIndex::Entry entry = s.entry(QStringLiteral("top.txt"));
        // Made while the old root still exists, so the two cannot have the same inode number.
        const QString fresh = s.dir.path() + QStringLiteral("/fresh");
        QDir().mkpath(fresh);
        QFile::copy(s.root + QStringLiteral("/top.txt"), fresh + QStringLiteral("/top.txt"));
        QDir(s.root).removeRecursively();
        QDir().rename(fresh, s.root);
        EXPECT_EQ(errorOf(index, entry), E::folderChanged) << "folder made anew";
    }
}

TEST(ShareFileAccess, RunningOutOfDescriptorsIsBusyAndLeavesNothingOpen)
{
    Share s;
    const ShareIndex index = s.index();
    const ShareIndex::Entry entry = s.entry(QStringLiteral("a/b/file.txt"));
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int before = openCount();
    std::vector<int> filler;
    // Leave room for the folder only, so the walk runs dry at its first step down.
    struct rlimit low = saved;
    low.rlim_cur = rlim_t(before + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    ::close(filler.back());
    // Taken off the list because it is closed already; the loop below would otherwise close that
    // number a second time. One descriptor is now free.
    filler.pop_back();
    const auto r = ShareFileAccess::open(index, entry);
    // Everything is given back before the checks: a failing ASSERT leaves the test at once, and
    // openCount() needs a descriptor itself.
    for (int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), E::busy);
    EXPECT_EQ(openCount(), before);
}

TEST(ShareFileAccess, BusyNumbers)
{
    for (int e : {EINTR, ENOMEM, ENFILE, EMFILE, EAGAIN, EWOULDBLOCK})
        EXPECT_TRUE(ShareFileAccess::isBusy(e)) << e;
    for (int e : {ENOENT, EACCES, ELOOP, ENOTDIR})
        EXPECT_FALSE(ShareFileAccess::isBusy(e)) << e;
}
