/*
 * Computes a Tiger tree root from a byte stream without keeping its leaves. Bytes become
 * 1,024-byte base leaves, a block's leaves fold in `m_block`, and each block root goes to the
 * callback and then into `m_top`, whose root is the result. Call `update` as often as needed, then
 * `finish` once: `m_top` is not cleared, so a builder serves one sequence.
 */
#include "Treewarden/TigerTree.h"

#include "Treewarden/Tiger.h"

#include <algorithm>
#include <cstring>

namespace treewarden {

Digest TigerHasher::leaf(const std::uint8_t *data, std::size_t length) { return tiger(0x00, data, length); }

void TigerHasher::baseLeaves(const std::uint8_t *data, std::size_t count, Digest *out)
{
    tigerBaseLeaves(data, count, out);
}

Digest TigerHasher::node(const Digest &left, const Digest &right)
{
    std::uint8_t pair[2 * sizeof(Digest)];
    std::memcpy(pair, left.data(), left.size());
    std::memcpy(pair + left.size(), right.data(), right.size());
    return tiger(0x01, pair, sizeof pair);
}

void TreeFolder::push(const Digest &node)
{
    // Levels count from the nodes pushed, whatever their height in the full tree. Four pushes
    // leave levels 0, then 1, then 1 0, then 2.
    m_stack[m_count++] = Entry{node, 0};
    // Two neighbours on one level make their parent; levels on the stack strictly fall from
    // bottom to top, so it never holds more than 64 entries for 2^64 nodes.
    while (m_count >= 2 && m_stack[m_count - 1].level == m_stack[m_count - 2].level) {
        Entry &left = m_stack[m_count - 2];
        left.digest = m_hasher.node(left.digest, m_stack[m_count - 1].digest);
        ++left.level;
        --m_count;
    }
}

Digest TreeFolder::root() const
{
    // What is left are the roots of ever smaller complete subtrees: the right-hand ones are the
    // nodes carried up unchanged, so they join from the right.
    Digest acc = m_stack[m_count - 1].digest;
    // Seven nodes leave levels 2, 1, 0: the seventh joins the pair before it, and that result
    // joins the first four.
    for (std::size_t i = m_count - 1; i-- > 0;)
        acc = m_hasher.node(m_stack[i].digest, acc);
    return acc;
}

TigerTreeBuilder::TigerTreeBuilder(TigerHasher &hasher, std::uint64_t blockSize, BlockCallback onBlock)
    : m_hasher(hasher)
    , m_basesPerBlock(blockSize / kBaseLeafBytes)
    , m_onBlock(std::move(onBlock))
    , m_block(hasher)
    , m_top(hasher)
{
    // A block size under 1,024 divides to zero, a count `m_basesInBlock` would never equal after
    // its increment.
    if (m_basesPerBlock == 0)
        m_basesPerBlock = 1;
}

void TigerTreeBuilder::addBaseLeaf(const Digest &leaf)
{
    // The leaf is already the block root. `m_basesInBlock` stays 0 here, so `finish` does not
    // report it again.
    if (m_basesPerBlock == 1) {
        if (m_onBlock)
            m_onBlock(leaf);
        m_top.push(leaf);
        return;
    }
    m_block.push(leaf);
    if (++m_basesInBlock == m_basesPerBlock) {
        const Digest block = m_block.root();
        m_block.clear();
        m_basesInBlock = 0;
        if (m_onBlock)
            m_onBlock(block);
        m_top.push(block);
    }
}

void TigerTreeBuilder::update(const std::uint8_t *data, std::size_t length)
{
    m_bytes += length;
    if (length == 0)
        return;
    // Complete the held leaf first: with 1,000 bytes pending and 100 arriving, 24 fill it and 76
    // become the new remainder.
    if (m_pendingLength > 0) {
        const std::size_t take = std::min(length, std::size_t(kBaseLeafBytes) - m_pendingLength);
        std::memcpy(m_pending + m_pendingLength, data, take);
        m_pendingLength += take;
        data += take;
        length -= take;
        if (m_pendingLength < kBaseLeafBytes)
            return;
        addBaseLeaf(m_hasher.leaf(m_pending, kBaseLeafBytes));
        m_pendingLength = 0;
    }
    // A multiple of the three lanes in `tigerBaseLeaves`, so a full batch leaves no leaf to be
    // hashed alone.
    constexpr std::size_t batch = 48;
    Digest leaves[batch];
    while (length >= kBaseLeafBytes) {
        const std::size_t count = std::min(batch, std::size_t(length / kBaseLeafBytes));
        m_hasher.baseLeaves(data, count, leaves);
        for (std::size_t i = 0; i < count; ++i)
            addBaseLeaf(leaves[i]);
        data += count * kBaseLeafBytes;
        length -= count * kBaseLeafBytes;
    }
    if (length > 0)
        std::memcpy(m_pending, data, length);
    m_pendingLength = length;
}

Digest TigerTreeBuilder::finish()
{
    // Input ending exactly on a leaf boundary adds no leaf here; only a sequence of no bytes gets
    // an empty one.
    if (m_pendingLength > 0 || m_bytes == 0)
        addBaseLeaf(m_hasher.leaf(m_pending, m_pendingLength));
    m_pendingLength = 0;
    // A short last block is reported too, with the root of the leaves it has.
    if (m_basesInBlock > 0) {
        const Digest block = m_block.root();
        m_block.clear();
        m_basesInBlock = 0;
        if (m_onBlock)
            m_onBlock(block);
        m_top.push(block);
    }
    return m_top.root();
}

Digest rootOfLevel(TigerHasher &hasher, const Digest *nodes, std::size_t count)
{
    TreeFolder folder(hasher);
    for (std::size_t i = 0; i < count; ++i)
        folder.push(nodes[i]);
    return folder.root();
}

}
