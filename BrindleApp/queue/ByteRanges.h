#pragma once
// The byte positions of a file known to be present: sorted, disjoint, half-open ranges in which
// overlapping and touching ranges are always one. No limit in memory; the JSON form decodes at
// most 4096 pairs.
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <utility>
#include <vector>

class ByteRanges {
public:
    struct Range {
        qint64 lower = 0;
        qint64 upper = 0;
        friend bool operator==(const Range &, const Range &) = default;
    };

    static constexpr qsizetype decodeLimit = 4096;

    ByteRanges() = default;
    // Normalises ranges given in any order; negative and empty ones are dropped.
    explicit ByteRanges(const std::vector<Range> &ranges);

    void insert(Range range);
    // The parts of 0 to `size` not covered, ascending.
    std::vector<Range> gaps(qint64 size) const;
    ByteRanges clamped(qint64 size) const;

    const std::vector<Range> &ranges() const { return m_ranges; }
    bool isEmpty() const { return m_ranges.empty(); }

    QJsonArray toJson() const;
    // Accepts only what toJson writes; fails with "Too many ranges" or "Invalid range".
    static Result<ByteRanges, QString> fromJson(const QJsonValue &value);

    friend bool operator==(const ByteRanges &, const ByteRanges &) = default;

private:
    std::vector<Range> m_ranges;
};
