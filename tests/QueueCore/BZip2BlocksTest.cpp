// Lists of several bzip2 blocks, decoded block by block on several threads: the same list and
// the same outcome as decoding one block after another, for sound, damaged, cut, overlong and
// oversized streams; and the block layer alone, including a cut at a place that is no block.
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/DCFileListReader.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A list of `files` files with names that do not compress well, so the stream is large.
QByteArray makeXml(int files)
{
    std::mt19937 random(7);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                     "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\"><Directory Name=\"share\">";
    for (int i = 0; i < files; ++i) {
        std::string name;
        for (int c = 0; c < 24; ++c)
            name.push_back(alphabet[random() % 32]);
        std::string tth;
        for (int c = 0; c < 39; ++c)
            tth.push_back(alphabet[random() % 32]);
        xml += "<File Name=\"" + QByteArray::fromStdString(name) + ".bin\" Size=\"" + QByteArray::number(i * 37 + 1) +
               "\" TTH=\"" + QByteArray::fromStdString(tth) + "\"/>";
    }
    xml += "</Directory></FileListing>";
    return xml;
}

QByteArray compress(const QByteArray &xml, int level = 1)
{
    QByteArray out(xml.size() + xml.size() / 100 + 1024, Qt::Uninitialized);
    unsigned size = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char *>(xml.constData()), unsigned(xml.size()),
                                       level, 0, 0),
              BZ_OK);
    out.resize(qsizetype(size));
    return out;
}

struct Lists : ::testing::Test {
    static void SetUpTestSuite()
    {
        xml = new QByteArray(makeXml(30000));
        packed = new QByteArray(compress(*xml));
    }
    static void TearDownTestSuite()
    {
        delete xml;
        delete packed;
    }
    static QByteArray *xml;
    static QByteArray *packed;
};
QByteArray *Lists::xml = nullptr;
QByteArray *Lists::packed = nullptr;

std::string_view view(const QByteArray &b) { return {b.constData(), std::size_t(b.size())}; }

TEST_F(Lists, EveryBlockDecodedAloneGivesTheWholeStream)
{
    ASSERT_GT(packed->size(), 1024 * 1024) << "the stream must be large enough for the parallel path";
    const auto layout = BZip2Blocks::scan(view(*packed), 4);
    ASSERT_TRUE(layout);
    EXPECT_GT(layout->starts.size(), 10u);
    std::uint32_t combined = 0;
    QByteArray all;
    for (std::size_t k = 0; k < layout->starts.size(); ++k) {
        const std::uint64_t end = k + 1 < layout->starts.size() ? layout->starts[k + 1] : layout->end;
        const std::string framed = BZip2Blocks::standalone(view(*packed), layout->level, layout->starts[k], end);
        std::vector<char> piece(4096);
        const auto outcome = BZip2Blocks::decode(
            framed, piece.size(), [&] { return piece.data(); },
            [&](std::size_t n) {
                all.append(piece.data(), qsizetype(n));
                return true;
            });
        ASSERT_EQ(outcome, BZip2Blocks::Outcome::complete) << k;
        combined = BZip2Blocks::combine(combined, BZip2Blocks::blockCRC(view(*packed), layout->starts[k]));
    }
    EXPECT_EQ(combined, layout->streamCRC);
    EXPECT_TRUE(all == *xml);

    // A cut where no block begins fails instead of giving bytes.
    const std::uint64_t middle = (layout->starts[1] + layout->starts[2]) / 2;
    const std::string wrong = BZip2Blocks::standalone(view(*packed), layout->level, layout->starts[1], middle);
    std::vector<char> piece(4096);
    const auto outcome =
        BZip2Blocks::decode(wrong, piece.size(), [&] { return piece.data(); }, [](std::size_t) { return true; });
    EXPECT_EQ(outcome, BZip2Blocks::Outcome::failed);
}

TEST_F(Lists, ParallelReadGivesTheSameListAndTheSameFailures)
{
    const DCFileListLimits limits = DCFileListLimits::standard();
    const auto plain = DCFileListReader::decode(*xml, limits);
    ASSERT_TRUE(plain);
    const auto packedRead = DCFileListReader::decode(*packed, limits);
    ASSERT_TRUE(packedRead) << packedRead.error().errorDescription().toStdString();
    EXPECT_EQ(packedRead->nodeCount(), plain->nodeCount());
    for (qint64 id = 0; id < plain->nodeCount(); id += 997) {
        EXPECT_EQ(packedRead->path(id), plain->path(id));
        EXPECT_EQ(packedRead->size(id), plain->size(id));
        EXPECT_EQ(packedRead->tth(id), plain->tth(id));
    }

    // Each damaged stream fails as the one-block-after-another decode says it does.
    QByteArray flipped = *packed;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    QByteArray crc = *packed; // the stream CRC at the very end, before the padding
    crc[crc.size() - 2] = char(crc[crc.size() - 2] ^ 0x01);
    const QByteArray cut = packed->left(packed->size() - 1000);
    const QByteArray trailing = *packed + QByteArray("garbage");
    const QByteArray twice = *packed + *packed;
    struct Case {
        const char *name;
        QByteArray bytes;
        qint64 xmlLimit;
    } cases[] = {
        {"a flipped bit", flipped, limits.xmlBytes},
        {"a wrong stream CRC", crc, limits.xmlBytes},
        {"cut short", cut, limits.xmlBytes},
        {"bytes after the stream", trailing, limits.xmlBytes},
        {"two streams", twice, limits.xmlBytes},
        {"more XML than allowed", *packed, xml->size() - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DCFileListLimits l = limits;
        l.xmlBytes = c.xmlLimit;
        const auto read = DCFileListReader::decode(c.bytes, l);
        const auto sequential = DCFileListReader::decompressBZip2(c.bytes, c.xmlLimit);
        ASSERT_FALSE(read);
        ASSERT_FALSE(sequential);
        EXPECT_EQ(read.error(), sequential.error()) << read.error().errorDescription().toStdString() << " / "
                                                    << sequential.error().errorDescription().toStdString();
    }
    // Exactly at the limit is still a list.
    DCFileListLimits exact = limits;
    exact.xmlBytes = xml->size();
    EXPECT_TRUE(DCFileListReader::decode(*packed, exact));
}

TEST_F(Lists, CancellingStopsTheParallelRead)
{
    std::stop_source stop;
    stop.request_stop();
    const auto read = DCFileListReader::decode(*packed, DCFileListLimits::standard(), stop.get_token());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), DCFileListError::cancelled());
}
}
