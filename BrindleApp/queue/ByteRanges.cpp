#include "BrindleApp/queue/ByteRanges.h"

#include <QJsonValue>

#include <algorithm>
#include <optional>

ByteRanges::ByteRanges(const std::vector<Range> &ranges)
{
    for (const Range &r : ranges)
        insert(r);
}

void ByteRanges::insert(Range range)
{
    if (range.lower < 0 || range.lower >= range.upper)
        return;
    // A range that ends exactly at the new lower bound, or starts exactly at its upper bound,
    // joins it: touching ranges are one.
    auto first = std::find_if(m_ranges.begin(), m_ranges.end(), [&](const Range &r) { return r.upper >= range.lower; });
    auto last = std::find_if(first, m_ranges.end(), [&](const Range &r) { return r.lower > range.upper; });
    if (first != last) {
        range.lower = std::min(range.lower, first->lower);
        range.upper = std::max(range.upper, std::prev(last)->upper);
    }
    const auto at = m_ranges.erase(first, last);
    m_ranges.insert(at, range);
}

std::vector<ByteRanges::Range> ByteRanges::gaps(qint64 size) const
{
    std::vector<Range> result;
    qint64 cursor = 0;
    for (const Range &r : m_ranges) {
        if (r.lower >= size)
            continue;
        if (cursor < r.lower)
            result.push_back({cursor, r.lower});
        cursor = std::max(cursor, r.upper);
    }
    if (cursor < size)
        result.push_back({cursor, size});
    return result;
}

ByteRanges ByteRanges::clamped(qint64 size) const
{
    ByteRanges result;
    for (const Range &r : m_ranges)
        result.insert({r.lower, std::min(r.upper, size)});
    return result;
}

QJsonArray ByteRanges::toJson() const
{
    QJsonArray array;
    for (const Range &r : m_ranges)
        array.append(QJsonArray{r.lower, r.upper});
    return array;
}

namespace {

// A JSON number that is exactly a signed 64-bit integer: toInteger falls back to its default
// for fractions and values out of range, so two different defaults tell those apart.
std::optional<qint64> integer(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const qint64 a = v.toInteger(0);
    if (a != v.toInteger(1))
        return std::nullopt;
    return a;
}

} // namespace

Result<ByteRanges, QString> ByteRanges::fromJson(const QJsonValue &value)
{
    using R = Result<ByteRanges, QString>;
    if (!value.isArray())
        return R::failure(QStringLiteral("Expected an array of ranges"));
    const QJsonArray outer = value.toArray();
    for (const QJsonValue &element : outer) {
        if (!element.isArray())
            return R::failure(QStringLiteral("Expected an array of ranges"));
        for (const QJsonValue &n : element.toArray())
            if (!integer(n))
                return R::failure(QStringLiteral("Expected a signed 64-bit integer"));
    }
    if (outer.size() > decodeLimit)
        return R::failure(QStringLiteral("Too many ranges"));
    std::vector<Range> accepted;
    accepted.reserve(size_t(outer.size()));
    qint64 previousUpper = -1;
    for (const QJsonValue &element : outer) {
        const QJsonArray pair = element.toArray();
        if (pair.size() != 2)
            return R::failure(QStringLiteral("Invalid range"));
        const qint64 lower = *integer(pair.at(0));
        const qint64 upper = *integer(pair.at(1));
        if (lower < 0 || lower <= previousUpper || upper <= lower)
            return R::failure(QStringLiteral("Invalid range"));
        previousUpper = upper;
        accepted.push_back({lower, upper});
    }
    return ByteRanges(accepted);
}
