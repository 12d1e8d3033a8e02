#pragma once
// The blocks of one bzip2 stream, for decoding them side by side: a stream is a header, a row
// of blocks that each start with a bit-aligned 48-bit marker and carry their own CRC, and an
// end marker with the stream's CRC. A block cut out and framed as a stream of its own decodes
// with the ordinary decoder, which checks the block's CRC as always.
//
// Markers are searched for in compressed data, where the same 48 bits can occur by chance (or
// by design of a hostile file): a "block" cut at such a place fails its own decoding or CRC.
// The caller treats every such failure as "decode this stream the ordinary way instead".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class BZip2Blocks {
public:
    struct Layout {
        char level = '9';                 // the header's block-size digit
        std::vector<std::uint64_t> starts; // bit offsets of block markers, ascending; the first is 32
        std::uint64_t end = 0;             // bit offset of the end-of-stream marker
        std::uint32_t streamCRC = 0;
    };

    // The layout of `input` when it is exactly one stream whose first block starts right after the
    // header and whose end marker (with its CRC and padding) ends the input; nothing otherwise.
    // The search runs on up to `threads` threads.
    static std::optional<Layout> scan(std::string_view input, unsigned threads);

    // The CRC stored in the block whose marker starts at bit `start`.
    static std::uint32_t blockCRC(std::string_view input, std::uint64_t start);

    // A complete one-block stream of the bits [from, to) of `input`, ending with an end marker
    // whose CRC is the block's own (the CRC of a stream of one block).
    static std::string standalone(std::string_view input, char level, std::uint64_t from, std::uint64_t to);

    // The stream CRC of blocks with these CRCs, in order.
    static std::uint32_t combine(std::uint32_t combined, std::uint32_t block)
    {
        return ((combined << 1) | (combined >> 31)) ^ block;
    }

    enum class Outcome { complete, failed, stopped };
    // Decodes a stream made by `standalone`, handing out its bytes in pieces of at most
    // `piece` bytes written into buffers that `room` gives (it returns a buffer of that size to
    // fill, or nothing to stop); `filled` is told how much of each went in.
    static Outcome decode(const std::string &stream, std::size_t piece,
                          const std::function<char *()> &room, const std::function<bool(std::size_t)> &filled);
};
