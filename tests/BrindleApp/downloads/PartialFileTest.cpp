// The partial download file on a real file system: exclusive creation, identity checks before
// every write, the finish that never overwrites, and the start checks of a destination.
#include "BrindleApp/downloads/SingleDownloadDestinationCheck.h"
#include "BrindleApp/downloads/SingleDownloadPartialFile.h"
#include "BrindleApp/platform/LinuxFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = SingleDownloadError::Kind;
using Partial = SingleDownloadPartialFile;

// Flattens an outcome for comparison: success gives nullopt, a SingleDownloadError gives its kind.
// One EXPECT_EQ can then check both that a call failed and why.
template <typename T>
std::optional<Kind> kindOf(const Partial::Outcome<T> &outcome)
{
    if (outcome.ok())
        return std::nullopt;
    if (const auto *e = std::get_if<SingleDownloadError>(&outcome.error()))
        return e->kind();
    return Kind::badData; // any other error: never expected by these tests
}

// A file that cannot be opened yields the text "<missing>", so an absent file never compares equal
// to an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the file or truncates an existing one; its folder must already exist. The ASSERT returns
// from this helper only, so the calling test carries on after a failure here.
void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each test gets its own temporary folder, removed with its contents when the fixture goes. at()
// only builds a path and touches nothing on disk.
struct PartialFile : ::testing::Test {
    QTemporaryDir dir;
    QString at(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

TEST_F(PartialFile, CreateRefusesAnythingAlreadyThereAndAMissingFolder)
{
    put(at("file"), "keep");
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // The link's target does not exist, so a create that followed the link would succeed and make
    // "nowhere".
    ASSERT_EQ(::symlink(at("nowhere").toUtf8().constData(), at("link").toUtf8().constData()), 0);
    for (const char *name : {"file", "folder", "link"})
        EXPECT_EQ(kindOf(Partial::create(at(QString::fromLatin1(name)))), Kind::partialCollision) << name;
    // A refused create must not have truncated the file it found.
    EXPECT_EQ(contents(at("file")), QByteArray("keep"));
    EXPECT_FALSE(QFile::exists(at("nowhere"))); // the dangling link was not followed
    // create does not make parent folders, and a missing one is reported differently from a taken
    // name.
    EXPECT_EQ(kindOf(Partial::create(at("missing/part"))), Kind::destinationNotDirectory);

    auto made = Partial::create(at("part"));
    ASSERT_TRUE(made.ok());
    struct stat st {};
    ASSERT_EQ(::stat(at("part").toUtf8().constData(), &st), 0);
    // The identity is the device and inode pair that stat reports for the path, which is what
    // reopen and relocate compare later.
    EXPECT_EQ((*made)->identity(), (Partial::Identity{qint64(st.st_dev), quint64(st.st_ino)}));
}

TEST_F(PartialFile, ReopenOnlyTheVerySameFile)
{
    // Declared outside the block so that it outlives the handle: the reopen afterwards has only
    // the path and this recorded identity to go by.
    Partial::Identity id;
    {
        auto made = Partial::create(at("part"));
        ASSERT_TRUE(made.ok());
        id = (*made)->identity();
        ASSERT_TRUE((*made)->write("0123456789", 0, 100).ok());
    }
    EXPECT_TRUE(Partial::reopen(at("part"), id).ok());

    // A copy in its place (new inode).
    ASSERT_TRUE(QFile::rename(at("part"), at("orig")));
    // The first file still exists as "orig" while the copy is made, so its inode cannot be reused
    // and the copy is sure to have another one. Equal name and equal bytes are not enough.
    ASSERT_TRUE(QFile::copy(at("orig"), at("part")));
    EXPECT_EQ(kindOf(Partial::reopen(at("part"), id)), Kind::partialCollision);
    ASSERT_TRUE(QFile::remove(at("part")));
    ASSERT_TRUE(QFile::rename(at("orig"), at("part")));
    // A rename keeps the inode, so the file is accepted again once it is back at its path.
    EXPECT_TRUE(Partial::reopen(at("part"), id).ok());

    // A second hard link to it.
    ASSERT_EQ(::link(at("part").toUtf8().constData(), at("second").toUtf8().constData()), 0);
    // Device and inode still match here, so the identity alone would pass. The second name is what
    // must be refused, because the same bytes could be changed through it.
    EXPECT_EQ(kindOf(Partial::reopen(at("part"), id)), Kind::partialCollision);
    ASSERT_EQ(::unlink(at("second").toUtf8().constData()), 0);

    // The path swapped for a symbolic link to the same file.
    ASSERT_TRUE(QFile::rename(at("part"), at("real")));
    ASSERT_EQ(::symlink(at("real").toUtf8().constData(), at("part").toUtf8().constData()), 0);
    // Following the link would reach the recorded inode and match, so reopen has to judge the path
    // itself and not what it leads to.
    EXPECT_EQ(kindOf(Partial::reopen(at("part"), id)), Kind::partialCollision);
}

// A partial file that cannot be reopened says why: gone (alone or with its folder) or on a volume
// that cannot be written, never "someone else's file". The read-only volume is a read-only bind
// mount in a child's own mount namespace (mode bits do not stop root).
TEST_F(PartialFile, AReopenSaysWhetherTheFileIsGoneOrCannotBeWritten)
{
    Partial::Identity id;
    {
        auto made = Partial::create(at("part"));
        ASSERT_TRUE(made.ok());
        id = (*made)->identity();
    }
    EXPECT_EQ(kindOf(Partial::reopen(at("gone"), id)), Kind::partialMissing);
    EXPECT_EQ(kindOf(Partial::reopen(at("no-folder/part"), id)), Kind::partialMissing);
    // Here the parent is a regular file, not an absent folder; the partial file counts as missing
    // all the same.
    EXPECT_EQ(kindOf(Partial::reopen(at("part/below-a-file"), id)), Kind::partialMissing);

    const QByteArray folder = QFile::encodeName(dir.path());
    const QString part = at("part");
    // The mounts are made in a child because unshare changes the namespace of the process that
    // calls it; the test process must keep its writable view for the last check.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters. After unshare the mounts are made private, so nothing spreads back to
        // the parent's namespace. The folder is then bound onto itself to become a mount of its
        // own, and only a remount can make that read-only, as a first bind ignores MS_RDONLY. If a
        // step fails, as it does without the privilege, the child exits with 200.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(200);
        // The result travels in the exit status: 201 for a reopen that succeeded, otherwise the
        // number of the error kind. Kinds must therefore stay below 200 to be told apart from the
        // two special codes.
        const auto reopened = Partial::reopen(part, id);
        ::_exit(reopened.ok() ? 201 : int(kindOf(reopened).value_or(Kind::badData)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so that case has to fail before the
    // code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    EXPECT_EQ(WEXITSTATUS(status), int(Kind::noPermission));
    EXPECT_TRUE(Partial::reopen(part, id).ok()) << "the file outside the child's namespace is writable";
}

TEST_F(PartialFile, WritesStayInsideTheirRangeAndStopWhenTheFileIsNoLongerOurs)
{
    auto made = Partial::create(at("part"));
    ASSERT_TRUE(made.ok());
    auto file = *made;
    // Ten bytes at 95 would end at 105, past the limit of 100. The whole write is refused, not cut
    // to the five bytes that fit.
    EXPECT_EQ(kindOf(file->write("0123456789", 95, 100)), Kind::lengthMismatch);
    EXPECT_EQ(kindOf(file->write("x", -1, 100)), Kind::lengthMismatch);
    // Offset plus length does not fit a qint64 here. A plain sum could wrap to a negative end and
    // seem to lie inside the limit, so the range check must hold without it.
    EXPECT_EQ(kindOf(file->write("x", std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max())),
              Kind::lengthMismatch);
    // None of the three refused writes may have extended the file.
    EXPECT_EQ(QFileInfo(at("part")).size(), 0);
    // 90 + 10 is exactly 100, so the end of the range is exclusive and this write is allowed. The
    // file grows from 0 to 100 bytes, with a hole before the data.
    EXPECT_TRUE(file->write("0123456789", 90, 100).ok());
    EXPECT_EQ(QFileInfo(at("part")).size(), 100);

    // Renamed behind the handle's back: the next write, even an empty one, is refused; nothing
    // is at its place any more.
    ASSERT_TRUE(QFile::rename(at("part"), at("moved")));
    EXPECT_EQ(kindOf(file->write("", 0, 100)), Kind::partialMissing);
    ASSERT_TRUE(QFile::rename(at("moved"), at("part")));
    // A refusal does not end the handle: with the same file back at its path, writing works again.
    EXPECT_TRUE(file->write("a", 0, 100).ok());
    // Deleted behind its back: said to be gone, not to be someone else's.
    ASSERT_TRUE(QFile::remove(at("part")));
    EXPECT_EQ(kindOf(file->write("a", 0, 100)), Kind::partialMissing);
}

TEST_F(PartialFile, FlushLengthAndDeletionOnlyWhileTheFileIsOurs)
{
    auto file = *Partial::create(at("part"));
    ASSERT_TRUE(file->write("0123456789", 0, 100).ok());
    // The caller owns the duplicate and closes it. The handle must stay usable after that, which
    // the length call checks.
    const auto flushing = file->duplicateDescriptor();
    ASSERT_TRUE(flushing.ok());
    ::close(flushing.value());
    // The length is what the file holds now, 10 bytes, not the limit of 100 given to write.
    EXPECT_EQ(file->length().value(), 10);

    // Replaced by another file under the same name: no handle for a flush, and the other file is
    // never deleted.
    ASSERT_TRUE(QFile::rename(at("part"), at("ours")));
    put(at("part"), "someone else's");
    // Something else sits at the path now, so this is a collision; partialMissing is for a path
    // with nothing there.
    EXPECT_EQ(kindOf(file->duplicateDescriptor()), Kind::partialCollision);
    // The handle is closed even when nothing is deleted, and our own file, now called "ours", is
    // left alone too.
    file->removeIfOurs();
    EXPECT_FALSE(file->isOpen());
    EXPECT_EQ(contents(at("part")), QByteArray("someone else's"));
    EXPECT_TRUE(QFileInfo::exists(at("ours")));

    auto second = *Partial::create(at("second"));
    second->removeIfOurs();
    EXPECT_FALSE(QFileInfo::exists(at("second")));
    // The path is empty, yet the answer is partialCollision and not partialMissing: the handle was
    // closed by the removal, and a closed handle is refused as not ours.
    EXPECT_EQ(kindOf(second->duplicateDescriptor()), Kind::partialCollision);
}

TEST_F(PartialFile, FinishNeverOverwritesAndEndsTheHandle)
{
    auto made = Partial::create(at("part"));
    ASSERT_TRUE(made.ok());
    auto file = *made;
    ASSERT_TRUE(file->write("hello", 0, 5).ok());
    // The file holds 5 bytes and 6 are expected, so a short file is not moved to its final name.
    EXPECT_EQ(kindOf(file->finalize(at("final"), 6)), Kind::lengthMismatch);

    put(at("final"), "theirs");
    // A refused finish leaves both files as they were and the handle open, which is why the same
    // handle can finish below once the name is free.
    EXPECT_EQ(kindOf(file->finalize(at("final"), 5)), Kind::destinationCollision);
    EXPECT_EQ(contents(at("final")), QByteArray("theirs"));
    EXPECT_EQ(contents(at("part")), QByteArray("hello"));

    ASSERT_TRUE(QFile::remove(at("final")));
    ASSERT_TRUE(file->finalize(at("final"), 5).ok());
    EXPECT_EQ(contents(at("final")), QByteArray("hello"));
    EXPECT_FALSE(QFile::exists(at("part")));
    // After the finish the handle is done, so a late write cannot alter the finished file.
    EXPECT_EQ(kindOf(file->write("x", 0, 5)), Kind::partialCollision);
}

TEST_F(PartialFile, ExclusiveRenameRefusesATakenNameLikeItsFallback)
{
    put(at("a"), "a");
    put(at("b"), "b");
    // The result is the errno value itself, with 0 for success, not -1 with errno set.
    EXPECT_EQ(linuxfiles::renameNoReplace(at("a"), at("b")), EEXIST);
    EXPECT_EQ(contents(at("b")), QByteArray("b"));
    EXPECT_EQ(linuxfiles::renameNoReplace(at("a"), at("c")), 0);
    EXPECT_FALSE(QFile::exists(at("a")));
    EXPECT_EQ(contents(at("c")), QByteArray("a"));
}

TEST_F(PartialFile, TwoWritersOnAdjacentRangesGiveTheSequentialFile)
{
    constexpr qint64 half = 1 << 20;
    QByteArray first(half, 'a'), second(half, 'b');
    // Each half repeats its own alphabet, lower case then upper case, so a byte written to the
    // wrong half or at a shifted offset shows in the final comparison.
    for (qint64 i = 0; i < half; ++i) {
        first[i] = char('a' + i % 26);
        second[i] = char('A' + i % 26);
    }
    auto made = Partial::create(at("part"));
    ASSERT_TRUE(made.ok());
    // The ranges are half-open and meet at `half`: the first writer ends just before the byte
    // where the second begins. Both share one handle, so neither may depend on a common file
    // position.
    PartialRangeWriter low(*made, 0, half), high(*made, half, 2 * half);
    const auto feed = [](PartialRangeWriter &w, const QByteArray &bytes) {
        // 4093 does not divide the half evenly: 256 pieces make 1047808 bytes and a last one of
        // 768 completes 1048576. Writes thus fall across page boundaries and end with a short
        // piece.
        for (qint64 at = 0; at < bytes.size(); at += 4093)
            ASSERT_TRUE(w.write(QByteArrayView(bytes).sliced(at, std::min<qint64>(4093, bytes.size() - at))).ok());
    };
    std::thread a(feed, std::ref(low), std::cref(first)), b(feed, std::ref(high), std::cref(second));
    a.join();
    b.join();
    EXPECT_EQ(low.offset(), half);
    EXPECT_EQ(kindOf(low.write("x")), Kind::lengthMismatch); // the range is full
    // A refused write must not advance the offset, or the writer would report bytes that were
    // never stored.
    EXPECT_EQ(low.offset(), half);
    EXPECT_EQ(contents(at("part")), first + second);
}

TEST_F(PartialFile, RelocateMovesOnlyTheRecordedFile)
{
    auto made = Partial::create(at("old"));
    ASSERT_TRUE(made.ok());
    const auto id = (*made)->identity();
    // Drops the handle, so relocate has only the path and the recorded identity to work from.
    made->reset();
    // Moving a file onto its own path is a success, not a collision with itself.
    EXPECT_TRUE(Partial::relocate(at("old"), at("old"), id).ok());
    // The inode one higher stands for a different file at the old path; it must stay where it is.
    EXPECT_EQ(kindOf(Partial::relocate(at("old"), at("new/place"), {id.device, id.inode + 1})),
              Kind::partialCollision);
    EXPECT_TRUE(QFile::exists(at("old")));
    // The test never makes the folder "new", so relocate has to. The reopen below then shows that
    // the file kept its inode, as a rename does and a copy would not.
    ASSERT_TRUE(Partial::relocate(at("old"), at("new/place"), id).ok());
    EXPECT_FALSE(QFile::exists(at("old")));
    EXPECT_TRUE(Partial::reopen(at("new/place"), id).ok());
    // Another file system for the partial folder: /dev/shm is tmpfs where present.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        QTemporaryDir other(QStringLiteral("/dev/shm/kx-relocate-XXXXXX"));
        // A rename cannot cross file systems, and a copy would have a new identity, so the move is
        // refused and the file stays at its old place.
        EXPECT_EQ(kindOf(Partial::relocate(at("new/place"), other.path() + QStringLiteral("/place"), id)),
                  Kind::destinationNotDirectory);
        EXPECT_TRUE(QFile::exists(at("new/place")));
    }
}

// ---------------------------------------------------------------- destinations

TEST(PartialPlace, NamesAndPlaces)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0F2C1D2E-3B4A-4C5D-8E6F-7A8B9C0D1E2F"));
    const QString root = QStringLiteral("/home/u/Downloads/DC++");
    const SingleDownloadDestination report{QStringLiteral("/srv/files"), QStringLiteral("report.pdf")};
    // The id is written in lower case without braces, although it was parsed from capitals.
    EXPECT_EQ(report.partialFileName(id), QStringLiteral("report.pdf.0f2c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f.brpart"));

    // 250 bytes of name: 211 remain beside the id and suffix; a cut never splits a character.
    const SingleDownloadDestination longName{root, QString(250, QLatin1Char('n'))};
    // The dot, the 36 characters of the id and the 7 of ".brpart" take 44 bytes, and 255 - 44
    // leaves 211 for the name. 255 bytes is the usual Linux limit for one file name.
    EXPECT_EQ(longName.partialFileName(id).toUtf8().size(), 255);
    EXPECT_TRUE(longName.partialFileName(id).startsWith(QString(211, QLatin1Char('n')) + QLatin1Char('.')));
    // Two-byte letters: 211 bytes would split the 106th, so 105 letters (210 bytes) remain.
    const SingleDownloadDestination wide{root, QString(120, QChar(0x0436))};
    // 105 letters of two bytes make 210, and with the 44 bytes after them 254; the one spare byte
    // stays unused.
    EXPECT_EQ(wide.partialFileName(id).toUtf8().size(), 254);
    EXPECT_TRUE(wide.partialFileName(id).startsWith(QString(105, QChar(0x0436)) + QLatin1Char('.')));

    // "DC++-old" begins with the same text as the root but is not below it, so the comparison has
    // to respect whole path components. Folders at or below the root use its Incomplete folder;
    // the others keep the partial file beside the destination.
    const struct {
        const char *folder;
        bool inIncomplete;
    } cases[] = {
        {"/home/u/Downloads/DC++", true},
        {"/home/u/Downloads/DC++/Music/Live", true},
        {"/home/u/Downloads/DC++-old", false},
        {"/srv/files", false},
    };
    for (const auto &c : cases) {
        const SingleDownloadDestination d{QString::fromUtf8(c.folder), QStringLiteral("a.bin")};
        const QString expected = c.inIncomplete ? root + QStringLiteral("/Incomplete/") + d.partialFileName(id)
                                                : d.directory + QLatin1Char('/') + d.partialFileName(id);
        EXPECT_EQ(d.partialPath(id, {}, root), expected) << c.folder;
        // The legacy place is beside the destination in every row, even for folders below the
        // root.
        EXPECT_EQ(d.legacyPartialPath(id), d.directory + QLatin1Char('/') + d.partialFileName(id));
    }
    EXPECT_EQ(SingleDownloadDestination::downloadsRoot(), QDir::homePath() + QStringLiteral("/Downloads/DC++"));
}

struct DestinationCheck : ::testing::Test {
    QTemporaryDir dir;
    QUuid job = QUuid::createUuid();
    static constexpr qint64 gib = qint64(1) << 30;
    // Stands in for the volume query: whatever path is asked about, it reports the given number of
    // bytes free.
    static SingleDownloadDestinationCheck::FreeSpace freeOf(qint64 bytes)
    {
        return [bytes](const QString &) { return std::optional<qint64>(bytes); };
    }
    // The default of 1 TiB free keeps space out of the way, so the folder and name rules alone
    // decide unless a test passes its own figures.
    std::optional<Kind> check(const SingleDownloadDestination &d, qint64 size = 10, qint64 reserved = 0,
                              const SingleDownloadDestinationCheck::FreeSpace &free = freeOf(qint64(1) << 40))
    {
        return kindOf(SingleDownloadDestinationCheck::authorize(d, size, job, {}, reserved, free));
    }
};

TEST_F(DestinationCheck, FolderRulesCollisionsAndSpace)
{
    const QString folder = dir.path() + QStringLiteral("/made/here");
    // Neither "made" nor "here" exists yet; the check itself creates the folders, as the next line
    // confirms.
    EXPECT_EQ(check({folder, QStringLiteral("a.bin")}), std::nullopt);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    ASSERT_EQ(::symlink(folder.toUtf8().constData(), (dir.path() + QStringLiteral("/link")).toUtf8().constData()), 0);
    // The link leads to a perfectly good folder and is refused all the same.
    EXPECT_EQ(check({dir.path() + QStringLiteral("/link"), QStringLiteral("a.bin")}), Kind::destinationIsSymlink);
    put(dir.path() + QStringLiteral("/plain"), "x");
    EXPECT_EQ(check({dir.path() + QStringLiteral("/plain"), QStringLiteral("a.bin")}), Kind::destinationNotDirectory);

    const SingleDownloadDestination d{folder, QStringLiteral("a.bin")};
    ASSERT_EQ(::symlink("/nowhere", d.path().toUtf8().constData()), 0); // a dangling link counts
    EXPECT_EQ(check(d), Kind::destinationCollision);
    ASSERT_TRUE(QFile::remove(d.path()));
    // Even an empty file at this job's partial path blocks the start.
    put(d.partialPath(job), "");
    EXPECT_EQ(check(d), Kind::partialCollision);
    ASSERT_TRUE(QFile::remove(d.partialPath(job)));

    EXPECT_EQ(check(d, 9 * gib, 0, freeOf(10 * gib)), std::nullopt);
    // With 1 GiB reserved for others, 9 + 1 uses up all 10 GiB. An exact fit is refused, so some
    // room must remain beyond the size and the reservation.
    EXPECT_EQ(check(d, 9 * gib, gib, freeOf(10 * gib)), Kind::insufficientSpace);
    // Free space that cannot be determined counts as too little, even for 10 bytes.
    EXPECT_EQ(check(d, 10, 0, [](const QString &) { return std::optional<qint64>(); }), Kind::insufficientSpace);
    // Size and free space are both the largest qint64, so adding any margin to the size would
    // overflow; the answer must still be a refusal.
    EXPECT_EQ(check(d, std::numeric_limits<qint64>::max(), 0, freeOf(std::numeric_limits<qint64>::max())),
              Kind::insufficientSpace);
    EXPECT_TRUE(SingleDownloadDestinationCheck::freeSpace(dir.path()).has_value());
}

// A link planted above the last folder (the probe put one two levels up): every folder below
// the download root is looked at, before anything is made through it, and again when the
// finished file is moved in. The root itself may be a link: that is the user's own choice.
TEST_F(DestinationCheck, ALinkAnywhereBelowTheDownloadRootIsRefused)
{
    // The roots are shared by the whole process, so the test keeps the earlier list and puts it
    // back at the end.
    const QStringList saved = SingleDownloadDestinationCheck::downloadRoots();
    const QString outside = dir.path() + QStringLiteral("/outside");
    const QString realRoot = dir.path() + QStringLiteral("/disk/dl");
    const QString root = dir.path() + QStringLiteral("/root"); // a link to the real root
    QDir().mkpath(outside);
    QDir().mkpath(realRoot + QStringLiteral("/person/plain"));
    ASSERT_EQ(::symlink(realRoot.toUtf8().constData(), root.toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), (realRoot + QStringLiteral("/person/up")).toUtf8().constData()), 0);
    SingleDownloadDestinationCheck::setDownloadRoots({root});
    // Rows below "up" name folders that do not exist behind the link. If the walk came after the
    // folders were made, they would appear in "outside", which is checked to be empty after the
    // loop.
    const struct {
        const char *folder; // below the root
        std::optional<Kind> kind;
    } cases[] = {
        {"person/plain", std::nullopt},
        {"person/new/deeper", std::nullopt},            // made here, no link on the way
        {"person/up", Kind::destinationIsSymlink},      // the last folder
        {"person/up/autostart", Kind::destinationIsSymlink},
        {"person/up/a/b/c", Kind::destinationIsSymlink}, // a link three folders up
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(check({root + QLatin1Char('/') + QLatin1String(c.folder), QStringLiteral("a.bin")}), c.kind);
    }
    // Nothing was made through the link.
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(SingleDownloadDestinationCheck::noLinkBelowRoot(root));
    // A folder below no root is not walked (the caller's last-folder check stands).
    EXPECT_TRUE(SingleDownloadDestinationCheck::noLinkBelowRoot(outside + QStringLiteral("/x")));

    // A link swapped in while the download ran: the finished file is not moved through it.
    const QString folder = root + QStringLiteral("/person/moving");
    QDir().mkpath(folder);
    // The partial file is opened in a proper folder before the link exists, so no check made at
    // the start could have seen it; finalize has to walk the destination again.
    auto file = Partial::create(folder + QStringLiteral("/f.part"));
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value()->write(QByteArrayView("abc"), 0, 3).ok());
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), (realRoot + QStringLiteral("/person2")).toUtf8().constData()), 0);
    EXPECT_EQ(kindOf(file.value()->finalize(root + QStringLiteral("/person2/f.bin"), 3)), Kind::destinationIsSymlink);
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/f.bin")));
    SingleDownloadDestinationCheck::setDownloadRoots(saved);
}

TEST_F(DestinationCheck, UnmountedRemovableVolumesAreNeverMadeOnTheRootFileSystem)
{
    // The job's random id in the name makes it practically certain that no such volume folder
    // exists.
    for (const char *base : {"/mnt", "/media", "/run/media"}) {
        const QString folder = QString::fromLatin1(base) + QStringLiteral("/kx-absent-volume-") +
                               job.toString(QUuid::Id128) + QStringLiteral("/DC");
        EXPECT_TRUE(linuxfiles::onUnmountedVolume(folder)) << base;
        EXPECT_EQ(check({folder, QStringLiteral("a.bin")}), Kind::destinationNotDirectory) << base;
        // The section drops the trailing "/DC", so this looks for the volume's own folder: had it
        // been made, the download would have landed on the root file system.
        EXPECT_FALSE(QFileInfo::exists(folder.section(QLatin1Char('/'), 0, -2))) << base;
    }
    // A folder that does not exist yet in an ordinary place is not mistaken for an unmounted
    // volume.
    EXPECT_FALSE(linuxfiles::onUnmountedVolume(dir.path() + QStringLiteral("/x")));
}

} // namespace
