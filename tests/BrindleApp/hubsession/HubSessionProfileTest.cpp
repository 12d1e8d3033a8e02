/*
 * Checks how a private browser profile folder under /tmp is made, re-checked and swept away. The
 * profile tests create a real folder, alter either the folder on disk or the record that describes
 * it, and expect validate to refuse the result. The sweep tests build their own parent folder,
 * backdate its entries and count what is removed. File times, a lock file and the live marks of
 * this process decide the sweep, so the order of creating entries, setting ages and taking locks
 * matters throughout.
 */
#include "BrindleApp/hublink/HubSessionProfile.h"
#include "BrindleApp/hublink/TemporaryProfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The array is a temporary, so constData() on it is good until the end of the full expression;
// code that needs the path longer keeps the array in a variable.
QByteArray bytes(const QString &s) { return QFile::encodeName(s); }

// Removes a profile folder the test made, whatever state the test left it in.
struct Cleanup {
    QString path;
    ~Cleanup()
    {
        // With an empty path the marker name below would become an absolute path at the root, so
        // nothing is touched.
        if (path.isEmpty())
            return;
        ::chmod(bytes(path).constData(), 0700);
        ::unlink(bytes(path + QStringLiteral("/.vorren-hub-browser")).constData());
        // Mode 0700 was restored above because the owner needs write and search permission on the
        // folder to delete its entries.
        QDir(path).removeRecursively();
        // A live mark makes the sweep pass a folder over, so the path must not keep one after its
        // folder is gone.
        TemporaryProfiles::markEnded(path);
    }
};

// ASSERT macros need a void function, so a helper that returns a value has to use EXPECT.
HubSessionProfile made()
{
    auto profile = HubSessionProfile::create();
    EXPECT_TRUE(profile.ok());
    return profile.value();
}

// Sets access and modification time to whole seconds. Cutting the fraction can make an entry up to
// a second older than asked: at 10000.9 an age of 7199 gives time 2801, a real age of 7199.9,
// still under 7200. Adding an entry to a folder renews its modification time, so call this after
// the folder is filled.
void setAge(const QString &path, std::chrono::system_clock::time_point now, int seconds)
{
    const auto when = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - seconds;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    // Without AT_SYMLINK_NOFOLLOW a link would pass the new times on to its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, bytes(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}

TEST(HubSessionProfile, CreateMakesPrivateFolderWithMarkerAndToken)
{
    const HubSessionProfile profile = made();
    // Being a local object, this also cleans up when a failed ASSERT leaves the test early.
    Cleanup cleanup{profile.path()};

    const QString name = profile.path().mid(profile.path().lastIndexOf(QLatin1Char('/')) + 1);
    EXPECT_TRUE(profile.path().startsWith(QStringLiteral("/tmp/vorren-hub-browser-")));
    // sizeof counts the closing zero byte, hence the minus one: 19 characters of prefix and 6 that
    // vary make 25.
    EXPECT_EQ(name.size(), int(sizeof "vorren-hub-browser-" - 1) + 6);
    EXPECT_EQ(profile.token().size(), 32);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(profile.token()).hasMatch());

    struct stat st {};
    ASSERT_EQ(::lstat(bytes(profile.path()).constData(), &st), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so a stray one
    // would fail it too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(profile.device(), std::uint32_t(st.st_dev));
    EXPECT_EQ(profile.inode(), std::uint64_t(st.st_ino));
    EXPECT_EQ(profile.owner(), ::geteuid());
    // The identity is the decimal device and inode joined by a colon, such as 42:1317.
    EXPECT_EQ(profile.identity(), QString::number(st.st_dev) + QLatin1Char(':') + QString::number(st.st_ino));

    QFile marker(profile.path() + QStringLiteral("/.vorren-hub-browser"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("VorrenHubBrowser-v1"));
    // From here st describes the marker and no longer the folder.
    ASSERT_EQ(::lstat(bytes(marker.fileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The marker's name starts with a dot, so QDir::Hidden is needed to count it; one entry means
    // the new folder holds nothing else.
    EXPECT_EQ(QDir(profile.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);

    // The helper's lock file does not disturb the check of a folder in use.
    QFile lock(profile.path() + QStringLiteral("/.vorren-hub-lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(profile.token().toLatin1());
    lock.close();
    EXPECT_TRUE(profile.validate().ok());

    const HubSessionProfile other = made();
    Cleanup otherCleanup{other.path()};
    EXPECT_NE(other.path(), profile.path());
    EXPECT_NE(other.token(), profile.token());
}

TEST(HubSessionProfile, ValidateRefusesEveryChangeOfFolderOrMarker)
{
    // A case can alter the disk through change, or leave the disk alone and let describe build a
    // record that no longer fits it. validate is called on what describe returns.
    struct Case {
        const char *name;
        std::function<void(const HubSessionProfile &)> change;
        std::function<HubSessionProfile(const HubSessionProfile &)> describe;
    };
    const auto same = [](const HubSessionProfile &p) { return p; };
    const auto marker = [](const HubSessionProfile &p) { return bytes(p.path() + QStringLiteral("/.vorren-hub-browser")); };
    const auto writeMarker = [marker](const HubSessionProfile &p, const QByteArray &content) {
        QFile f(QFile::decodeName(marker(p)));
        // Truncating rewrites the same file, so its mode and link count stay right and the content
        // is the one thing that differs.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    std::vector<Case> cases = {
        {"folder mode 0755", [](const HubSessionProfile &p) { ::chmod(bytes(p.path()).constData(), 0755); }, same},
        {"marker mode 0644", [marker](const HubSessionProfile &p) { ::chmod(marker(p).constData(), 0644); }, same},
        {"marker with two links",
         [marker](const HubSessionProfile &p) {
             // Name, mode and content of the marker stay correct here; its link count of 2 is what
             // gives it away.
             ASSERT_EQ(::link(marker(p).constData(), bytes(p.path() + QStringLiteral("/second")).constData()), 0);
         },
         same},
        {"marker of 20 bytes", [writeMarker](const HubSessionProfile &p) { writeMarker(p, "VorrenHubBrowser-v1\n"); }, same},
        {"marker with other content", [writeMarker](const HubSessionProfile &p) { writeMarker(p, "VorrenHubBrowser-v2"); },
         same},
        {"marker replaced by a link",
         [marker](const HubSessionProfile &p) {
             ::unlink(marker(p).constData());
             ASSERT_EQ(::symlink("/etc/hostname", marker(p).constData()), 0);
         },
         same},
        {"folder replaced under the same name",
         [](const HubSessionProfile &p) {
             const QByteArray path = bytes(p.path());
             // The original is moved aside, not deleted, so both folders exist at once and the new
             // one cannot be given the old inode number.
             ASSERT_EQ(::rename(path.constData(), (path + "-old").constData()), 0);
             ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
             // The marker is copied and its mode set, so the new folder differs from the recorded
             // one by its identity and not by a missing marker.
             QFile::copy(p.path() + QStringLiteral("-old/.vorren-hub-browser"),
                         p.path() + QStringLiteral("/.vorren-hub-browser"));
             ::chmod((path + "/.vorren-hub-browser").constData(), 0600);
         },
         same},
        {"folder replaced by a link",
         [](const HubSessionProfile &p) {
             const QByteArray path = bytes(p.path());
             ASSERT_EQ(::rename(path.constData(), (path + "-old").constData()), 0);
             // Following this link leads to the genuine folder with the recorded device and inode,
             // so the refusal depends on looking at the link itself.
             ASSERT_EQ(::symlink((path + "-old").constData(), path.constData()), 0);
         },
         same},
        {"path outside the real parent",
         [](const HubSessionProfile &) {},
         [](const HubSessionProfile &p) {
             // mid(4) drops "/tmp", so /tmp/vorren-hub-browser-ab12cd becomes
             // /var/tmp/vorren-hub-browser-ab12cd.
             return HubSessionProfile(QStringLiteral("/var/tmp") + p.path().mid(4), p.token(), p.device(), p.inode(),
                                      p.owner());
         }},
        {"path through a dot-dot part",
         [](const HubSessionProfile &) {},
         [](const HubSessionProfile &p) {
             // mid(5) leaves the bare folder name. The path built from it still starts with the
             // expected prefix, so comparing the prefix alone would accept it.
             const QString name = p.path().mid(5);
             return HubSessionProfile(QStringLiteral("/tmp/vorren-hub-browser-x/../") + name, p.token(), p.device(),
                                      p.inode(), p.owner());
         }},
        {"uppercase token",
         [](const HubSessionProfile &) {},
         [](const HubSessionProfile &p) {
             // Upper case leaves digits as they are, so zeros are turned into A as well: 0a1f
             // becomes AA1F. The length stays 32.
             return HubSessionProfile(p.path(), p.token().toUpper().replace(QLatin1Char('0'), QLatin1Char('A')),
                                      p.device(), p.inode(), p.owner());
         }},
        {"token of 31 characters",
         [](const HubSessionProfile &) {},
         [](const HubSessionProfile &p) {
             return HubSessionProfile(p.path(), p.token().left(31), p.device(), p.inode(), p.owner());
         }},
        {"other inode",
         [](const HubSessionProfile &) {},
         [](const HubSessionProfile &p) {
             return HubSessionProfile(p.path(), p.token(), p.device(), p.inode() + 1, p.owner());
         }},
    };
    if (::geteuid() == 0) // only root can give a folder away
        cases.push_back({"folder of another user",
                         [](const HubSessionProfile &p) {
                             ASSERT_EQ(::chown(bytes(p.path()).constData(), 65534, 65534), 0);
                         },
                         same});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HubSessionProfile profile = made();
        Cleanup cleanup{profile.path()};
        // The two cases that replace the folder leave the original under this name; in the others
        // nothing is there and the cleanup finds nothing to remove.
        Cleanup old{profile.path() + QStringLiteral("-old")};
        // The profile must pass before the change, or the refusal below would prove nothing about
        // the change.
        ASSERT_TRUE(profile.validate().ok());
        // A failed ASSERT inside change returns from that lambda alone, and the loop body carries
        // on.
        c.change(profile);
        const auto result = c.describe(profile).validate();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), HubError(HubError::Kind::unsafeProfile));
        ::unlink(bytes(profile.path()).constData()); // the link case
        ::unlink(bytes(profile.path() + QStringLiteral("/second")).constData());
    }
}

TEST(TemporaryProfiles, SweepRemovesOnlyStaleUnusedFoldersOfOurs)
{
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // One fixed time serves both the ages and the sweeps, so a slow run cannot push a folder over
    // the limit.
    const auto now = std::chrono::system_clock::now();
    const QString prefix = QStringLiteral("vorren-hub-browser-");
    const auto folder = [&](const QString &name, mode_t mode, int age) {
        const QString path = parent.path() + QLatin1Char('/') + prefix + name;
        // mkdir is subject to the umask; the chmod that follows sets the exact mode a case asks
        // for.
        EXPECT_EQ(::mkdir(bytes(path).constData(), 0700), 0);
        ::chmod(bytes(path).constData(), mode);
        setAge(path, now, age);
        return path;
    };

    // 7201 and 7199 seconds lie on either side of the 7200 limit passed to the sweep.
    const QString stale = folder(QStringLiteral("stale1"), 0700, 7201);
    const QString fresh = folder(QStringLiteral("fresh1"), 0700, 7199);
    const QString open = folder(QStringLiteral("open01"), 0755, 7201);
    const QString otherName = parent.path() + QStringLiteral("/other-stale");
    ASSERT_EQ(::mkdir(bytes(otherName).constData(), 0700), 0);
    setAge(otherName, now, 9000);

    // A stale folder holding a link to a file outside, and a read-only subfolder: the link goes,
    // its target stays.
    const QString outside = parent.path() + QStringLiteral("/outside.txt");
    QFile(outside).open(QIODevice::WriteOnly);
    // Age 0 is provisional: the entries added next renew the folder's time, so the real age is set
    // after them.
    const QString withLink = folder(QStringLiteral("links1"), 0700, 0);
    ASSERT_EQ(::symlink(bytes(outside).constData(), bytes(withLink + QStringLiteral("/link")).constData()), 0);
    ASSERT_EQ(::mkdir(bytes(withLink + QStringLiteral("/sub")).constData(), 0500), 0);
    setAge(withLink, now, 8000);

    // A link named like a profile folder, pointing at a stale folder of ours.
    const QString target = parent.path() + QStringLiteral("/target");
    ASSERT_EQ(::mkdir(bytes(target).constData(), 0700), 0);
    const QString link = parent.path() + QLatin1Char('/') + prefix + QStringLiteral("link01");
    ASSERT_EQ(::symlink(bytes(target).constData(), bytes(link).constData()), 0);

    // A stale folder whose helper still holds its lock file, and one whose helper has ended.
    const QString held = folder(QStringLiteral("held01"), 0700, 0);
    const QString released = folder(QStringLiteral("done01"), 0700, 0);
    int heldLock = ::open(bytes(held + QStringLiteral("/.vorren-hub-lock")).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(heldLock, 0);
    // The lock belongs to this open file description, so another open of the file conflicts with
    // it even within this process. LOCK_NB makes a failure show at once instead of blocking.
    ASSERT_EQ(::flock(heldLock, LOCK_EX | LOCK_NB), 0);
    // The lock file exists but nobody holds a lock on it, so its mere presence must not keep the
    // folder.
    QFile(released + QStringLiteral("/.vorren-hub-lock")).open(QIODevice::WriteOnly);
    setAge(held, now, 8000);
    setAge(released, now, 8000);

    // A stale folder that a session of this process still uses.
    const QString live = folder(QStringLiteral("live01"), 0700, 0);
    // This folder has no lock file, so the mark in this process is what must protect it.
    TemporaryProfiles::markLive(live);
    setAge(live, now, 8000);

    std::vector<QString> others;
    if (::geteuid() == 0) {
        const QString foreign = folder(QStringLiteral("nobody"), 0700, 0);
        ASSERT_EQ(::chown(bytes(foreign).constData(), 65534, 65534), 0);
        setAge(foreign, now, 8000);
        others.push_back(foreign);
    }

    // The call without a prefix comes first, while stale folders are still there that it could
    // wrongly remove.
    EXPECT_EQ(TemporaryProfiles::sweep(QString(), 7200, parent.path(), 8192, now), 0);
    // The three are stale1, links1 and done01.
    EXPECT_EQ(TemporaryProfiles::sweep(prefix, 7200, parent.path(), 8192, now), 3);

    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(withLink));
    EXPECT_FALSE(QFileInfo::exists(released));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(open));
    EXPECT_TRUE(QFileInfo::exists(otherName));
    // exists() follows links, so the link itself is tested with isSymLink().
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(live));
    for (const QString &o : others)
        EXPECT_TRUE(QFileInfo::exists(o));

    // Once its helper has ended and its session is over, each goes at the next sweep.
    ::close(heldLock);
    TemporaryProfiles::markEnded(live);
    // Both folders kept their old times, so losing the lock and the mark is enough to make them
    // go.
    EXPECT_EQ(TemporaryProfiles::sweep(prefix, 7200, parent.path(), 8192, now), 2);
    EXPECT_FALSE(QFileInfo::exists(held));
    EXPECT_FALSE(QFileInfo::exists(live));
}

TEST(TemporaryProfiles, SweepLooksAtNoMoreThanTheLimit)
{
    QTemporaryDir parent;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 5; ++i) {
        const QString path = parent.path() + QStringLiteral("/vorren-hub-browser-n%1").arg(i);
        ASSERT_EQ(::mkdir(bytes(path).constData(), 0700), 0);
        setAge(path, now, 7300);
    }
    // Five stale folders and a limit of 3: the first sweep takes 3 and the second the remaining 2.
    EXPECT_EQ(TemporaryProfiles::sweep(QStringLiteral("vorren-hub-browser-"), 7200, parent.path(), 3, now), 3);
    EXPECT_EQ(TemporaryProfiles::sweep(QStringLiteral("vorren-hub-browser-"), 7200, parent.path(), 3, now), 2);
    // A parent that does not exist counts as nothing removed.
    EXPECT_EQ(TemporaryProfiles::sweep(QStringLiteral("vorren-hub-browser-"), 7200, parent.path() + "/none", 3, now), 0);
}
