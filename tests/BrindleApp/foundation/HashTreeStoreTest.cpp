/*
 * Saves leaf lists to disk under a job's id, reads them back, and checks which files are refused.
 * Each test starts with a store folder that does not exist, so a save has to create it. Most tests
 * then look at both the loaded leaves and the folder's entries, because a save must leave one file
 * per job and nothing temporary, whether it succeeds or fails.
 */
#include "BrindleApp/foundation/HashTreeStore.h"
#include "BrindleApp/foundation/TigerBase32.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Builds a tree whose leaves all differ, so a swapped or lost leaf shows in a comparison. The leaf
// number goes into the first two bytes, low byte first: leaf 300 starts with 0x2C, 0x01. One byte
// would repeat after 256 leaves.
HashTree treeWith(int leaves)
{
    HashTree t;
    t.size = qint64(leaves) * 1024;
    for (int i = 0; i < leaves; ++i) {
        QByteArray bytes(24, '\0');
        bytes[0] = char(i & 0xff);
        bytes[1] = char((i >> 8) & 0xff);
        t.leaves.append(*TigerBase32::encode(bytes));
    }
    return t;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class HashTreeStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Several levels are missing on purpose, so saving has to make the whole path. One test puts a
    // file at "not" to block it.
    QString folder() const { return dir.path() + QStringLiteral("/not/yet/there"); }
    QStringList entries() const
    {
        // Hidden and system entries are included so that a leftover temporary file cannot go
        // unnoticed.
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};
}

TEST_F(HashTreeStoreTest, SavesIntoANewFolderAndLoadsTheLargestTreeBack)
{
    const HashTreeStore store(folder());
    const QUuid job = QUuid::createUuid();
    // 8192 leaves is the most a file may hold; at 24 raw bytes each that makes 196608 bytes.
    const HashTree tree = treeWith(8192);
    ASSERT_TRUE(store.save(tree, job));
    EXPECT_EQ(store.load(job), tree.leaves);
    EXPECT_EQ(entries(), QStringList{job.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".tthl")});
    EXPECT_EQ(QFileInfo(store.path(job)).size(), 8192 * 24);
    // Neither the group nor other users may read the file.
    EXPECT_EQ(QFile(store.path(job)).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(HashTreeStoreTest, ASecondSaveReplacesTheFirst)
{
    const HashTreeStore store(folder());
    const QUuid job = QUuid::createUuid();
    ASSERT_TRUE(store.save(treeWith(3), job));
    ASSERT_TRUE(store.save(treeWith(5), job));
    EXPECT_EQ(store.load(job), treeWith(5).leaves);
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(HashTreeStoreTest, RefusesANonCanonicalLeafAndLeavesTheOldFile)
{
    const HashTreeStore store(folder());
    const QUuid job = QUuid::createUuid();
    ASSERT_TRUE(store.save(treeWith(2), job));
    HashTree bad = treeWith(4);
    // A leaf is 39 letters of 5 bits, 195 bits for 192 bits of hash, so the last letter has three
    // spare bits that must be zero. "B" stands for 1 and sets the lowest of them.
    bad.leaves[2].chop(1);
    bad.leaves[2].append(QLatin1Char('B')); // spare bits set
    const auto saved = store.save(bad, job);
    ASSERT_FALSE(saved);
    // The error can hold one of several types. A bad leaf is reported as a hash tree error, a
    // failed write as a journal error.
    EXPECT_EQ(std::get<HashTreeError>(saved.error()), HashTreeError::malformed);
    EXPECT_EQ(store.load(job), treeWith(2).leaves);
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(HashTreeStoreTest, BadFilesLoadAsNothing)
{
    const HashTreeStore store(folder());
    // This file's writeFile makes no folders, and no save has run yet to create them.
    QDir().mkpath(folder());
    const QUuid job = QUuid::createUuid();
    struct Case {
        QByteArray bytes;
        const char *why;
    } cases[] = {
        {QByteArray(196609, 'x'), "one byte over 8,192 leaves"},
        {QByteArray(25, 'x'), "not whole leaves"},
        {QByteArray(), "empty"},
    };
    // The cases share one path; opening for writing empties the file, so nothing of the previous
    // case remains.
    for (const auto &c : cases) {
        writeFile(store.path(job), c.bytes);
        EXPECT_FALSE(store.load(job)) << c.why;
    }
    EXPECT_FALSE(store.load(QUuid::createUuid())) << "missing";
}

TEST_F(HashTreeStoreTest, ALinkToAValidFileLoadsAsNothing)
{
    const HashTreeStore store(folder());
    const QUuid real = QUuid::createUuid();
    const QUuid linked = QUuid::createUuid();
    ASSERT_TRUE(store.save(treeWith(2), real));
    // The target loads well under its own id, so only the link itself can be the reason for the
    // refusal.
    ASSERT_TRUE(QFile::link(store.path(real), store.path(linked)));
    EXPECT_FALSE(store.load(linked));
}

TEST_F(HashTreeStoreTest, SavingOverALinkReplacesTheLinkNotItsTarget)
{
    const HashTreeStore store(folder());
    QDir().mkpath(folder());
    const QString outside = dir.path() + QStringLiteral("/outside");
    writeFile(outside, "keep me");
    const QUuid job = QUuid::createUuid();
    ASSERT_TRUE(QFile::link(outside, store.path(job)));
    // Writing through the link would put the leaves into the outside file. The save has to put a
    // new file in the link's place.
    ASSERT_TRUE(store.save(treeWith(1), job));
    EXPECT_EQ(store.load(job), treeWith(1).leaves);
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST_F(HashTreeStoreTest, AFailedRenameLeavesNoTemporaryFile)
{
    const HashTreeStore store(folder());
    const QUuid job = QUuid::createUuid();
    // A folder where the leaf file belongs: the rename at the end cannot replace it.
    ASSERT_TRUE(QDir().mkpath(store.path(job)));
    const auto saved = store.save(treeWith(1), job);
    ASSERT_FALSE(saved);
    EXPECT_EQ(std::get<SingleDownloadJournalError>(saved.error()), SingleDownloadJournalError::writeFailed);
    // Only the blocking folder may remain: the temporary file must be gone after the failed
    // rename.
    EXPECT_EQ(entries(), QStringList{QFileInfo(store.path(job)).fileName()});
}

TEST_F(HashTreeStoreTest, AFolderThatCannotBeMadeFailsTheSave)
{
    writeFile(dir.path() + QStringLiteral("/not"), "a file, not a folder");
    const HashTreeStore store(folder());
    const auto saved = store.save(treeWith(1), QUuid::createUuid());
    ASSERT_FALSE(saved);
    EXPECT_EQ(std::get<SingleDownloadJournalError>(saved.error()), SingleDownloadJournalError::writeFailed);
}

TEST_F(HashTreeStoreTest, RemoveDeletesAndIgnoresAMissingFile)
{
    const HashTreeStore store(folder());
    const QUuid job = QUuid::createUuid();
    // At this point even the store folder is missing, and removing must still pass quietly.
    store.remove(job);
    ASSERT_TRUE(store.save(treeWith(1), job));
    store.remove(job);
    EXPECT_FALSE(store.load(job));
    EXPECT_TRUE(entries().isEmpty());
}
