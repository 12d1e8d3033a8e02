/*
 * Maintains the open-addressing table behind find and erase. Slot counts are powers of two, so
 * m_mask can replace a modulo.
 */
#include "QueueCore/QueueTargetIndex.h"

#include <algorithm>
#include <bit>

void QueueTargetIndex::clear()
{
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_mask = 0;
    m_size = 0;
    m_removed = 0;
}

// For 100 rows, 200 rounds up to 256 slots.
void QueueTargetIndex::reserve(qint64 count)
{
    // At most half full, so probes stay short.
    const std::size_t wanted = std::bit_ceil(std::size_t(std::max<qint64>(count, 4)) * 2);
    if (wanted > m_slots.size())
        rehash(wanted);
}

void QueueTargetIndex::rehash(std::size_t slotCount)
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(slotCount, Slot{empty, 0});
    m_mask = slotCount - 1;
    m_removed = 0;
    // Drops the removed markers, and needs only the stored tags to place rows again.
    for (const Slot &s : old)
        if (s.row != empty && s.row != removed) {
            std::size_t i = s.tag & m_mask;
            while (m_slots[i].row != empty)
                i = (i + 1) & m_mask;
            m_slots[i] = s;
        }
}

void QueueTargetIndex::insert(std::size_t hash, Row row)
{
    // Removed slots count too, because probes stop only at an empty one. The ninth row in 16 slots
    // moves the table to 64.
    if (std::size_t(m_size + m_removed + 1) * 2 > m_slots.size())
        rehash(std::bit_ceil(std::size_t(std::max<qint64>(m_size + 1, 4)) * 4));
    const std::uint32_t tag = tagOf(hash);
    std::size_t i = tag & m_mask;
    while (m_slots[i].row != empty && m_slots[i].row != removed)
        i = (i + 1) & m_mask;
    if (m_slots[i].row == removed)
        --m_removed;
    m_slots[i] = Slot{row, tag};
    ++m_size;
}
