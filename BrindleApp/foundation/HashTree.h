#pragma once
// A file's Tiger tree as the application carries it: root, size, block size and the leaves
// (one per block, in file order, each as 39 Base32 characters).
#include "BrindleApp/foundation/TigerTreeRoot.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

class HashTree {
public:
    // A half-open range [lower, upper) of byte offsets or of block indexes.
    struct Range {
        qint64 lower = 0;
        qint64 upper = 0;
        bool isEmpty() const { return upper <= lower; }
        qint64 count() const { return isEmpty() ? 0 : upper - lower; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    static constexpr qint64 kMaximumLeaves = 8192;
    static constexpr qint64 kLeafBytes = 24;

    TigerTreeRoot root = TigerTreeRoot::placeholder();
    qint64 size = 0;
    qint64 blockSize = 1024;
    QStringList leaves;

    // The leaves decoded and joined; a leaf that does not decode adds nothing, so the length
    // is 24 × leaves exactly when every leaf is canonical.
    QByteArray data() const;
    // Raw leaf bytes (the TTHL form) to leaf texts: 1 to 8,192 whole leaves, else none.
    static std::optional<QStringList> leavesFromTTHL(const QByteArray &bytes);
    // The blocks lying wholly inside a byte range; the last, short block counts as inside a
    // range that reaches the end of the file.
    Range blocks(Range bytes) const;
    // The bytes of a block range of this tree.
    Range range(Range blockRange) const;

    friend bool operator==(const HashTree &, const HashTree &) = default;
};
