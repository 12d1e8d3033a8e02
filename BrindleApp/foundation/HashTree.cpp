/*
 * Converts leaves between text and raw bytes, and byte ranges to whole-block ranges and back.
 */
#include "BrindleApp/foundation/HashTree.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <algorithm>

QByteArray HashTree::data() const
{
    QByteArray out;
    out.reserve(leaves.size() * kLeafBytes);
    for (const QString &leaf : leaves)
        if (const auto bytes = TigerBase32::decode(leaf))
            out.append(*bytes);
    return out;
}

std::optional<QStringList> HashTree::leavesFromTTHL(const QByteArray &bytes)
{
    // Past this check, each 24-byte slice taken below is full.
    if (bytes.isEmpty() || bytes.size() > kMaximumLeaves * kLeafBytes || bytes.size() % kLeafBytes != 0)
        return std::nullopt;
    QStringList out;
    out.reserve(bytes.size() / kLeafBytes);
    for (qsizetype i = 0; i < bytes.size(); i += kLeafBytes)
        out.append(*TigerBase32::encode(bytes.mid(i, kLeafBytes)));
    return out;
}

HashTree::Range HashTree::blocks(Range bytes) const
{
    // The start rounds up and the end down: with 1024-byte blocks, bytes [1, 3000) of a longer
    // file give blocks [1, 2).
    const qint64 first = bytes.lower / blockSize + (bytes.lower % blockSize != 0 ? 1 : 0);
    const qint64 end = bytes.upper >= size ? qint64(leaves.size()) : bytes.upper / blockSize;
    // Bytes [100, 200) give first 1 and end 0, clamped here to an empty range.
    return Range{first, std::max(first, end)};
}

HashTree::Range HashTree::range(Range blockRange) const
{
    if (blockRange.isEmpty())
        return Range{0, 0};
    // With size 2500, block 2 ends at 2500, not 3072.
    return Range{blockRange.lower * blockSize, std::min(blockRange.upper * blockSize, size)};
}
