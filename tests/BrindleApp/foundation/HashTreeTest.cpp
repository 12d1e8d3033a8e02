/*
 * Checks the conversions between raw leaf bytes and encoded leaves, and between byte ranges and
 * block ranges. Ranges leave out their upper end, and the last block may be shorter than the
 * others.
 */
#include "BrindleApp/foundation/HashTree.h"
#include "BrindleApp/foundation/TigerBase32.h"

#include <gtest/gtest.h>

namespace {
QByteArray leafBytes(int i) { return QByteArray(24, char(i & 0xff)); }

HashTree treeOf(qint64 size, qint64 blockSize, int leaves)
{
    HashTree t;
    t.size = size;
    t.blockSize = blockSize;
    for (int i = 0; i < leaves; ++i)
        t.leaves.append(*TigerBase32::encode(leafBytes(i)));
    return t;
}
}

TEST(HashTree, ReadsTTHLOnlyInWholeLeavesWithinTheLimit)
{
    EXPECT_EQ(HashTree::leavesFromTTHL(QByteArray(196608, 'x'))->size(), 8192);
    // 196632 bytes are 8193 whole leaves, so only the limit can refuse them.
    EXPECT_FALSE(HashTree::leavesFromTTHL(QByteArray(196632, 'x')));
    EXPECT_FALSE(HashTree::leavesFromTTHL(QByteArray(25, 'x')));
    EXPECT_FALSE(HashTree::leavesFromTTHL(QByteArray()));
    const auto two = HashTree::leavesFromTTHL(leafBytes(1) + leafBytes(2));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (QStringList{*TigerBase32::encode(leafBytes(1)), *TigerBase32::encode(leafBytes(2))}));
}

TEST(HashTree, DataSkipsLeavesThatDoNotDecode)
{
    HashTree t = treeOf(3000, 1024, 3);
    EXPECT_EQ(t.data(), leafBytes(0) + leafBytes(1) + leafBytes(2));
    // A lower-case leaf does not decode. It is dropped without an error, so the data gets shorter
    // and later leaves move up.
    t.leaves[1] = t.leaves[1].toLower();
    EXPECT_EQ(t.data(), leafBytes(0) + leafBytes(2));
}

TEST(HashTree, BlockAndByteRanges)
{
    // The blocks start at 0, 1024 and 2048, and the last has only 452 bytes. Only blocks lying
    // wholly in the range count: from byte 1000 the first is block 1, and a range ending at 2499
    // misses the last block by one byte.
    const HashTree t = treeOf(2500, 1024, 3);
    struct Case {
        HashTree::Range bytes;
        HashTree::Range blocks;
    } blockCases[] = {
        {{1000, 2500}, {1, 3}}, // the short last block counts when the range reaches the end
        {{1, 1024}, {1, 1}},    // no whole block
        {{0, 1024}, {0, 1}},
        {{0, 2048}, {0, 2}},
        {{0, 2499}, {0, 2}},
        {{0, 9999}, {0, 3}},
        {{2048, 2048}, {2, 2}},
    };
    for (const auto &c : blockCases)
        EXPECT_EQ(t.blocks(c.bytes), c.blocks) << c.bytes.lower << ".." << c.bytes.upper;

    // Block 2 ends at the file size, 2500, not at 3072. An empty block range gives 0..0, wherever
    // it starts.
    struct ByteCase {
        HashTree::Range blocks;
        HashTree::Range bytes;
    } byteCases[] = {
        {{2, 3}, {2048, 2500}},
        {{0, 1}, {0, 1024}},
        {{0, 3}, {0, 2500}},
        {{1, 1}, {0, 0}},
    };
    for (const auto &c : byteCases)
        EXPECT_EQ(t.range(c.blocks), c.bytes) << c.blocks.lower << ".." << c.blocks.upper;
}
