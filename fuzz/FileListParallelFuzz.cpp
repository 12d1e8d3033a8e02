// Damaged bzip2 lists of many blocks, read through the parallel road: large enough that the
// reader decodes their blocks on several threads (more than 1 MiB compressed) and that the list
// draws its pages from the reserve touched ahead (more than 32,768 entries). Such a stream is
// costly to compress, so the bulk of it is compressed once, one block per folder chunk; each
// input puts its own fragment of text in a block of its own between two chunks, rearranges the
// blocks, then damages, cuts or extends the stream, and reads it. The outcome must be exactly the
// serial road's: the ordinary decoder over the whole stream first (its failure is the answer),
// then the reader over the plain text it gave.
//
// Input: byte 0 flags, byte 1 where the fragment goes (and how far the XML limit reaches),
// byte 2 how many steps, 6 bytes for each step, then the fragment.
//   flags bit 0: a comment before the root element, which the quick scanner gives up on, so the
//                expat parser reads the stream through the parallel decoder
//   flags bits 1-2: the XML limit: the standard one, the text's exact size, one byte less, or a
//                place inside the text
//   flags bit 3: the stream CRC is computed again for the blocks as they end up (else the sound
//                stream's CRC is kept)
//   step kinds (first byte mod 9; a: the next two bytes, c: the three after them):
//     0 drop block a, 1 repeat block a, 2 swap blocks a and c,
//     3 flip bit c mod 160 of block a (its marker, CRC and header), 4 xor the byte at c/2^24 of
//     the stream with a, 5 flip bit c mod 80 of the end marker and stream CRC, 6 cut the stream at
//     c/2^24 of it, 7 append the stream to itself, 8 append the first a mod 64 bytes of it
#include "FileListInvariants.h"
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoreApplication>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr int kChunks = 32;
constexpr qsizetype kChunkBytes = 95'000; // one block at level 1 (100,000 bytes less a little)

std::string_view view(const QByteArray &b) { return {b.constData(), std::size_t(b.size())}; }

// One block of a stream and where its bits are.
struct Block {
    const QByteArray *stream;
    std::uint64_t from, to;
};

// A stream compressed on its own: its bytes, and its blocks (one for a chunk).
struct Packed {
    QByteArray bytes;
    std::vector<std::uint64_t> starts;
    std::uint64_t end = 0;
};

Packed pack(const QByteArray &text)
{
    Packed p;
    auto bytes = fuzzcheck::compressed(text);
    fuzzcheck::require(bytes.has_value());
    p.bytes = *bytes;
    const auto layout = BZip2Blocks::scan(view(p.bytes), 1);
    fuzzcheck::require(layout.has_value() && layout->level == '1');
    p.starts = layout->starts;
    p.end = layout->end;
    return p;
}

// The bulk of the list: the head (with and without a comment before the root), then folders of
// names that compress badly, each just under one block, the last one closing the root.
struct Bulk {
    std::array<Packed, 2> head;
    std::array<QByteArray, 2> headText;
    std::vector<Packed> chunks;
    std::vector<QByteArray> chunkText;
};

const Bulk &bulk()
{
    static const Bulk b = [] {
        Bulk out;
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
        const QByteArray root = "<FileListing Version=\"1\" Base=\"/\" Generator=\"fuzz\">\n";
        out.headText = {declaration + root, declaration + "<!-- a comment -->\n" + root};
        for (int i = 0; i < 2; ++i)
            out.head[std::size_t(i)] = pack(out.headText[std::size_t(i)]);
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::uint64_t random = 0x9E3779B97F4A7C15ULL;
        auto next = [&] {
            random ^= random << 13;
            random ^= random >> 7;
            random ^= random << 17;
            return random;
        };
        for (int k = 0; k < kChunks; ++k) {
            QByteArray text = "<Directory Name=\"folder" + QByteArray::number(k) + "\">\n";
            const QByteArray close = k + 1 == kChunks ? "</Directory>\n</FileListing>\n" : "</Directory>\n";
            for (;;) {
                QByteArray entry = "<File Name=\"";
                for (int c = 0; c < 24; ++c)
                    entry += alphabet[next() % 64];
                entry += "\" Size=\"" + QByteArray::number(qulonglong(next() % 100'000'000)) + "\"/>\n";
                if (text.size() + entry.size() + close.size() > kChunkBytes)
                    break;
                text += entry;
            }
            text += close;
            out.chunks.push_back(pack(text));
            fuzzcheck::require(out.chunks.back().starts.size() == 1);
            out.chunkText.push_back(std::move(text));
        }
        return out;
    }();
    return b;
}

// Bits written first-highest into bytes.
class BitWriter {
public:
    void put(std::uint64_t value, int count) // count at most 32
    {
        m_bits = (m_bits << count) | (value & ((std::uint64_t(1) << count) - 1));
        m_filled += count;
        while (m_filled >= 8) {
            m_out.push_back(char(m_bits >> (m_filled - 8)));
            m_filled -= 8;
        }
    }
    void copy(std::string_view in, std::uint64_t from, std::uint64_t to)
    {
        while (from < to) {
            const int n = int(std::min<std::uint64_t>(32, to - from));
            put(bitsAt(in, from, n), n);
            from += std::uint64_t(n);
        }
    }
    std::uint64_t bitSize() const { return std::uint64_t(m_out.size()) * 8 + std::uint64_t(m_filled); }
    QByteArray finish()
    {
        if (m_filled != 0)
            put(0, 8 - m_filled);
        return m_out;
    }
    static std::uint32_t bitsAt(std::string_view in, std::uint64_t at, int count)
    {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const std::size_t byte = std::size_t(at / 8) + i;
            w = (w << 8) | (byte < in.size() ? static_cast<unsigned char>(in[byte]) : 0u);
        }
        return std::uint32_t((w >> (40 - int(at % 8) - count)) & ((std::uint64_t(1) << count) - 1));
    }

private:
    QByteArray m_out;
    std::uint64_t m_bits = 0;
    int m_filled = 0;
};

std::uint32_t blockCRC(const Block &b) { return BZip2Blocks::blockCRC(view(*b.stream), b.from); }

std::uint32_t streamCRC(const std::vector<Block> &blocks)
{
    std::uint32_t combined = 0;
    for (const Block &b : blocks)
        combined = BZip2Blocks::combine(combined, blockCRC(b));
    return combined;
}

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    unsigned byte() { return at < size ? data[at++] : 0u; }
    unsigned number(int bytes)
    {
        unsigned n = 0;
        for (int i = 0; i < bytes; ++i)
            n = (n << 8) | byte();
        return n;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_filelist_parallel";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const Bulk &b = bulk();

    Reader in{data, size};
    const unsigned flags = in.byte();
    const unsigned where = in.byte();
    const unsigned steps = std::min(in.byte(), 8u);
    struct Step {
        unsigned kind, a, c;
    };
    std::vector<Step> plan;
    for (unsigned i = 0; i < steps; ++i) {
        const unsigned kind = in.byte() % 9;
        const unsigned a = in.number(2);
        plan.push_back({kind, a, in.number(3)});
    }
    const QByteArray fragmentText(reinterpret_cast<const char *>(data + in.at), qsizetype(size - std::min(size, in.at)));

    // The sound stream: head, chunks, the fragment's block after chunk `where` mod the count.
    const int comment = int(flags & 1);
    const int after = int(where % kChunks);
    std::vector<Block> blocks;
    const Packed &head = b.head[std::size_t(comment)];
    for (std::size_t k = 0; k < head.starts.size(); ++k)
        blocks.push_back({&head.bytes, head.starts[k], k + 1 < head.starts.size() ? head.starts[k + 1] : head.end});
    QByteArray text = b.headText[std::size_t(comment)];
    Packed fragment;
    for (int k = 0; k < kChunks; ++k) {
        const Packed &chunk = b.chunks[std::size_t(k)];
        blocks.push_back({&chunk.bytes, chunk.starts.front(), chunk.end});
        text += b.chunkText[std::size_t(k)];
        if (k == after && !fragmentText.isEmpty()) {
            fragment = pack(fragmentText);
            for (std::size_t j = 0; j < fragment.starts.size(); ++j)
                blocks.push_back({&fragment.bytes, fragment.starts[j],
                                  j + 1 < fragment.starts.size() ? fragment.starts[j + 1] : fragment.end});
            text += fragmentText;
        }
    }
    const std::uint32_t soundCRC = streamCRC(blocks);

    // Rearranged blocks, then the stream written out.
    for (const Step &s : plan) {
        if (blocks.empty())
            break;
        const std::size_t i = s.a % blocks.size();
        if (s.kind == 0)
            blocks.erase(blocks.begin() + std::ptrdiff_t(i));
        else if (s.kind == 1 && blocks.size() < 64)
            blocks.insert(blocks.begin() + std::ptrdiff_t(i), blocks[i]);
        else if (s.kind == 2)
            std::swap(blocks[i], blocks[s.c % blocks.size()]);
    }
    BitWriter bits;
    bits.put(0x425A6831, 32); // "BZh1"
    std::vector<std::uint64_t> starts;
    for (const Block &block : blocks) {
        starts.push_back(bits.bitSize());
        bits.copy(view(*block.stream), block.from, block.to);
    }
    const std::uint64_t end = bits.bitSize();
    bits.put(0x1772, 16);
    bits.put(0x45385090, 32);
    bits.put((flags & 8) ? streamCRC(blocks) : soundCRC, 32);
    QByteArray stream = bits.finish();

    // Damage at the bit and byte level.
    auto flip = [&](std::uint64_t bit) {
        if (bit / 8 < std::uint64_t(stream.size()))
            stream[qsizetype(bit / 8)] = char(stream[qsizetype(bit / 8)] ^ (0x80 >> (bit % 8)));
    };
    auto place = [&](unsigned c) { return qsizetype((std::uint64_t(c) * std::uint64_t(stream.size())) >> 24); };
    for (const Step &s : plan) {
        if (s.kind == 3 && !starts.empty())
            flip(starts[s.a % starts.size()] + s.c % 160);
        else if (s.kind == 4 && !stream.isEmpty())
            stream[place(s.c)] = char(stream[place(s.c)] ^ char(s.a | 1));
        else if (s.kind == 5)
            flip(end + s.c % 80);
        else if (s.kind == 6)
            stream.truncate(place(s.c));
        else if (s.kind == 7 && stream.size() < (8 << 20))
            stream += QByteArray(stream);
        else if (s.kind == 8)
            stream += stream.left(qsizetype(s.a % 64));
    }

    DCFileListLimits limits = DCFileListLimits::standard();
    switch ((flags >> 1) & 3) {
    case 1:
        limits.xmlBytes = text.size();
        break;
    case 2:
        limits.xmlBytes = text.size() - 1;
        break;
    case 3:
        limits.xmlBytes = std::max<qint64>(1, text.size() * qint64(where) / 256);
        break;
    default:
        break;
    }

    const auto read = DCFileListReader::decode(stream, limits);
    // Damage that took the stream's "BZh" away (a cut inside it, a byte changed there) leaves no
    // bzip2 stream: the reader takes it for a plain list, as any list without those bytes, and
    // there is no serial bzip2 road to hold it to.
    if (!stream.startsWith("BZh"))
        return 0;
    const auto serial = DCFileListReader::decompressBZip2(stream, limits.xmlBytes);
    if (!serial) {
        fuzzcheck::require(!read.ok() && read.error() == serial.error());
        return 0;
    }
    const auto plain = DCFileListReader::decode(serial.value(), limits);
    fuzzcheck::require(read.ok() == plain.ok());
    if (!plain.ok()) {
        fuzzcheck::require(read.error() == plain.error());
        return 0;
    }
    fuzzcheck::checkInvariants(read.value(), limits);
    fuzzcheck::requireSameList(read.value(), plain.value());
    return 0;
}
