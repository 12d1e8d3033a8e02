// The saved-password file: private at every instant, never written over when it was unreadable
// or belongs to someone else.
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const QString hub = QStringLiteral("adcs://hub.example:2780/");

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

struct Profile {
    QTemporaryDir root;
    QString folder() const { return root.path() + QStringLiteral("/data/KestrixDC++/Credentials"); }
    QString file() const { return folder() + QStringLiteral("/hub-passwords.json"); }
};

bool giveAway(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), 12345, 12345) == 0; }
}

TEST(HubProfilePasswords, FirstSaveMakesAPrivateFolderAndFile)
{
    Profile p;
    HubProfilePasswords store(p.file());
    EXPECT_FALSE(store.readFailure());
    EXPECT_EQ(store.password(hub, QStringLiteral("me")), std::nullopt);
    ASSERT_TRUE(store.save(QStringLiteral("s3cret"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(modeOf(p.folder()), 0700u);
    EXPECT_EQ(modeOf(p.file()), 0600u);
    ASSERT_TRUE(store.save(QStringLiteral("other"), hub, QStringLiteral("me")).ok());
    ASSERT_TRUE(store.save(QString(), hub, QStringLiteral("alt")).ok());

    HubProfilePasswords again(p.file());
    EXPECT_EQ(again.password(hub, QStringLiteral("me")), QStringLiteral("other"));
    EXPECT_EQ(again.password(hub, QStringLiteral("alt")), QString());
    EXPECT_EQ(again.password(hub, QStringLiteral("ME")), std::nullopt);
    EXPECT_EQ(again.password(QStringLiteral("adcs://other.example:2780/"), QStringLiteral("me")), std::nullopt);
}

TEST(HubProfilePasswords, AWideFolderIsMadePrivateAtTheNextSave)
{
    Profile p;
    ASSERT_TRUE(QDir().mkpath(p.folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(p.folder()).constData(), 0755), 0);
    writeFile(p.file(), "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(p.file()).constData(), 0644), 0);
    HubProfilePasswords store(p.file());
    ASSERT_TRUE(store.save(QStringLiteral("pw"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(modeOf(p.folder()), 0700u);
    EXPECT_EQ(modeOf(p.file()), 0600u);
}

// A watcher lists the folder while saves run: no file in it may ever be readable by others, and
// the folder is private from the moment it exists.
TEST(HubProfilePasswords, PrivateAtEveryInstantOfTheWrite)
{
    Profile p;
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::atomic<int> exposed{0};
    std::thread watcher([&] {
        const QByteArray folder = QFile::encodeName(p.folder());
        while (!done) {
            struct stat st {};
            if (::stat(folder.constData(), &st) != 0)
                continue;
            if ((st.st_mode & 077) != 0)
                ++exposed;
            DIR *dir = ::opendir(folder.constData());
            if (!dir)
                continue;
            while (const dirent *e = ::readdir(dir)) {
                if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                    continue;
                const QByteArray path = folder + '/' + e->d_name;
                if (::lstat(path.constData(), &st) == 0) {
                    ++looks;
                    if ((st.st_mode & 077) != 0)
                        ++exposed;
                }
            }
            ::closedir(dir);
        }
    });
    HubProfilePasswords store(p.file());
    const QString big(200000, u'p');
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(store.save(big + QString::number(i), hub, QStringLiteral("n%1").arg(i % 3)).ok());
    done = true;
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(exposed.load(), 0);
}

TEST(HubProfilePasswords, UnreadableFileIsNeverWrittenOver)
{
    const struct {
        const char *what;
        QByteArray content;
    } cases[] = {
        {"array", "[]"},
        {"flat map", "{\"adcs://hub.example:2780/\": \"pw\"}"},
        {"number password", "{\"adcs://hub.example:2780/\": {\"me\": 1}}"},
        {"not JSON", "{{"},
        {"over 1 MiB", "{\"a\": {\"b\": \"" + QByteArray(LocalCredentialFile::maximumBytes, 'x') + "\"}}"},
    };
    for (const auto &c : cases) {
        Profile p;
        writeFile(p.file(), c.content);
        HubProfilePasswords store(p.file());
        EXPECT_TRUE(store.readFailure()) << c.what;
        EXPECT_EQ(store.password(hub, QStringLiteral("me")), std::nullopt) << c.what;
        const auto saved = store.save(QStringLiteral("new"), hub, QStringLiteral("me"));
        ASSERT_FALSE(saved.ok()) << c.what;
        EXPECT_EQ(saved.error(), *store.readFailure()) << c.what;
        EXPECT_EQ(bytesOf(p.file()), c.content) << c.what;
    }
    // Exactly 1 MiB is still read.
    Profile p;
    const QByteArray head = "{\"a\": {\"b\": \"";
    const QByteArray tail = "\"}}";
    writeFile(p.file(), head + QByteArray(LocalCredentialFile::maximumBytes - head.size() - tail.size(), 'x') + tail);
    EXPECT_FALSE(HubProfilePasswords(p.file()).readFailure());
}

TEST(HubProfilePasswords, SomethingElseAtThePathIsRefused)
{
    Profile p;
    ASSERT_TRUE(QDir().mkpath(p.file()));
    HubProfilePasswords directory(p.file());
    EXPECT_TRUE(directory.readFailure());
    EXPECT_FALSE(directory.save(QStringLiteral("x"), hub, QStringLiteral("me")).ok());

    Profile q;
    writeFile(q.root.path() + QStringLiteral("/elsewhere"), "{}");
    QDir().mkpath(q.folder());
    ASSERT_TRUE(QFile::link(q.root.path() + QStringLiteral("/elsewhere"), q.file()));
    HubProfilePasswords link(q.file());
    EXPECT_TRUE(link.readFailure());
    EXPECT_FALSE(link.save(QStringLiteral("x"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(bytesOf(q.root.path() + QStringLiteral("/elsewhere")), "{}");
}

TEST(HubProfilePasswords, AnotherUsersFileOrFolderIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const QByteArray stored = "{\"adcs://hub.example:2780/\": {\"me\": \"theirs\"}}";
    for (const bool folder : {false, true}) {
        Profile p;
        writeFile(p.file(), stored);
        ASSERT_TRUE(giveAway(folder ? p.folder() : p.file()));
        HubProfilePasswords store(p.file());
        EXPECT_TRUE(store.readFailure()) << folder;
        EXPECT_EQ(store.password(hub, QStringLiteral("me")), std::nullopt);
        EXPECT_FALSE(store.save(QStringLiteral("mine"), hub, QStringLiteral("me")).ok());
        EXPECT_EQ(bytesOf(p.file()), stored);
    }
    // Given away after it was read: the save fails and memory keeps its earlier content.
    for (const bool folder : {false, true}) {
        Profile p;
        HubProfilePasswords store(p.file());
        ASSERT_TRUE(store.save(QStringLiteral("first"), hub, QStringLiteral("me")).ok());
        const QByteArray before = bytesOf(p.file());
        ASSERT_TRUE(giveAway(folder ? p.folder() : p.file()));
        EXPECT_FALSE(store.save(QStringLiteral("second"), hub, QStringLiteral("me")).ok()) << folder;
        EXPECT_EQ(store.password(hub, QStringLiteral("me")), QStringLiteral("first"));
        EXPECT_EQ(bytesOf(p.file()), before);
        EXPECT_NE(modeOf(p.folder()), 0u);
    }
}
