/*
 * Looks addresses up by binary search in the current ranges, with the list, the switch and the
 * refusal counter under one mutex. The search needs ranges that are sorted and disjoint, as
 * IPFilterList::merged leaves them; replace takes them as given and does not check.
 */
#include "BrindleApp/peers/IPFilterRules.h"

IPFilterRules &IPFilterRules::shared()
{
    static IPFilterRules rules;
    return rules;
}

bool IPFilterRules::blocks(QStringView address) const
{
    // Parsing needs no shared state, so it stays outside the lock.
    const auto n = IPFilterList::number(address);
    if (!n)
        return false;
    const std::lock_guard guard(m_lock);
    if (!m_enabled)
        return false;
    // The indexes are signed because high becomes -1 for an empty list or an address below the
    // first range, which ends the loop.
    qsizetype low = 0;
    qsizetype high = qsizetype(m_ranges.size()) - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const IPRange &r = m_ranges[std::size_t(middle)];
        if (*n < r.lower)
            high = middle - 1;
        else if (*n > r.upper)
            low = middle + 1;
        else
            return true;
    }
    return false;
}

void IPFilterRules::replace(std::vector<IPRange> ranges, bool enabled)
{
    const std::lock_guard guard(m_lock);
    m_ranges = std::move(ranges);
    m_enabled = enabled;
}

void IPFilterRules::setEnabled(bool enabled)
{
    const std::lock_guard guard(m_lock);
    m_enabled = enabled;
}

void IPFilterRules::clear()
{
    const std::lock_guard guard(m_lock);
    // The refusal count is left alone and goes on across lists.
    m_ranges.clear();
    m_enabled = false;
}

void IPFilterRules::noteRefusal()
{
    const std::lock_guard guard(m_lock);
    ++m_refusals;
}

qint64 IPFilterRules::refusals() const
{
    const std::lock_guard guard(m_lock);
    return m_refusals;
}

bool IPFilterRules::enabled() const
{
    const std::lock_guard guard(m_lock);
    return m_enabled;
}

std::size_t IPFilterRules::rangeCount() const
{
    const std::lock_guard guard(m_lock);
    return m_ranges.size();
}
