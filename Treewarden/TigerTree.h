#pragma once
// Tiger tree hashing (THEX): 1,024-byte base leaves hashed as Tiger(0x00 | data), inner nodes
// as Tiger(0x01 | left | right), an odd last node carried up a level unchanged.
#include "Treewarden/Base32.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace treewarden {

constexpr std::uint64_t kBaseLeafBytes = 1024;

// The tree's two kinds of node hash.
class TigerHasher {
public:
    Digest leaf(const std::uint8_t *data, std::size_t length);
    // `count` whole base leaves laid end to end, hashed several at a time.
    void baseLeaves(const std::uint8_t *data, std::size_t count, Digest *out);
    Digest node(const Digest &left, const Digest &right);
};

// Combines the nodes of one level, pushed left to right, into their root.
class TreeFolder {
public:
    explicit TreeFolder(TigerHasher &hasher) : m_hasher(hasher) {}
    void push(const Digest &node);
    bool empty() const { return m_count == 0; }
    // The root of everything pushed so far; needs at least one node.
    Digest root() const;
    void clear() { m_count = 0; }

private:
    struct Entry {
        Digest digest;
        unsigned level;
    };
    TigerHasher &m_hasher;
    Entry m_stack[66];
    std::size_t m_count = 0;
};

// Streaming tree of one byte sequence. When a block size (a power of two, at least 1,024) is
// given, every block's subtree root, the leaf at that level, is reported in order.
class TigerTreeBuilder {
public:
    using BlockCallback = std::function<void(const Digest &)>;

    explicit TigerTreeBuilder(TigerHasher &hasher, std::uint64_t blockSize = kBaseLeafBytes,
                              BlockCallback onBlock = {});
    void update(const std::uint8_t *data, std::size_t length);
    // Ends the sequence and returns its root; an empty sequence has the root of one empty leaf.
    Digest finish();
    std::uint64_t bytes() const { return m_bytes; }

private:
    void addBaseLeaf(const Digest &leaf);

    TigerHasher &m_hasher;
    std::uint64_t m_basesPerBlock;
    BlockCallback m_onBlock;
    TreeFolder m_block;
    TreeFolder m_top;
    std::uint64_t m_basesInBlock = 0;
    std::uint64_t m_bytes = 0;
    std::uint8_t m_pending[kBaseLeafBytes];
    std::size_t m_pendingLength = 0;
};

// The root of a level of nodes given in order (the leaves of a tree at some block size).
Digest rootOfLevel(TigerHasher &hasher, const Digest *nodes, std::size_t count);

}
