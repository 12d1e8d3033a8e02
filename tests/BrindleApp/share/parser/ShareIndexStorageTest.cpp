// The share storage folder: what load() makes of each kind of stored file, crash-safe saves,
// setting an unreadable index aside, and clearing.
#include "BrindleApp/share/ShareIndexBinary.h"
#include "BrindleApp/share/ShareIndexStorage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {
const QString kCid = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA");

class ShareIndexStorageTest : public ::testing::Test {
protected:
    // The order of these three members matters: folder is built from dir, and storage from folder.
    // The folder itself is not created here, which lets a test start with nothing on disk.
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/Share");
    ShareIndexStorage storage{folder};

    // Writes a file past the storage, replacing one of that name, to plant old or damaged content.
    // The file is closed on return, so the storage sees all bytes.
    void put(const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(folder);
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Hidden files are listed too, so a temporary file left behind by a save breaks the exact
    // comparisons below.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

    // Makes an equal catalog on each call, so a loaded one can be compared with a new one. Its
    // single entry has the same values as the JSON text in kEntries.
    static ShareCatalog catalog()
    {
        ShareCatalog c;
        c.cid = kCid;
        ShareIndex f;
        f.name = QStringLiteral("Films");
        f.rootPath = QStringLiteral("/Volumes/Disk/Films");
        f.complete = true;
        f.entries.insert(QStringLiteral("a.mkv"),
                         {QStringLiteral("a.mkv"), {5, 6, 7, 8, 9}, QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"), {}});
        c.folders = {f};
        return c;
    }

    // Gives the error of a load that must fail; a load that succeeds marks the test as failed.
    ShareIndexError loadError()
    {
        const auto r = storage.load();
        EXPECT_FALSE(r.ok());
        return r.ok() ? ShareIndexError::writeFailed() : r.error();
    }
};

// A fragment without outer braces, to be joined to the other keys of a version 1 index.
const QByteArray kEntries = R"("entries": {"a.mkv": {"path": "a.mkv", "identity": {"size": 5, "modifiedSeconds": 6,
    "modifiedNanoseconds": 7, "device": 8, "inode": 9}, "tth": "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"}})";
}

TEST_F(ShareIndexStorageTest, NothingStored)
{
    // The result has two layers: ok() says that reading did not fail, has_value() that an index
    // exists. A missing file is no error, so it is ok and empty.
    const auto r = storage.load();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(storage.indexBytes(), 0);
    // Neither clearing nor setting aside may depend on the folder being there.
    storage.clear();
    EXPECT_FALSE(storage.preserveUnreadable(QDateTime::currentDateTimeUtc()).has_value());
}

TEST_F(ShareIndexStorageTest, SaveWritesTheBinaryAndRemovesTheOldJson)
{
    put(QStringLiteral("index.json"), "{}");
    ASSERT_TRUE(storage.save(catalog()).ok());
    // The whole listing is compared, so this also shows that index.json was removed.
    EXPECT_EQ(files(), QStringList{QStringLiteral("index.bin")});
    const auto r = storage.load();
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(**r, catalog());
    EXPECT_EQ(storage.indexBytes(), ShareIndexBinary::encode(catalog()).size());
    // A folder the storage makes itself is private.
    ShareIndexStorage fresh(dir.path() + QStringLiteral("/new/Share"));
    ASSERT_TRUE(fresh.save(catalog()).ok());
    // Both levels were missing and both must be private, the parent too and not just the last
    // folder.
    for (const QString &made : {dir.path() + QStringLiteral("/new"), fresh.directory()})
        EXPECT_EQ(QFile(made).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0) << made.toStdString();
}

TEST_F(ShareIndexStorageTest, StoredFilesThatAreRefused)
{
    // The JSON reader knows versions 1 and 2. Another number is incompatible and is reported back,
    // while a version that is not a number, or a known version lacking a key, is corrupt. The last
    // case has all the keys of the version 1 form below except cid.
    const struct {
        const char *name;
        const char *file;
        QByteArray bytes;
        ShareIndexError error;
    } cases[] = {
        {"empty binary", "index.bin", QByteArray(), ShareIndexError::corrupt()},
        {"foreign binary", "index.bin", QByteArray("GIF89a........"), ShareIndexError::corrupt()},
        {"JSON of a newer version", "index.json", R"({"version": 3})", ShareIndexError::incompatible(3)},
        {"JSON version as text", "index.json", R"({"version": "2"})", ShareIndexError::corrupt()},
        {"JSON version 0", "index.json", R"({"version": 0})", ShareIndexError::incompatible(0)},
        {"JSON that is an array", "index.json", "[1]", ShareIndexError::corrupt()},
        {"version 2 missing a key", "index.json", R"({"version": 2, "cid": "X"})", ShareIndexError::corrupt()},
        {"version 1 missing its cid", "index.json",
         R"({"version": 1, "rootPath": "/a", "rootDevice": 1, "rootInode": 2, )" + kEntries + "}",
         ShareIndexError::corrupt()},
    };
    for (const auto &c : cases) {
        // The folder is emptied for each case because an index.bin from an earlier one would hide
        // the index.json under test.
        QDir(folder).removeRecursively();
        put(QString::fromLatin1(c.file), c.bytes);
        EXPECT_EQ(loadError(), c.error) << c.name;
    }
}

TEST_F(ShareIndexStorageTest, LinksAndFoldersAreNotIndexFiles)
{
    ASSERT_TRUE(storage.save(catalog()).ok());
    // The moved file is a valid index, so the refusal can only come from the link. A link or a
    // folder under this name counts as corrupt, not as nothing stored.
    ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/index.bin")).constData(),
                       QFile::encodeName(dir.path() + QStringLiteral("/real.bin")).constData()), 0);
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/real.bin"), folder + QStringLiteral("/index.bin")));
    EXPECT_EQ(loadError(), ShareIndexError::corrupt());
    QFile::remove(folder + QStringLiteral("/index.bin"));
    QDir().mkpath(folder + QStringLiteral("/index.bin"));
    EXPECT_EQ(loadError(), ShareIndexError::corrupt());
}

TEST_F(ShareIndexStorageTest, OlderJsonForms)
{
    // Version 1 describes one folder and has neither a name nor a complete flag. The name comes
    // from the last part of the path, Films in spite of the trailing slash, complete is taken as
    // true, and the catalog reports version 3.
    put(QStringLiteral("index.json"),
        R"({"version": 1, "cid": "CID", "rootPath": "/Volumes/Disk/Films/", "rootDevice": 8, "rootInode": 9, )" +
            kEntries + "}");
    auto r = storage.load();
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ((*r)->version, 3);
    ASSERT_EQ((*r)->folders.size(), 1);
    EXPECT_EQ((*r)->folders[0].name, QStringLiteral("Films"));
    EXPECT_TRUE((*r)->folders[0].complete);
    EXPECT_EQ((*r)->folders[0].entries.value(QStringLiteral("a.mkv")).identity.inode, 9u);

    ShareCatalog two = catalog();
    two.version = 2;
    put(QStringLiteral("index.json"), QJsonDocument(two.toJson()).toJson());
    r = storage.load();
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(**r, two);
    // A leftover JSON file is never read while the binary exists.
    ASSERT_TRUE(storage.save(catalog()).ok());
    put(QStringLiteral("index.json"), "garbage");
    EXPECT_TRUE(storage.load().ok());
}

TEST_F(ShareIndexStorageTest, PreserveUnreadableMovesOnlyTheBinary)
{
    put(QStringLiteral("index.bin"), "bad");
    put(QStringLiteral("index.json"), "bad");
    // The time is passed in, so the new name can be foreseen. It is written without separators
    // that a file name might not allow.
    const auto kept = storage.preserveUnreadable(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(kept, QStringLiteral("index-unreadable-20240131T235959.bin"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("index-unreadable-20240131T235959.bin"), QStringLiteral("index.json")}));
    // Clearing removes the JSON index but leaves the copy that was set aside.
    storage.clear();
    EXPECT_EQ(files(), QStringList{QStringLiteral("index-unreadable-20240131T235959.bin")});
}

TEST_F(ShareIndexStorageTest, AFailingBodyLeavesTheOldFile)
{
    ASSERT_TRUE(storage.save(catalog()).ok());
    const QByteArray before = ShareIndexBinary::encode(catalog());
    // The callback writes to the open descriptor and then reports a failure, as a save that breaks
    // off halfway would. Its bytes must not reach index.bin before it succeeds: the old content
    // has to stay complete, and the partial file has to be gone.
    const auto r = storage.write(storage.path(QStringLiteral("index.bin")), [](int fd) {
        EXPECT_EQ(::write(fd, "partial", 7), 7);
        return std::optional(ShareIndexStorage::Failure::of(ShareIndexError::corrupt()));
    });
    ASSERT_FALSE(r.ok());
    // The callback's own error comes back unchanged to the caller of write().
    EXPECT_EQ(r.error(), ShareIndexStorage::Failure::of(ShareIndexError::corrupt()));
    EXPECT_EQ(files(), QStringList{QStringLiteral("index.bin")});
    QFile f(storage.path(QStringLiteral("index.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ShareIndexStorageTest, ReadRegularLimit)
{
    put(QStringLiteral("files.xml.bz2"), QByteArray(10, 'x'));
    const QString path = storage.path(QStringLiteral("files.xml.bz2"));
    // The limit is inclusive: 10 bytes pass with a limit of 10 and are corrupt with a limit of 9.
    // Nothing is cut down to the limit.
    EXPECT_EQ(*ShareIndexStorage::readRegular(path, 10), QByteArray(10, 'x'));
    EXPECT_EQ(ShareIndexStorage::readRegular(path, 9).error(), ShareIndexError::corrupt());
}

TEST_F(ShareIndexStorageTest, AFolderThatCannotBeMadeIsTheSystemsError)
{
    // A regular file stands where a parent folder is needed, so creating the path fails with
    // ENOTDIR. The error must keep that errno value so the cause can be shown.
    put(QStringLiteral("blocker"), "x");
    ShareIndexStorage inside(folder + QStringLiteral("/blocker/Share"));
    const auto r = inside.save(catalog());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().systemError, ENOTDIR);
}
