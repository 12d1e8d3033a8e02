// Stored tree leaves: which roots and sizes are written and read back, links, clearing, and
// reducing a level with the Tiger tree rule.
#include "BrindleApp/share/ShareTreeStorage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// 39 base32 characters carry 195 bits, three more than the 192 of a 24-byte root, so the last
// character may only be one whose low three bits are zero, as Q (10000) is.
const QString kRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

QByteArray leaf(char c) { return QByteArray(24, c); }
}

TEST(ShareTreeStorage, RootsAndSizes)
{
    QTemporaryDir dir;
    ShareTreeStorage trees(dir.path() + QStringLiteral("/trees"));
    // One character too few, one too many, then right lengths ending in a character outside the
    // upper-case base32 alphabet A-Z and 2-7.
    for (const QString &bad : {kRoot.left(38), kRoot + QLatin1Char('A'), kRoot.left(38) + QLatin1Char('a'),
                               kRoot.left(38) + QLatin1Char('0'), kRoot.left(38) + QLatin1Char('8'), kRoot.left(38) + QLatin1Char('=')}) {
        // save() gives an empty optional for refused input as well as for stored leaves, so only
        // leaves() tells the two apart.
        EXPECT_FALSE(trees.save(bad, leaf('x')).has_value());
        EXPECT_FALSE(trees.leaves(bad).has_value());
    }
    // A refused root must not even create the folder.
    EXPECT_FALSE(QDir(trees.directory()).exists());
    // Data must be whole 24-byte leaves, from 1 to 512 of them: 12288 is 512 * 24 and passes,
    // 12312 is 513 * 24 and does not.
    for (int bytes : {0, 23, 25, 12312}) {
        EXPECT_FALSE(trees.save(kRoot, QByteArray(bytes, 'x')).has_value());
        EXPECT_FALSE(trees.leaves(kRoot).has_value()) << bytes;
    }
    for (int bytes : {24, 12288}) {
        EXPECT_FALSE(trees.save(kRoot, QByteArray(bytes, 'y')).has_value());
        EXPECT_EQ(trees.leaves(kRoot), QByteArray(bytes, 'y'));
    }
    EXPECT_EQ(QFile(trees.directory()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // The second accepted save replaced the first under the same name, and no temporary file is
    // left, hidden ones included.
    EXPECT_EQ(QDir(trees.directory()).entryList(QDir::Files | QDir::Hidden), QStringList{kRoot});
}

TEST(ShareTreeStorage, FilesThatAreNotRead)
{
    QTemporaryDir dir;
    ShareTreeStorage trees(dir.path() + QStringLiteral("/trees"));
    ASSERT_FALSE(trees.save(kRoot, leaf('a')).has_value());
    const QString file = trees.directory() + QLatin1Char('/') + kRoot;
    for (int bytes : {12312, 100}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'z'));
        f.close();
        EXPECT_FALSE(trees.leaves(kRoot).has_value()) << bytes;
    }
    // QFile::link() does not overwrite, so the name has to be free first. The target holds one
    // valid leaf, which leaves the link itself as the only ground for refusal.
    QFile::remove(file);
    QFile real(dir.path() + QStringLiteral("/real"));
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write(leaf('r'));
    real.close();
    ASSERT_TRUE(QFile::link(real.fileName(), file));
    EXPECT_FALSE(trees.leaves(kRoot).has_value());
}

TEST(ShareTreeStorage, ClearAndRecreate)
{
    QTemporaryDir dir;
    ShareTreeStorage trees(dir.path() + QStringLiteral("/trees"));
    // Clearing before anything was saved must do no harm, and a save after clearing has to make
    // the folder again.
    trees.clear();
    ASSERT_FALSE(trees.save(kRoot, leaf('a')).has_value());
    trees.clear();
    EXPECT_FALSE(QDir(trees.directory()).exists());
    ASSERT_FALSE(trees.save(kRoot, leaf('a')).has_value());
    EXPECT_TRUE(trees.leaves(kRoot).has_value());
}

TEST(ShareTreeStorage, Coarse)
{
    const QList<QByteArray> three{leaf('a'), leaf('b'), leaf('c')};
    // One doubling, from 1024 to 2048: a and b are joined, while c has no partner and moves up
    // unchanged.
    const auto up = ShareTreeStorage::coarse(three, 1024, 2048);
    ASSERT_EQ(up.size(), 2);
    EXPECT_EQ(up[0], ShareTreeStorage::parent(leaf('a'), leaf('b')));
    EXPECT_EQ(up[1], leaf('c'));
    // With a target that is never reached, reduction ends at a single node: [a, b, c] becomes [ab,
    // c], then [abc].
    const auto root = ShareTreeStorage::coarse(three, 1024, std::numeric_limits<qint64>::max());
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0], ShareTreeStorage::parent(ShareTreeStorage::parent(leaf('a'), leaf('b')), leaf('c')));
    EXPECT_EQ(ShareTreeStorage::coarse(three, 4096, 4096), three);
}
