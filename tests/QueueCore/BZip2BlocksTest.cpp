// Lists of several bzip2 blocks, decoded block by block on several threads: the same list and
// the same outcome as decoding one block after another, for sound, damaged, cut, overlong and
// oversized streams; and the block layer alone, including a cut at a place that is no block.
// The lists hold more entries than the reader starts touching pages ahead for.
#include "AppLocalization/L10n.h"
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/DCFileListReader.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>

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
        xml = new QByteArray(makeXml(40000));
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

// The text with an empty comment before its root: the same list for expat, but the quick scanner
// gives up on it at once, so the reader parses the blocks with expat as they are decoded.
QByteArray withComment(const QByteArray &xml)
{
    const qsizetype at = xml.indexOf("?>") + 2;
    return xml.left(at) + "<!---->" + xml.mid(at);
}

QByteArray flipped(QByteArray bytes, std::uint64_t bit)
{
    bytes[qsizetype(bit / 8)] = char(bytes[qsizetype(bit / 8)] ^ (0x80 >> (bit % 8)));
    return bytes;
}

std::string describeRead(const Result<DCFileList, DCFileListError> &r)
{
    return r ? "a list of " + std::to_string(r->nodeCount()) + " entries"
             : r.error().errorDescription().toStdString();
}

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

// Damaged streams of many blocks through the parallel road, with the outcome each must have: a
// damaged block in the middle, a stream CRC that does not match, a cut inside a block, a second
// stream after the first, a block whose text goes past the XML limit. Each is read as the scanner
// takes it and as expat takes it (a comment before the root), and must give the same outcome as
// the ordinary decoder followed by expat over the plain text.
TEST_F(Lists, DamagedStreamsOfManyBlocksAreRefusedOrReadAsExpatReadsThem)
{
    if (std::thread::hardware_concurrency() <= 2)
        GTEST_SKIP() << "the reader decodes blocks side by side only with more than two cores";
    const DCFileListLimits limits = DCFileListLimits::standard();
    const auto damaged = DCFileListError::decompression(ru("архив повреждён или имеет неверный формат"));
    const auto cut = DCFileListError::decompression(ru("архив обрезан"));
    const auto trailing = DCFileListError::decompression(ru("лишние данные после архива"));
    const auto tooLong = DCFileListError::limitExceeded(ru("распакованный XML"));
    QByteArray empty = compress(QByteArray());
    ASSERT_EQ(empty.size(), 14);

    for (const bool scanned : {true, false}) {
        SCOPED_TRACE(scanned ? "the quick scanner" : "expat");
        const QByteArray text = scanned ? *xml : withComment(*xml);
        const QByteArray sound = scanned ? *packed : compress(text);
        ASSERT_GT(sound.size(), 1024 * 1024) << "the stream must be large enough for the parallel road";
        const auto layout = BZip2Blocks::scan(view(sound), 4);
        ASSERT_TRUE(layout);
        const std::size_t count = layout->starts.size();
        ASSERT_GE(count, 8u);
        const std::size_t middle = count / 2;
        const std::uint64_t inside = (layout->starts[middle] + layout->starts[middle + 1]) / 2;
        // How much text the blocks before the middle one give: the limit falls inside it.
        qint64 beforeMiddle = 0;
        for (std::size_t k = 0; k < middle; ++k) {
            const std::string framed = BZip2Blocks::standalone(view(sound), layout->level, layout->starts[k],
                                                               layout->starts[k + 1]);
            std::vector<char> piece(65536);
            ASSERT_EQ(BZip2Blocks::decode(framed, piece.size(), [&] { return piece.data(); },
                                          [&](std::size_t n) {
                                              beforeMiddle += qint64(n);
                                              return true;
                                          }),
                      BZip2Blocks::Outcome::complete);
        }
        const auto expat = DCFileListReader::decode(withComment(*xml), limits);
        ASSERT_TRUE(expat) << describeRead(expat);
        ASSERT_GT(expat->nodeCount(), 32768) << "the list must draw its pages from the reserve";

        struct Case {
            const char *name;
            QByteArray bytes;
            qint64 xmlLimit;
            std::optional<DCFileListError> refused; // nothing: read as expat reads the plain text
        } cases[] = {
            {"sound", sound, limits.xmlBytes, std::nullopt},
            {"exactly at the XML limit", sound, text.size(), std::nullopt},
            {"a CRC error in a middle block", flipped(sound, layout->starts[middle] + 48 + 5), limits.xmlBytes,
             damaged},
            {"a flipped bit inside a middle block", flipped(sound, inside), limits.xmlBytes, damaged},
            {"a stream CRC that does not match", flipped(sound, layout->end + 48 + 31), limits.xmlBytes, damaged},
            {"cut inside a middle block", sound.left(qsizetype(inside / 8)), limits.xmlBytes, cut},
            {"cut inside the last block", sound.left(qsizetype(layout->end / 8) - 100), limits.xmlBytes, cut},
            {"two streams", sound + sound, limits.xmlBytes, trailing},
            {"an empty stream after it", sound + empty, limits.xmlBytes, trailing},
            {"a middle block past the XML limit", sound, beforeMiddle + 1000, tooLong},
            {"the last block past the XML limit by a byte", sound, text.size() - 1, tooLong},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            DCFileListLimits l = limits;
            l.xmlBytes = c.xmlLimit;
            const auto read = DCFileListReader::decode(c.bytes, l);
            // The serial road: the ordinary decoder over the whole stream, then the plain text.
            const auto serial = DCFileListReader::decompressBZip2(c.bytes, c.xmlLimit);
            if (c.refused) {
                ASSERT_FALSE(read) << describeRead(read);
                EXPECT_EQ(read.error(), *c.refused) << describeRead(read);
                ASSERT_FALSE(serial);
                EXPECT_EQ(serial.error(), *c.refused);
                continue;
            }
            ASSERT_TRUE(read) << describeRead(read);
            ASSERT_TRUE(serial);
            EXPECT_TRUE(serial.value() == text);
            ASSERT_EQ(read->nodeCount(), expat->nodeCount());
            EXPECT_EQ(read->skipped, expat->skipped);
            for (qint64 id = 0; id < expat->nodeCount(); ++id)
                ASSERT_EQ(*read->node(id), *expat->node(id)) << id;
        }
    }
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
