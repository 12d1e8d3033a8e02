// The binary catalog: byte-exact round trips, the layout's sizes and order, and every kind of
// damaged, foreign or extended file refused as a whole.
#include "BrindleApp/share/ShareIndexBinary.h"

#include <gtest/gtest.h>

namespace {
const QString kCid = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFA");
const QString kTth = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// The device number, 2^40, does not fit 32 bits, so a field stored too narrow would show up in the
// round trip.
ShareIndex::Entry entry(const QString &path, const QString &tth = kTth, std::optional<MediaSummary> media = {})
{
    return ShareIndex::Entry{path, {1234, 1700000000, 999999999, quint64(1) << 40, 77}, tth, std::move(media)};
}

// Five entries in two folders cover the forms a TTH can be stored in: a valid root, an empty text
// and a text that is no root, plus one entry with media. Tests below rely on these paths, the
// entry count and the folder order.
ShareCatalog sample()
{
    ShareCatalog c;
    c.cid = kCid;
    ShareIndex a;
    a.name = QStringLiteral("Музыка");
    a.rootPath = QStringLiteral("/home/u/Music");
    a.rootDevice = 0xFFFFFFFFFFFFFFF0ull; // device numbers are stored as the full 64 bits
    a.rootInode = 42;
    a.complete = true;
    for (const auto &e : {entry(QStringLiteral("b/c.txt")), entry(QStringLiteral("A.txt")),
                          entry(QStringLiteral("a.txt"), QString()),
                          entry(QStringLiteral("x.mp3"), kTth, MediaSummary::raw(5000000, QStringLiteral("1x1"), 3, QStringLiteral("v"), QStringLiteral("a")))})
        a.entries.insert(e.path, e);
    ShareIndex b;
    b.name = QStringLiteral("Other");
    b.rootPath = QStringLiteral("/srv/other");
    b.entries.insert(QStringLiteral("A.txt"), entry(QStringLiteral("A.txt"), QStringLiteral("not a root")));
    c.folders = {a, b};
    return c;
}

// Copies the number's bytes in host order, which agrees with the low-byte-first literals below on
// a little-endian machine.
QByteArray u32(quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); }

// Gives the error of a decode that must fail. If it succeeds, the test is marked failed and
// writeFailed() is returned, a value none of the callers expects.
ShareIndexError errorOf(const QByteArray &bytes)
{
    const auto r = ShareIndexBinary::decode(bytes);
    EXPECT_FALSE(r.ok());
    return r.ok() ? ShareIndexError::writeFailed() : r.error();
}
}

TEST(ShareIndexBinary, RoundTripsByteForByte)
{
    const QByteArray bytes = ShareIndexBinary::encode(sample());
    const auto decoded = ShareIndexBinary::decode(bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, sample());
    // Encoding the decoded catalog again also catches differences that the comparison of catalogs
    // would not see, such as another order of entries.
    EXPECT_EQ(ShareIndexBinary::encode(*decoded), bytes);
}

TEST(ShareIndexBinary, EmptyCatalogLayout)
{
    ShareCatalog c;
    c.cid = kCid;
    c.version = 2; // the writer always writes its own version
    const QByteArray bytes = ShareIndexBinary::encode(c);
    // Magic 4, version 4, CID 4 + 39 as text with its length, folder count 4, end mark 4 and entry
    // total 8 make 67.
    EXPECT_EQ(bytes.size(), 67);
    EXPECT_EQ(bytes.left(8), QByteArray("KHSI") + u32(3));
    const auto back = ShareIndexBinary::decode(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->version, 3);
    EXPECT_TRUE(back->folders.isEmpty());
}

TEST(ShareIndexBinary, EntriesAreWrittenInPathOrderWithTheirFlags)
{
    const QByteArray bytes = ShareIndexBinary::encode(sample());
    // Both folders hold an A.txt; indexOf() returns the first, which belongs to the folder that
    // also has the other paths. The order is by character code, so upper case A (0x41) precedes a
    // (0x61).
    const qsizetype upper = bytes.indexOf("A.txt");
    const qsizetype lower = bytes.indexOf("a.txt");
    const qsizetype nested = bytes.indexOf("b/c.txt");
    EXPECT_LT(upper, lower);
    EXPECT_LT(lower, nested);
    // Flags sit right before the path's length: a.txt has a text TTH (empty), A.txt a raw one.
    EXPECT_EQ(bytes[lower - 5], char(2));
    EXPECT_EQ(bytes[upper - 5], char(0));
    EXPECT_EQ(bytes[bytes.indexOf("x.mp3") - 5], char(1));
    // A raw-TTH entry without media: 1 + (4 + path) + 40 + 24 bytes.
    EXPECT_EQ(lower - 5 - (upper - 5), 1 + 4 + 5 + 40 + 24);
}

TEST(ShareIndexBinary, RefusesDamagedFiles)
{
    const QByteArray good = ShareIndexBinary::encode(sample());
    QByteArray totalHigh = good;
    // The last 8 bytes are the entry total, low byte first. The sample has five entries, so the
    // two changed copies claim six and four.
    totalHigh[totalHigh.size() - 8] = char(totalHigh[totalHigh.size() - 8] + 1);
    QByteArray totalLow = good;
    totalLow[totalLow.size() - 8] = char(totalLow[totalLow.size() - 8] - 1);
    QByteArray badUtf8 = good;
    // 0xC0 can never occur in UTF-8. The search is case-sensitive and finds the second folder's
    // name, not its path /srv/other.
    badUtf8[badUtf8.indexOf("Other")] = char(0xC0);
    // A header with an empty CID that announces 4294967295 folders and then ends; the count has to
    // be refused, not believed.
    QByteArray hugeFolders = QByteArray("KHSI") + u32(3) + u32(0) + u32(0xFFFFFFFF);
    QByteArray duplicate;
    {
        ShareCatalog c;
        c.cid = kCid;
        ShareIndex f;
        f.rootPath = QStringLiteral("/r");
        f.entries.insert(QStringLiteral("x"), entry(QStringLiteral("x")));
        f.entries.insert(QStringLiteral("y"), entry(QStringLiteral("y")));
        c.folders = {f};
        duplicate = ShareIndexBinary::encode(c);
        duplicate.replace(duplicate.indexOf("\x01\x00\x00\x00y", 0), 5, QByteArray("\x01\x00\x00\x00x", 5));
    }
    // The foreign case changes only the magic of an otherwise good file. The last 12 bytes are the
    // end mark and the total, which is why that case cuts 12 and puts back 8. With only three
    // bytes after the magic no version can be read, so this is corrupt and not incompatible.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"three bytes", QByteArray("KHS")},
        {"foreign", QByteArray("PK\x03\x04") + good.mid(4)},
        {"magic and three bytes", QByteArray("KHSI\x03\x00\x00", 7)},
        {"truncated", good.left(good.size() - 1)},
        {"truncated in an entry", good.left(good.indexOf("b/c.txt") + 3)},
        {"one byte more", good + QByteArray(1, '\0')},
        {"END, without its dot", good.left(good.size() - 12) + QByteArray("END,") + good.right(8)},
        {"entry total too high", totalHigh},
        {"entry total too low", totalLow},
        {"invalid UTF-8", badUtf8},
        {"folder count beyond the bytes", hugeFolders},
        {"same path twice in a folder", duplicate},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf(c.bytes), ShareIndexError::corrupt()) << c.name;
}

TEST(ShareIndexBinary, OtherVersionsAreIncompatible)
{
    QByteArray bytes = ShareIndexBinary::encode(sample());
    for (quint32 v : {2u, 4u, 0xFFFFFFFFu}) {
        // Overwrites just the version, the four bytes after the magic. The rest is still a valid
        // version 3 body, so the number alone decides, and it is handed back in the error.
        bytes.replace(4, 4, u32(v));
        EXPECT_EQ(errorOf(bytes), ShareIndexError::incompatible(v));
    }
}

TEST(ShareIndexBinary, ValuesReadAsTheyStand)
{
    QByteArray bytes = ShareIndexBinary::encode(sample());
    // The complete byte of the first folder follows its two 64-bit numbers.
    const qsizetype complete = bytes.indexOf("/home/u/Music") + 13 + 16;
    // Makes sure the computed offset, 13 bytes of path plus 16 of device and inode, still hits the
    // flag; a change of layout stops the test here.
    ASSERT_EQ(bytes[complete], char(1));
    bytes[complete] = char(2);
    const auto r = ShareIndexBinary::decode(bytes);
    ASSERT_TRUE(r.ok());
    // Only 1 means complete. Another value reads as false and does not make the file corrupt.
    EXPECT_FALSE(r->folders[0].complete);
    EXPECT_EQ(r->folders[0].entries.value(QStringLiteral("x.mp3")).media->seconds, 5000000);
    EXPECT_EQ(r->folders[0].entries.value(QStringLiteral("a.txt")).tth, QString());
    // Text that is no root comes back unchanged; judging it is not the decoder's task.
    EXPECT_EQ(r->folders[1].entries.value(QStringLiteral("A.txt")).tth, QStringLiteral("not a root"));
}

TEST(ShareIndexBinary, EquivalentSpellingsAreOnePath)
{
    ShareCatalog c;
    c.cid = kCid;
    ShareIndex f;
    f.rootPath = QStringLiteral("/r");
    const QString composed = QStringLiteral("caf\u00E9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    // As map keys the two spellings differ, so both get written. The decoder compares them as
    // equivalent Unicode text and finds one path twice.
    f.entries.insert(composed, entry(composed));
    f.entries.insert(decomposed, entry(decomposed));
    c.folders = {f};
    EXPECT_EQ(errorOf(ShareIndexBinary::encode(c)), ShareIndexError::corrupt());
    // The same path in two folders is fine.
    ShareIndex g = f;
    g.entries.remove(decomposed);
    f.entries.remove(decomposed);
    // The list holds its own copy of the folder from before the removal, so it has to be set
    // again.
    c.folders = {f, g};
    EXPECT_TRUE(ShareIndexBinary::decode(ShareIndexBinary::encode(c)).ok());
}
