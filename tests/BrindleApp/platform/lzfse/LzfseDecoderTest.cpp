// Our LZFSE decoder against real encoder output kept beside the project.
#include "BrindleApp/platform/LzfseDecoder.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString fixture(const QString &name) { return QStringLiteral(KX_SOURCE_DIR "/../shared/fixtures/lzfse/") + name; }

QByteArray readFixture(const QString &name)
{
    QFile f(fixture(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

struct Stream {
    QString name;
    qsizetype length = 0;
    QByteArray sha256;
    QByteArray firstKind;
};

std::vector<Stream> streams()
{
    std::vector<Stream> out;
    for (const QByteArray &line : readFixture(QStringLiteral("SUMS.txt")).split('\n')) {
        const auto parts = line.split('\t');
        if (parts.size() == 4)
            out.push_back({QString::fromUtf8(parts[0]), parts[1].toLongLong(), parts[2], parts[3]});
    }
    return out;
}

// The raw stream of a fixture; the 20,000-entry queue is kept only inside its journal wrapper.
QByteArray streamOf(const QString &name)
{
    const QByteArray raw = readFixture(name + QStringLiteral(".lzfse"));
    return raw.isEmpty() ? readFixture(name + QStringLiteral(".kxq1")).mid(12) : raw;
}

QByteArray sha(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

TEST(LzfseDecoder, DecodesEveryEncoderStreamToItsChecksum)
{
    const auto all = streams();
    ASSERT_EQ(all.size(), 8u) << "fixtures missing at " << fixture({}).toStdString();
    for (const auto &s : all) {
        SCOPED_TRACE(s.name.toStdString());
        const QByteArray stream = streamOf(s.name);
        ASSERT_EQ(stream.left(4), s.firstKind);
        // Room to spare: the stream must end on its own end mark at exactly its length.
        const auto out = LzfseDecoder::decode(stream, s.length + 100);
        EXPECT_EQ(out.status, LzfseDecoder::Status::finished);
        EXPECT_EQ(out.bytes.size(), s.length);
        EXPECT_EQ(sha(out.bytes), s.sha256);
    }
}

TEST(LzfseDecoder, DecodedTextMatchesTheKeptPlainFiles)
{
    for (const char *name : {"queue-v2-3", "queue-v1-5", "text-3000"}) {
        SCOPED_TRACE(name);
        const QString base = QString::fromLatin1(name);
        QByteArray plain = readFixture(base + QStringLiteral(".json"));
        if (plain.isEmpty())
            plain = readFixture(base + QStringLiteral(".bin"));
        const auto out = LzfseDecoder::decode(readFixture(base + QStringLiteral(".lzfse")), 1 << 20);
        EXPECT_EQ(out.bytes, plain);
    }
}

TEST(LzfseDecoder, StopsQuietlyAtTheLimitWithTheRightPrefix)
{
    // Stored, LZVN and LZFSE blocks each cut inside a block and exactly at a block's end.
    for (const auto &s : streams()) {
        const QByteArray stream = streamOf(s.name);
        const QByteArray whole = LzfseDecoder::decode(stream, s.length).bytes;
        for (qsizetype limit : {qsizetype(0), qsizetype(1), s.length / 2, s.length - 1, s.length}) {
            if (limit < 0 || limit > s.length)
                continue;
            SCOPED_TRACE(s.name.toStdString() + " limit " + std::to_string(limit));
            const auto out = LzfseDecoder::decode(stream, limit);
            EXPECT_EQ(out.status, LzfseDecoder::Status::full);
            EXPECT_EQ(out.bytes, whole.left(limit));
        }
    }
}

TEST(LzfseDecoder, CutOrDamagedStreamsAreRefusedNotOverread)
{
    for (const auto &s : streams()) {
        SCOPED_TRACE(s.name.toStdString());
        const QByteArray stream = streamOf(s.name);
        // Without its end mark, and cut in the middle of its last block.
        EXPECT_EQ(LzfseDecoder::decode(stream.left(stream.size() - 4), s.length + 1).status,
                  LzfseDecoder::Status::invalid);
        const auto half = LzfseDecoder::decode(stream.left(stream.size() / 2), s.length + 1);
        EXPECT_EQ(half.status, LzfseDecoder::Status::invalid);
        EXPECT_LT(half.bytes.size(), s.length);
    }
    EXPECT_EQ(LzfseDecoder::decode(QByteArray(), 10).status, LzfseDecoder::Status::invalid);
    EXPECT_EQ(LzfseDecoder::decode(QByteArray("bvx?...."), 10).status, LzfseDecoder::Status::invalid);
    EXPECT_EQ(LzfseDecoder::decode(QByteArray("bvx$"), 10).status, LzfseDecoder::Status::finished);
    // A stored block that claims more bytes than follow.
    EXPECT_EQ(LzfseDecoder::decode(QByteArray("bvx-\x10\0\0\0abc", 11), 100).status, LzfseDecoder::Status::invalid);
}

TEST(LzfseDecoder, OverlappingMatchesRepeatAndDistancesStayInsideTheOutput)
{
    // LZVN by hand: "ab" with a match of 3 at distance 2, then 4 more at the same distance.
    const QByteArray ops("\x80\x02" "ab" "\xf4" "\x06\0\0\0\0\0\0\0", 13);
    QByteArray stream("bvxn\x09\0\0\0", 8);
    stream += char(ops.size());
    stream += QByteArray(3, '\0');
    stream += ops;
    stream += "bvx$";
    const auto out = LzfseDecoder::decode(stream, 100);
    EXPECT_EQ(out.status, LzfseDecoder::Status::finished);
    EXPECT_EQ(out.bytes, QByteArray("ababababa"));
    // The same match reaching three bytes back from a two-byte output is refused.
    QByteArray far = stream;
    far[9 + 3] = '\x03';
    EXPECT_EQ(LzfseDecoder::decode(far, 100).status, LzfseDecoder::Status::invalid);
}

TEST(LzfseDecoder, LyingBlockSizesDoNotAllocateAhead)
{
    // An LZVN block that claims 4 GiB of output but holds only its end opcode: refused after
    // producing nothing, without reserving the claimed size.
    QByteArray block("bvxn", 4);
    block += QByteArray("\xff\xff\xff\xff", 4);
    block += QByteArray("\x08\0\0\0", 4);
    block += QByteArray("\x06\0\0\0\0\0\0\0", 8);
    block += "bvx$";
    const auto out = LzfseDecoder::decode(block, qsizetype(8) << 30);
    EXPECT_EQ(out.status, LzfseDecoder::Status::invalid);
    EXPECT_TRUE(out.bytes.isEmpty());
}

} // namespace
