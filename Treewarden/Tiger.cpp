#include "Treewarden/Tiger.h"

#include <array>
#include <bit>
#include <cstring>

namespace treewarden {

namespace {

static_assert(std::endian::native == std::endian::little, "Tiger words are read as little-endian");

using Word = std::uint64_t;
using Boxes = std::array<Word, 4 * 256>;

constexpr Word kStart[3] = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0xF096A5B4C3B2E187ull};

Word load(const std::uint8_t *p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

unsigned byteOf(Word w, unsigned i) { return unsigned(w >> (8 * i)) & 0xFF; }

// One round of every lane: `c` takes the message word, `a` and `b` take its bytes through the
// boxes. Lanes are independent, so their table lookups overlap.
template <std::size_t N>
[[gnu::always_inline]] inline void round(const Word *t, Word (&a)[N], Word (&b)[N], Word (&c)[N], const Word (&x)[N],
                                         Word mul)
{
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        c[l] ^= x[l];
        const Word v = c[l];
        a[l] -= t[byteOf(v, 0)] ^ t[256 + byteOf(v, 2)] ^ t[512 + byteOf(v, 4)] ^ t[768 + byteOf(v, 6)];
        b[l] += t[768 + byteOf(v, 1)] ^ t[512 + byteOf(v, 3)] ^ t[256 + byteOf(v, 5)] ^ t[byteOf(v, 7)];
        b[l] *= mul;
    }
}

template <std::size_t N>
[[gnu::always_inline]] inline void pass(const Word *t, Word (&a)[N], Word (&b)[N], Word (&c)[N],
                                        const Word (&x)[8][N], Word mul)
{
    round(t, a, b, c, x[0], mul);
    round(t, b, c, a, x[1], mul);
    round(t, c, a, b, x[2], mul);
    round(t, a, b, c, x[3], mul);
    round(t, b, c, a, x[4], mul);
    round(t, c, a, b, x[5], mul);
    round(t, a, b, c, x[6], mul);
    round(t, b, c, a, x[7], mul);
}

template <std::size_t N>
[[gnu::always_inline]] inline void schedule(Word (&x)[8][N])
{
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        x[0][l] -= x[7][l] ^ 0xA5A5A5A5A5A5A5A5ull;
        x[1][l] ^= x[0][l];
        x[2][l] += x[1][l];
        x[3][l] -= x[2][l] ^ ((~x[1][l]) << 19);
        x[4][l] ^= x[3][l];
        x[5][l] += x[4][l];
        x[6][l] -= x[5][l] ^ ((~x[4][l]) >> 23);
        x[7][l] ^= x[6][l];
        x[0][l] += x[7][l];
        x[1][l] -= x[0][l] ^ ((~x[7][l]) << 19);
        x[2][l] ^= x[1][l];
        x[3][l] += x[2][l];
        x[4][l] -= x[3][l] ^ ((~x[2][l]) >> 23);
        x[5][l] ^= x[4][l];
        x[6][l] += x[5][l];
        x[7][l] -= x[6][l] ^ 0x0123456789ABCDEFull;
    }
}

// One compression of each lane's 64-byte block `x` (words by position, then lane) into its
// state `s`.
template <std::size_t N>
[[gnu::always_inline]] inline void compress(const Word *t, Word (&s)[3][N], Word (&x)[8][N])
{
    Word a[N], b[N], c[N];
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        a[l] = s[0][l];
        b[l] = s[1][l];
        c[l] = s[2][l];
    }
    pass(t, a, b, c, x, 5);
    schedule(x);
    pass(t, c, a, b, x, 7);
    schedule(x);
    pass(t, b, c, a, x, 9);
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        s[0][l] ^= a[l];
        s[1][l] = b[l] - s[1][l];
        s[2][l] += c[l];
    }
}

void compressOne(const Word *t, Word (&state)[3], const std::uint8_t *block)
{
    Word s[3][1] = {{state[0]}, {state[1]}, {state[2]}};
    Word x[8][1];
    for (std::size_t j = 0; j < 8; ++j)
        x[j][0] = load(block + 8 * j);
    compress<1>(t, s, x);
    for (std::size_t i = 0; i < 3; ++i)
        state[i] = s[i][0];
}

// The boxes are made by the hash itself: each entry starts as its index in every byte, and five
// sweeps swap bytes within each box at places chosen by the state of compressing a fixed text
// again and again, with the boxes as they stand at that moment.
Boxes makeBoxes()
{
    Boxes boxes{};
    for (std::size_t i = 0; i < boxes.size(); ++i)
        boxes[i] = Word(i & 0xFF) * 0x0101010101010101ull;
    static const char seed[] = "Tiger - A Fast New Hash Function, by Ross Anderson and Eli Biham";
    static_assert(sizeof seed == 65);
    Word state[3] = {kStart[0], kStart[1], kStart[2]};
    std::size_t which = 2;
    for (int sweep = 0; sweep < 5; ++sweep) {
        for (std::size_t i = 0; i < 256; ++i) {
            for (std::size_t box = 0; box < 1024; box += 256) {
                if (++which == 3) {
                    which = 0;
                    compressOne(boxes.data(), state, reinterpret_cast<const std::uint8_t *>(seed));
                }
                for (unsigned col = 0; col < 8; ++col) {
                    Word &here = boxes[box + i];
                    Word &there = boxes[box + byteOf(state[which], col)];
                    const Word mask = Word(0xFF) << (8 * col);
                    const Word mine = here & mask;
                    here = (here & ~mask) | (there & mask);
                    there = (there & ~mask) | mine;
                }
            }
        }
    }
    return boxes;
}

const Word *boxes()
{
    static const Boxes made = makeBoxes();
    return made.data();
}

void store(Digest &out, const Word (&state)[3])
{
    std::memcpy(out.data(), state, out.size());
}

// Leaves hashed in step: three fill the waits best here; four take more registers than there
// are and spill.
constexpr std::size_t kLanes = 3;

template <std::size_t N>
void baseLeaves(const Word *t, const std::uint8_t *data, Digest *out)
{
    constexpr std::size_t leafBytes = 1024;
    Word s[3][N];
    Word x[8][N];
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t l = 0; l < N; ++l)
            s[i][l] = kStart[i];
    // The 0x00 prefix shifts the leaf by one byte: block k holds leaf bytes 64k-1 to 64k+62.
    for (std::size_t k = 0; k < leafBytes / 64; ++k) {
#pragma GCC unroll 8
        for (std::size_t l = 0; l < N; ++l) {
            const std::uint8_t *leaf = data + l * leafBytes;
            x[0][l] = k == 0 ? load(leaf) << 8 : load(leaf + 64 * k - 1);
            for (std::size_t j = 1; j < 8; ++j)
                x[j][l] = load(leaf + 64 * k + 8 * j - 1);
        }
        compress<N>(t, s, x);
    }
    // The last block: the leaf's last byte, the padding byte and the length in bits.
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        x[0][l] = Word(data[l * leafBytes + leafBytes - 1]) | Word(0x01) << 8;
        for (std::size_t j = 1; j < 7; ++j)
            x[j][l] = 0;
        x[7][l] = Word(leafBytes + 1) * 8;
    }
    compress<N>(t, s, x);
#pragma GCC unroll 8
    for (std::size_t l = 0; l < N; ++l) {
        const Word state[3] = {s[0][l], s[1][l], s[2][l]};
        store(out[l], state);
    }
}

}

Digest tiger(std::uint8_t prefix, const std::uint8_t *data, std::size_t length)
{
    const Word *t = boxes();
    Word state[3] = {kStart[0], kStart[1], kStart[2]};
    std::uint8_t block[64];
    block[0] = prefix;
    std::size_t fill = 1;
    std::size_t left = length;
    while (left > 0) {
        const std::size_t take = left < 64 - fill ? left : 64 - fill;
        std::memcpy(block + fill, data, take);
        data += take;
        left -= take;
        fill += take;
        if (fill == 64) {
            compressOne(t, state, block);
            fill = 0;
        }
    }
    block[fill++] = 0x01;
    if (fill > 56) {
        std::memset(block + fill, 0, 64 - fill);
        compressOne(t, state, block);
        fill = 0;
    }
    std::memset(block + fill, 0, 56 - fill);
    const Word bits = Word(length + 1) * 8;
    std::memcpy(block + 56, &bits, sizeof bits);
    compressOne(t, state, block);
    Digest out;
    store(out, state);
    return out;
}

void tigerBaseLeaves(const std::uint8_t *data, std::size_t count, Digest *out)
{
    const Word *t = boxes();
    for (; count >= kLanes; count -= kLanes, data += kLanes * 1024, out += kLanes)
        baseLeaves<kLanes>(t, data, out);
    for (; count > 0; --count, data += 1024, ++out)
        baseLeaves<1>(t, data, out);
}

}
