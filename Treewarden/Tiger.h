#pragma once
// The Tiger hash (three passes, 0x01 padding, the form tree hashes use), done here rather than
// through librhash because a tree's base leaves are independent: hashing several of them in
// step keeps the processor busy through each round's table lookups, where one message at a time
// waits on them. The results are librhash's, byte for byte; the tests hold them to it.
#include "Treewarden/Base32.h"

#include <cstddef>
#include <cstdint>

namespace treewarden {

// Tiger of `prefix` followed by `length` bytes of `data`.
Digest tiger(std::uint8_t prefix, const std::uint8_t *data, std::size_t length);

// Tiger(0x00 | leaf) of `count` whole 1,024-byte leaves laid end to end from `data`, into
// `out[0..count)`.
void tigerBaseLeaves(const std::uint8_t *data, std::size_t count, Digest *out);

}
