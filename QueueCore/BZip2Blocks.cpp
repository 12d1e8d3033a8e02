/*
 * Cuts one bzip2 stream at its block markers so that its blocks can be decompressed independently.
 * scan tests each bit offset for the 48-bit markers and returns a layout; a caller passes
 * neighbouring offsets from it to standalone, which shifts those bits to byte boundaries behind a
 * fresh header, and decode runs the result through libbz2 piece by piece. No state outlives a
 * call: everything travels in the layout and the strings. A start found by scan is only a
 * candidate until decode returns complete for its block.
 */
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/BZip2Memory.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <thread>

namespace {
constexpr std::uint64_t kBlockMarker = 0x314159265359ULL;
constexpr std::uint64_t kEndMarker = 0x177245385090ULL;
constexpr std::uint64_t kMarkerMask = (1ULL << 48) - 1;

// The eight bytes from `at` as one big-endian number, zeros past the end.
std::uint64_t window(std::string_view input, std::size_t at)
{
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i)
        w = (w << 8) | (at + i < input.size() ? static_cast<unsigned char>(input[at + i]) : 0u);
    return w;
}

// `count` (at most 32) bits from bit `at`, the first one highest.
std::uint32_t bitsAt(std::string_view input, std::uint64_t at, int count)
{
    // The 64-bit window covers the worst case, offset 7 plus 32 bits. For at = 35 and count = 32
    // it loads from byte 4 and shifts right by 64 - 3 - 32 = 29.
    const std::uint64_t w = window(input, std::size_t(at / 8));
    return std::uint32_t((w >> (64 - int(at % 8) - count)) & ((1ULL << count) - 1));
}

// Writes bits, the first one highest, into whole bytes.
class BitWriter {
public:
    explicit BitWriter(std::string &out) : m_out(out) {}
    void put(std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<unsigned char>((m_byte << 1) | ((value >> i) & 1));
            if (++m_filled == 8) {
                m_out.push_back(static_cast<char>(m_byte));
                m_byte = 0;
                m_filled = 0;
            }
        }
    }
    // Only while whole bytes have been written.
    void copy(std::string_view input, std::uint64_t from, std::uint64_t to)
    {
        const std::uint64_t whole = (to - from) / 8;
        const int shift = int(from % 8);
        const std::size_t first = std::size_t(from / 8);
        const std::size_t at = m_out.size();
        // These bytes go straight into m_out, past m_byte; bits still pending there would come out
        // after them instead of before.
        m_out.resize(at + std::size_t(whole));
        auto *dst = reinterpret_cast<unsigned char *>(m_out.data() + at);
        const auto *src = reinterpret_cast<const unsigned char *>(input.data()) + first;
        if (shift == 0) {
            std::copy(src, src + whole, dst);
        } else {
            // With shift 3, src[i] gives its low five bits and src[i + 1] its top three. For the
            // last byte, src[i + 1] still holds bits before `to`, so the read stays inside the
            // input if `to` does.
            for (std::uint64_t i = 0; i < whole; ++i)
                dst[i] = static_cast<unsigned char>((src[i] << shift) | (src[i + 1] >> (8 - shift)));
        }
        // The one to seven leftover bits stay pending in m_byte, so the next put continues right
        // after them.
        const int rest = int((to - from) % 8);
        if (rest != 0)
            put(bitsAt(input, from + whole * 8, rest), rest);
    }
    void finish()
    {
        if (m_filled != 0)
            put(0, 8 - m_filled);
    }

private:
    std::string &m_out;
    // Pending bits sit at the low end; between calls there are 0 to 7 of them, counted by
    // m_filled.
    unsigned char m_byte = 0;
    int m_filled = 0;
};
}

std::optional<BZip2Blocks::Layout> BZip2Blocks::scan(std::string_view input, unsigned threads)
{
    // 14 bytes are the smallest stream: 4 of header, 6 of end marker and 4 of CRC. The check also
    // keeps bytes - 4 below from wrapping.
    if (input.size() < 14 || input.substr(0, 3) != "BZh" || input[3] < '1' || input[3] > '9')
        return std::nullopt;
    Layout layout;
    layout.level = input[3];

    // Each thread looks at its own range of byte positions, every bit offset of each.
    const std::size_t bytes = input.size();
    // 2.5 MiB of input allows at most 2 + 1 = 3 threads. At least one part remains even for
    // threads = 0, because part 0 runs on the calling thread.
    threads = std::max(1u, std::min(threads, unsigned(bytes / (1 << 20)) + 1));
    // Each search appends only to the vectors at its own index, so the threads need no lock.
    std::vector<std::vector<std::uint64_t>> starts(threads), ends(threads);
    auto search = [&](unsigned part) {
        const std::size_t from = 4 + (bytes - 4) * part / threads;
        // A marker that straddles two ranges belongs to the part where it starts, since the window
        // reads on past `to`.
        const std::size_t to = 4 + (bytes - 4) * (part + 1) / threads;
        std::uint64_t w = window(input, from);
        for (std::size_t i = from; i < to; ++i) {
            if (i != from)
                w = (w << 8) | (i + 7 < bytes ? static_cast<unsigned char>(input[i + 7]) : 0u);
            for (int s = 0; s < 8; ++s) {
                // w holds bytes i to i + 7, so 48 bits starting s bits into byte i end 16 - s bits
                // above the bottom. Even s = 7 fits, with a shift of 9.
                const std::uint64_t v = (w >> (16 - s)) & kMarkerMask;
                if (v == kBlockMarker)
                    starts[part].push_back(std::uint64_t(i) * 8 + std::uint64_t(s));
                else if (v == kEndMarker)
                    ends[part].push_back(std::uint64_t(i) * 8 + std::uint64_t(s));
            }
        }
    };
    std::vector<std::thread> running;
    try {
        for (unsigned part = 1; part < threads; ++part)
            running.emplace_back(search, part);
    } catch (const std::system_error &) {
        // Destroying a joinable std::thread terminates the program, and the started ones still use
        // the locals of this function.
        for (auto &t : running)
            t.join();
        return std::nullopt;
    }
    search(0);
    for (auto &t : running)
        t.join();

    // Parts cover ascending ranges, so appending them in order keeps the starts sorted.
    for (const auto &part : starts)
        layout.starts.insert(layout.starts.end(), part.begin(), part.end());
    // The size test rounds up to whole bytes: a marker at bit 1003 needs (1003 + 87) / 8 = 136
    // bytes. If several candidates pass, the last one is kept.
    std::optional<std::uint64_t> end;
    for (const auto &part : ends)
        for (const std::uint64_t at : part)
            // The real end marker is followed by its CRC and padding up to the last byte.
            if ((at + 48 + 32 + 7) / 8 == bytes)
                end = at;
    if (!end || layout.starts.empty() || layout.starts.front() != 32)
        return std::nullopt;
    layout.end = *end;
    // A start less than 80 bits before the end marker has no room for its own marker and CRC. This
    // can remove even the start at bit 32, hence the second check for an empty list.
    std::erase_if(layout.starts, [&](std::uint64_t at) { return at + 48 + 32 > layout.end; });
    if (layout.starts.empty())
        return std::nullopt;
    layout.streamCRC = bitsAt(input, layout.end + 48, 32);
    return layout;
}

std::uint32_t BZip2Blocks::blockCRC(std::string_view input, std::uint64_t start) { return bitsAt(input, start + 48, 32); }

std::string BZip2Blocks::standalone(std::string_view input, char level, std::uint64_t from, std::uint64_t to)
{
    std::string out;
    out.reserve(std::size_t((to - from) / 8) + 20);
    out.append("BZh");
    out.push_back(level);
    BitWriter bits(out);
    // The block goes first, while the writer has nothing pending; the end marker and CRC then
    // continue at whatever bit the block ends on.
    bits.copy(input, from, to);
    bits.put(kEndMarker, 48);
    bits.put(blockCRC(input, from), 32);
    bits.finish();
    return out;
}

BZip2Blocks::Outcome BZip2Blocks::decode(const std::string &stream, std::size_t piece,
                                         const std::function<char *()> &room,
                                         const std::function<bool(std::size_t)> &filled)
{
    // libbz2 counts its buffers in unsigned int, so larger sizes would be truncated by the casts
    // below.
    if (stream.size() > std::size_t(UINT_MAX) || piece > std::size_t(UINT_MAX))
        return Outcome::failed;
    bz_stream s{};
    BZip2Memory::use(s);
    const int init = BZ2_bzDecompressInit(&s, 0, 0);
    if (init == BZ_MEM_ERROR)
        throw std::bad_alloc();
    if (init != BZ_OK)
        return Outcome::failed;
    // From here on each exit, including an exception thrown by room or filled, releases the
    // decoder.
    struct End {
        bz_stream *s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&s};
    s.next_in = const_cast<char *>(stream.data());
    s.avail_in = unsigned(stream.size());
    for (;;) {
        char *buffer = room();
        if (!buffer)
            return Outcome::stopped;
        s.next_out = buffer;
        s.avail_out = unsigned(piece);
        int rc = BZ_OK;
        // Fill the whole piece unless the stream ends first.
        while (rc == BZ_OK && s.avail_out != 0) {
            const unsigned before = s.avail_in;
            const unsigned outBefore = s.avail_out;
            rc = BZ2_bzDecompress(&s);
            if (rc == BZ_OK && s.avail_in == before && s.avail_out == outBefore)
                return Outcome::failed; // cut short: no progress possible
        }
        // libbz2 allocates its block buffers during decompression, after reading the header, so
        // memory can run out here as well as at init.
        if (rc == BZ_MEM_ERROR)
            throw std::bad_alloc();
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            return Outcome::failed;
        // Runs before the end test so that the last, possibly shorter, piece is delivered too.
        if (!filled(piece - s.avail_out))
            return Outcome::stopped;
        // Bytes left after the end marker mean the input was not exactly one stream.
        if (rc == BZ_STREAM_END)
            return s.avail_in == 0 ? Outcome::complete : Outcome::failed;
    }
}
