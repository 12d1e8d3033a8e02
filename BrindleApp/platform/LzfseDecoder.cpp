/*
 * Decompresses an LZFSE stream held in memory into a byte array no larger than the caller's limit.
 * decode() walks the blocks, picks a decoder by the four-byte mark at the start of each, and stops
 * at the end mark, the limit or the first damage, returning the bytes made so far in each case.
 * All blocks write to one Sink, so a match may reach back into the output of earlier blocks. For
 * an LZFSE block the header is read and the tables are built first, then the literals are decoded,
 * and last the matches that weave them into the output.
 */
#include "BrindleApp/platform/LzfseDecoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using Status = LzfseDecoder::Status;

// The first character lands in the lowest byte, so a tag equals le32() of the same four bytes in
// the stream: 'bvx$' becomes 0x24787662.
constexpr std::uint32_t tag(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

constexpr std::uint32_t endMark = tag('b', 'v', 'x', '$');
constexpr std::uint32_t storedBlock = tag('b', 'v', 'x', '-');
constexpr std::uint32_t lzvnBlock = tag('b', 'v', 'x', 'n');
constexpr std::uint32_t plainTablesBlock = tag('b', 'v', 'x', '1');
constexpr std::uint32_t packedTablesBlock = tag('b', 'v', 'x', '2');

// Symbol counts and state counts of the four entropy-coded streams of an LZFSE block.
constexpr int lSymbols = 20, mSymbols = 20, dSymbols = 64, literalSymbols = 256;
// The state counts must be powers of two, because spreadStates() derives its bit widths from their
// leading zeros.
constexpr int lStates = 64, mStates = 64, dStates = 256, literalStates = 1024;
// 20 + 20 + 64 + 256 = 360 entries, kept in one array in this order; decodeLzfse() finds each
// table by adding up the counts before it.
constexpr int frequencyCount = lSymbols + mSymbols + dSymbols + literalSymbols;
// Far above what an encoder puts in one block; only there to refuse absurd headers early.
constexpr std::uint32_t blockCountLimit = 1u << 20;

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t *p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const std::uint8_t *p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

std::uint64_t bitField(std::uint64_t v, int offset, int bits) { return (v >> offset) & ((1ull << bits) - 1); }

// The growing output: never larger than the limit, and never allocated ahead of real bytes by
// more than a doubling.
class Sink {
public:
    // The limit must not be negative, or put() and copy() would work with a negative length;
    // decode() clamps it to zero.
    explicit Sink(qsizetype limit) : m_limit(limit) {}

    qsizetype size() const { return m_size; }
    bool full() const { return m_size >= m_limit; }

    // Appends what fits below the limit; false when the limit cut the bytes short or was reached.
    bool put(const std::uint8_t *p, qsizetype n)
    {
        // With a limit of 10 and 8 bytes held, 5 more bytes add 2 and give false; 2 more also give
        // false, because the limit is then reached although nothing was cut.
        const qsizetype take = std::min(n, m_limit - m_size);
        grow(take);
        std::memcpy(m_buffer.data() + m_size, p, size_t(take));
        m_size += take;
        return take == n && !full();
    }

    // Copies `n` bytes from `distance` back; the ranges may overlap, which repeats a pattern.
    // The caller has checked 1 <= distance <= size().
    bool copy(qsizetype distance, qsizetype n)
    {
        const qsizetype take = std::min(n, m_limit - m_size);
        grow(take);
        char *d = m_buffer.data();
        // Must go byte by byte and upwards: with distance 1 each step reads the byte just written,
        // so the last byte is repeated n times. A block copy would not repeat it.
        for (qsizetype i = 0; i < take; ++i)
            d[m_size + i] = d[m_size - distance + i];
        m_size += take;
        return take == n && !full();
    }

    QByteArray take()
    {
        // Drops the spare room that grow() added. The buffer is moved out, so the sink must not be
        // used afterwards.
        m_buffer.truncate(m_size);
        return std::move(m_buffer);
    }

private:
    void grow(qsizetype n)
    {
        if (m_size + n <= m_buffer.size())
            return;
        // Doubling keeps reallocations rare over many small appends: holding 4000 of 4096 bytes,
        // 200 more grow the buffer to 8192. Cutting to the limit still leaves enough room, as
        // callers pass an `n` already trimmed to it.
        qsizetype capacity = std::max<qsizetype>({m_buffer.size() * 2, m_size + n, 4096});
        m_buffer.resize(std::min(capacity, m_limit));
    }

    QByteArray m_buffer;
    qsizetype m_size = 0;
    qsizetype m_limit;
};

// How one block ended: done with it, output limit reached, or damaged.
enum class Step { done, full, bad };

// ---------------------------------------------------------------- LZVN

enum class Op : std::uint8_t { smallDistance, mediumDistance, largeDistance, previousDistance, smallLiteral,
                               largeLiteral, smallMatch, largeMatch, end, nop, undefined };

// The order of the tests matters: 0xA7, 0xE7 and 0xF6 would also match the low-bit tests further
// down, and 0x06, 0x0E and 0x16 would count as undefined there.
constexpr Op opOf(std::uint8_t c)
{
    if (c == 0x06)
        return Op::end;
    if (c == 0x0E || c == 0x16)
        return Op::nop;
    if (c >= 0xF0)
        return c == 0xF0 ? Op::largeMatch : Op::smallMatch;
    if (c >= 0xE0)
        return c == 0xE0 ? Op::largeLiteral : Op::smallLiteral;
    if (c >= 0xA0 && c <= 0xBF)
        return Op::mediumDistance;
    if ((c >= 0x70 && c <= 0x7F) || (c >= 0xD0 && c <= 0xDF))
        return Op::undefined;
    if ((c & 7) == 7)
        return Op::largeDistance;
    if ((c & 7) == 6)
        // A previous-distance match without literals is not part of the format below 0x40.
        return c < 0x40 ? Op::undefined : Op::previousDistance;
    return Op::smallDistance;
}

// Runs opcodes up to the end opcode, writing an opcode's literals before its match. A payload that
// runs out without an end opcode is damaged, and so is one whose output is not exactly `raw` bytes
// long.
Step decodeLzvn(const std::uint8_t *src, qsizetype n, std::uint32_t raw, Sink &out)
{
    const qsizetype target = out.size() + qsizetype(raw);
    qsizetype i = 0;
    // Kept from one opcode to the next, because match-only and previous-distance opcodes reuse it.
    // Zero means that this block has set no distance yet, which the check before the copy refuses.
    qsizetype distance = 0;
    for (;;) {
        if (i >= n)
            return Step::bad;
        const std::uint8_t c = src[i];
        qsizetype literals = 0, match = 0, width = 1;
        switch (opOf(c)) {
        case Op::end:
            if (n - i < 8)
                return Step::bad;
            return out.size() == target ? Step::done : Step::bad;
        case Op::nop: ++i; continue;
        case Op::undefined: return Step::bad;
        case Op::smallLiteral: literals = c & 0x0F; break;
        case Op::largeLiteral:
            width = 2;
            if (n - i < 2)
                return Step::bad;
            // The small form covers 1 to 15, so the large one starts at 16 and reaches 16 + 255 =
            // 271; matches below work the same way.
            literals = src[i + 1] + 16;
            break;
        case Op::smallMatch: match = c & 0x0F; break;
        case Op::largeMatch:
            width = 2;
            if (n - i < 2)
                return Step::bad;
            match = src[i + 1] + 16;
            break;
        case Op::smallDistance:
            width = 2;
            if (n - i < 2)
                return Step::bad;
            // For example, 0x51 followed by 0x20 gives 1 literal, a match of 2 + 3 = 5 and
            // distance 256 + 32 = 288.
            literals = c >> 6;
            match = ((c >> 3) & 7) + 3;
            distance = qsizetype(c & 7) << 8 | src[i + 1];
            break;
        case Op::mediumDistance: {
            width = 3;
            if (n - i < 3)
                return Step::bad;
            // The two low bits extend the match length, the other 14 are the distance: 0xAA 0x05
            // 0x01 gives rest = 0x0105, so 1 literal, a match of (8 | 1) + 3 = 12 and distance 65.
            const std::uint16_t rest = le16(src + i + 1);
            literals = (c >> 3) & 3;
            match = ((c & 7) << 2 | (rest & 3)) + 3;
            distance = rest >> 2;
            break;
        }
        case Op::largeDistance:
            width = 3;
            if (n - i < 3)
                return Step::bad;
            literals = c >> 6;
            match = ((c >> 3) & 7) + 3;
            distance = le16(src + i + 1);
            break;
        case Op::previousDistance:
            literals = c >> 6;
            match = ((c >> 3) & 7) + 3;
            break;
        }
        i += width;
        if (literals > 0) {
            if (n - i < literals || target - out.size() < literals)
                return Step::bad;
            if (!out.put(src + i, literals))
                return Step::full;
            i += literals;
        }
        if (match > 0) {
            // Checked after the literals are written, because the match may start inside them.
            if (distance <= 0 || distance > out.size() || target - out.size() < match)
                return Step::bad;
            if (!out.copy(distance, match))
                return Step::full;
        }
    }
}

// ---------------------------------------------------------------- LZFSE

struct BlockHeader {
    std::uint32_t raw = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayload = 0;
    std::uint32_t lmdPayload = 0;
    // Unused bits at the end of the literal payload, as a number from -7 to 0. A plain header can
    // hold any 32-bit value here; BackwardBits::start() refuses those out of range.
    int literalBits = 0;
    std::array<std::uint16_t, 4> literalState{};
    int lmdBits = 0;
    std::uint16_t lState = 0, mState = 0, dState = 0;
    std::array<std::uint16_t, frequencyCount> frequencies{};
};

// The packed frequency tables: a prefix code read from the low bits up. Two-bit codes give 0
// and 1, three-bit codes 2 and 3, five-bit codes 4 to 7, eight-bit codes 8 to 23 and fourteen-
// bit codes 24 to 1047.
bool unpackFrequencies(const std::uint8_t *p, const std::uint8_t *end, BlockHeader &h)
{
    if (p == end)
        return true; // no tables at all: every frequency is zero
    std::uint32_t accum = 0;
    int accumBits = 0;
    for (auto &f : h.frequencies) {
        // Refills to at least 25 bits while bytes remain, enough for the longest code of 14. Near
        // the end fewer may be left.
        while (p < end && accumBits + 8 <= 32) {
            accum |= std::uint32_t(*p++) << accumBits;
            accumBits += 8;
        }
        int bits = 0;
        std::uint32_t value = 0;
        switch (accum & 3) {
        case 0: bits = 2; value = 0; break;
        case 2: bits = 2; value = 1; break;
        default:
            if ((accum & 7) == 1) {
                bits = 3, value = 2;
            } else if ((accum & 7) == 5) {
                bits = 3, value = 3;
            } else if ((accum & 15) == 3) {
                // The mark of this code is the three bits 011, and bit 3 already belongs to the
                // value, so this branch and the next compute alike: 00011 gives 4, 01011 gives 5.
                bits = 5, value = 4 + ((accum >> 3) & 3);
            } else if ((accum & 15) == 11) {
                bits = 5, value = 4 + ((accum >> 3) & 3);
            } else if ((accum & 15) == 7) {
                bits = 8, value = 8 + ((accum >> 4) & 15);
            } else {
                bits = 14, value = 24 + ((accum >> 4) & 1023);
            }
        }
        // Missing bits read as zeros, so a code cut off by the end can look like a whole one; only
        // the count tells.
        if (bits > accumBits)
            return false;
        f = std::uint16_t(value);
        accum >>= bits;
        accumBits -= bits;
    }
    // The tables end exactly at the header's end, with less than a byte of padding left.
    return accumBits < 8 && p == end;
}

bool readPackedHeader(const std::uint8_t *p, qsizetype available, BlockHeader &h, qsizetype &headerSize)
{
    if (available < 32)
        return false;
    h.raw = le32(p + 4);
    const std::uint64_t v0 = le64(p + 8), v1 = le64(p + 16), v2 = le64(p + 24);
    h.literals = std::uint32_t(bitField(v0, 0, 20));
    h.literalPayload = std::uint32_t(bitField(v0, 20, 20));
    h.matches = std::uint32_t(bitField(v0, 40, 20));
    h.literalBits = int(bitField(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i)
        h.literalState[size_t(i)] = std::uint16_t(bitField(v1, i * 10, 10));
    h.lmdPayload = std::uint32_t(bitField(v1, 40, 20));
    h.lmdBits = int(bitField(v1, 60, 3)) - 7;
    headerSize = qsizetype(bitField(v2, 0, 32));
    h.lState = std::uint16_t(bitField(v2, 32, 10));
    h.mState = std::uint16_t(bitField(v2, 42, 10));
    h.dState = std::uint16_t(bitField(v2, 52, 10));
    // The size comes from the stream, so it is tested before it becomes a pointer: below 32 it
    // would end inside the fixed fields, above `available` past the input.
    if (headerSize < 32 || headerSize > available)
        return false;
    return unpackFrequencies(p + 32, p + headerSize, h);
}

bool readPlainHeader(const std::uint8_t *p, qsizetype available, BlockHeader &h, qsizetype &headerSize)
{
    // 50 bytes of fixed fields and 360 two-byte frequencies: 770 bytes.
    headerSize = 50 + 2 * frequencyCount;
    if (available < headerSize)
        return false;
    h.raw = le32(p + 4);
    h.literals = le32(p + 12);
    h.matches = le32(p + 16);
    h.literalPayload = le32(p + 20);
    h.lmdPayload = le32(p + 24);
    h.literalBits = std::int32_t(le32(p + 28));
    for (int i = 0; i < 4; ++i)
        h.literalState[size_t(i)] = le16(p + 32 + 2 * i);
    h.lmdBits = std::int32_t(le32(p + 40));
    h.lState = le16(p + 44);
    h.mState = le16(p + 46);
    h.dState = le16(p + 48);
    for (int i = 0; i < frequencyCount; ++i)
        h.frequencies[size_t(i)] = le16(p + 50 + 2 * i);
    return true;
}

// A bit stream read backwards from the end of its bytes, each byte from its high bit down. The
// last byte may hold up to seven unused high bits, which must be zero.
class BackwardBits {
public:
    bool start(const std::uint8_t *begin, const std::uint8_t *end, int unused)
    {
        m_begin = begin;
        m_pos = end;
        if (unused < -7 || unused > 0)
            return false;
        // A stream that needs no bits (one symbol owns every state) may have no bytes at all.
        const qsizetype first = std::min<qsizetype>(end - begin, 7);
        for (qsizetype i = 0; i < first; ++i)
            m_accum = m_accum << 8 | *--m_pos;
        // With 7 bytes and unused = -3 there are 53 bits, and anything left above them means the
        // padding was not zero. No bytes with a negative `unused` gives a negative count, refused
        // before the shift.
        m_bits = int(first * 8) + unused;
        return m_bits >= 0 && (m_accum >> m_bits) == 0;
    }

    // The next `n` bits (n <= 32); `failed()` tells when the stream ran out.
    std::uint32_t pull(int n)
    {
        // Must return before the shift below: with 64 bits held it would be a shift by 64, which
        // is undefined.
        if (n == 0)
            return 0;
        while (m_bits <= 56 && m_pos > m_begin) {
            m_accum = m_accum << 8 | *--m_pos;
            m_bits += 8;
        }
        if (m_bits < n) {
            m_failed = true;
            return 0;
        }
        m_bits -= n;
        const std::uint64_t value = m_accum >> m_bits;
        // Clears the bits just handed out. Zero bits left is a case of its own, again to avoid a
        // shift by 64.
        m_accum &= m_bits == 0 ? 0 : (~0ull >> (64 - m_bits));
        return std::uint32_t(value);
    }

    bool failed() const { return m_failed; }

private:
    const std::uint8_t *m_begin = nullptr;
    const std::uint8_t *m_pos = nullptr;
    std::uint64_t m_accum = 0;
    int m_bits = 0;
    bool m_failed = false;
};

// Entropy decoding tables. Each symbol owns as many consecutive states as its frequency; a state
// names the symbol and how to reach the next state from a few more bits.
struct LiteralEntry {
    std::uint8_t bits = 0;
    std::uint8_t symbol = 0;
    std::int32_t delta = 0;
};
struct ValueEntry {
    // State bits and value bits together, so that decodeValue() takes both in one pull; at most 8
    // + 15 = 23, for distances.
    std::uint8_t totalBits = 0;
    std::uint8_t valueBits = 0;
    std::int32_t delta = 0;
    std::int32_t base = 0;
};

// Calls fill(state, bits, delta, symbol) for every state; false when the frequencies overflow.
template <typename Fill>
bool spreadStates(int states, const std::uint16_t *freq, int symbols, Fill fill)
{
    const int leading = std::countl_zero(std::uint32_t(states));
    int sum = 0, state = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0)
            continue;
        sum += f;
        // Tested before the widths are computed: f is then at most `states`, so k cannot be
        // negative. A sum below `states` passes; the entries left over stay zero, so they take no
        // bits and lead to state 0.
        if (sum > states)
            return false;
        const int k = std::countl_zero(std::uint32_t(f)) - leading;
        // With 64 states and f = 5, k is 4 and wide is 3: the first three states read 4 bits and
        // lead to 16-31, 32-47 and 48-63, the last two read 3 bits and lead to 0-7 and 8-15.
        // Whatever the bits are, the next state is thus inside the table.
        const int wide = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++state) {
            if (j < wide)
                fill(state, k, ((f + j) << k) - states, s);
            else
                fill(state, k - 1, (j - wide) << (k - 1), s);
        }
    }
    return true;
}

struct ValueCode {
    std::array<std::uint8_t, 64> extraBits{};
    std::array<std::int32_t, 64> base{};
};

// Each symbol's values start where those of the symbol before end. For literal run lengths,
// symbols 0 to 15 stand for themselves, and 16 to 19 with 2, 3, 5 and 8 extra bits start at 16,
// 20, 28 and 60, so the longest run is 60 + 255 = 315. Distances ignore `tail`.
ValueCode makeCode(std::initializer_list<int> tail, int symbols, bool distance)
{
    ValueCode code;
    for (int s = 0; s < symbols; ++s)
        code.extraBits[size_t(s)] = std::uint8_t(distance ? s / 4 : 0);
    if (!distance) {
        int s = 16;
        for (int b : tail)
            code.extraBits[size_t(s++)] = std::uint8_t(b);
    }
    for (int s = 1; s < symbols; ++s)
        code.base[size_t(s)] = code.base[size_t(s - 1)] + (1 << code.extraBits[size_t(s - 1)]);
    return code;
}

const ValueCode &lengthCode()
{
    static const ValueCode code = makeCode({2, 3, 5, 8}, lSymbols, false);
    return code;
}
const ValueCode &matchCode()
{
    static const ValueCode code = makeCode({3, 5, 8, 11}, mSymbols, false);
    return code;
}
const ValueCode &distanceCode()
{
    // The last symbol starts at 229372 and has 15 extra bits, so the farthest distance is 262139.
    static const ValueCode code = makeCode({}, dSymbols, true);
    return code;
}

bool buildValueTable(int states, const std::uint16_t *freq, int symbols, const ValueCode &code,
                     std::vector<ValueEntry> &table)
{
    table.assign(size_t(states), ValueEntry{});
    return spreadStates(states, freq, symbols, [&](int state, int k, int delta, int s) {
        auto &e = table[size_t(state)];
        e.valueBits = code.extraBits[size_t(s)];
        e.totalBits = std::uint8_t(k + e.valueBits);
        e.delta = delta;
        e.base = code.base[size_t(s)];
    });
}

// The upper bits lead to the next state, the lower ones are added to the base: run length symbol
// 17 with low bits 101 gives 20 + 5 = 25. `state` must already be inside the table.
std::int32_t decodeValue(std::uint16_t &state, const std::vector<ValueEntry> &table, BackwardBits &bits)
{
    const ValueEntry &e = table[state];
    const std::uint32_t both = bits.pull(e.totalBits);
    state = std::uint16_t(e.delta + std::int32_t(both >> e.valueBits));
    return e.base + std::int32_t(both & ((1u << e.valueBits) - 1));
}

Step decodeLzfse(const BlockHeader &h, const std::uint8_t *payload, Sink &out)
{
    if (h.literals > blockCountLimit || h.matches > blockCountLimit)
        return Step::bad;
    // The first states come from the header and index the tables directly, so they need this
    // check; later ones stay in range through spreadStates().
    for (auto s : h.literalState)
        if (s >= literalStates)
            return Step::bad;
    if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates)
        return Step::bad;

    const std::uint16_t *freq = h.frequencies.data();
    std::vector<ValueEntry> lTable, mTable, dTable;
    if (!buildValueTable(lStates, freq, lSymbols, lengthCode(), lTable) ||
        !buildValueTable(mStates, freq + lSymbols, mSymbols, matchCode(), mTable) ||
        !buildValueTable(dStates, freq + lSymbols + mSymbols, dSymbols, distanceCode(), dTable))
        return Step::bad;
    std::vector<LiteralEntry> literalTable(literalStates);
    if (!spreadStates(literalStates, freq + lSymbols + mSymbols + dSymbols, literalSymbols,
                      [&](int state, int k, int delta, int s) {
                          literalTable[size_t(state)] = {std::uint8_t(k), std::uint8_t(s), delta};
                      }))
        return Step::bad;

    // Literals come four at a time from four interleaved states.
    std::vector<std::uint8_t> literals((size_t(h.literals) + 3) / 4 * 4);
    if (h.literals > 0) {
        BackwardBits bits;
        if (!bits.start(payload, payload + h.literalPayload, h.literalBits))
            return Step::bad;
        auto states = h.literalState;
        for (size_t i = 0; i < literals.size(); i += 4) {
            for (size_t j = 0; j < 4; ++j) {
                const LiteralEntry &e = literalTable[states[j]];
                // The four states draw from one stream, so their order is fixed. `e` still refers
                // to the entry of the old state, whose symbol is the one stored.
                states[j] = std::uint16_t(e.delta + std::int32_t(bits.pull(e.bits)));
                literals[i + j] = e.symbol;
            }
        }
        // One test after the loop is enough: once the bits run out, pull() gives zeros, which
        // still lead to states inside the table.
        if (bits.failed())
            return Step::bad;
    }

    const qsizetype start = out.size();
    const qsizetype target = start + qsizetype(h.raw);
    const std::uint8_t *lmd = payload + h.literalPayload;
    if (h.matches > 0) {
        BackwardBits bits;
        if (!bits.start(lmd, lmd + h.lmdPayload, h.lmdBits))
            return Step::bad;
        std::uint16_t l = h.lState, m = h.mState, d = h.dState;
        qsizetype used = 0, distance = 0;
        for (std::uint32_t i = 0; i < h.matches; ++i) {
            // The three values share one stream and must be read in this order: run length, match
            // length, distance.
            const qsizetype literalRun = decodeValue(l, lTable, bits);
            const qsizetype match = decodeValue(m, mTable, bits);
            const qsizetype nextDistance = decodeValue(d, dTable, bits);
            if (bits.failed())
                return Step::bad;
            // A zero distance repeats the one before.
            if (nextDistance != 0)
                distance = nextDistance;
            if (literalRun > qsizetype(h.literals) - used || literalRun + match > target - out.size())
                return Step::bad;
            if (literalRun > 0 && !out.put(literals.data() + used, literalRun))
                return Step::full;
            used += literalRun;
            if (match > 0) {
                // A first match with distance code zero has nothing to repeat and is refused here.
                // A match of length zero only carries literals and needs no distance.
                if (distance <= 0 || distance > out.size())
                    return Step::bad;
                if (!out.copy(distance, match))
                    return Step::full;
            }
        }
    }
    // Without matches nothing is written, so such a block must claim zero bytes.
    return out.size() == target ? Step::done : Step::bad;
}

} // namespace

LzfseDecoder::Output LzfseDecoder::decode(QByteArrayView stream, qsizetype limit)
{
    Sink out(std::max<qsizetype>(limit, 0));
    const auto *p = reinterpret_cast<const std::uint8_t *>(stream.data());
    const qsizetype n = stream.size();
    qsizetype pos = 0;
    const auto finish = [&](Status status) { return Output{out.take(), status}; };

    for (;;) {
        // True only in the first pass with a limit of zero; later a reached limit has already
        // ended the call through put() or copy().
        if (out.full())
            return finish(Status::full);
        // Running out of input before an end mark is damage, so an empty stream is invalid too.
        if (n - pos < 4)
            return finish(Status::invalid);
        const std::uint8_t *block = p + pos;
        const qsizetype left = n - pos;
        Step step = Step::bad;
        switch (le32(block)) {
        case endMark: return finish(Status::finished);
        case storedBlock: {
            if (left < 8)
                return finish(Status::invalid);
            const qsizetype raw = le32(block + 4);
            if (left - 8 < raw)
                return finish(Status::invalid);
            // Output exactly as long as the limit also ends as full, without a look at the end
            // mark behind it; to see `finished`, the limit must be larger than the output.
            if (!out.put(block + 8, raw))
                return finish(Status::full);
            pos += 8 + raw;
            continue;
        }
        case lzvnBlock: {
            if (left < 12)
                return finish(Status::invalid);
            const std::uint32_t raw = le32(block + 4);
            const qsizetype payload = le32(block + 8);
            if (left - 12 < payload)
                return finish(Status::invalid);
            step = decodeLzvn(block + 12, payload, raw, out);
            // Moves on by the declared payload size, wherever the end opcode stood in it.
            pos += 12 + payload;
            break;
        }
        case plainTablesBlock:
        case packedTablesBlock: {
            BlockHeader header;
            qsizetype headerSize = 0;
            const bool read = le32(block) == packedTablesBlock ? readPackedHeader(block, left, header, headerSize)
                                                                 : readPlainHeader(block, left, header, headerSize);
            if (!read)
                return finish(Status::invalid);
            // Widened before adding, as the sum of two 32-bit sizes could wrap and pass the test
            // below.
            const qsizetype body = qsizetype(header.literalPayload) + qsizetype(header.lmdPayload);
            if (left - headerSize < body)
                return finish(Status::invalid);
            step = decodeLzfse(header, block + headerSize, out);
            pos += headerSize + body;
            break;
        }
        default: return finish(Status::invalid);
        }
        if (step == Step::full)
            return finish(Status::full);
        if (step == Step::bad)
            return finish(Status::invalid);
    }
}
