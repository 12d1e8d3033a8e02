#pragma once
// The mirror's target -> row index. A target is its folder plus its file name, so the index
// keys rows by (folder index, name bytes) and stores nothing but row numbers and hash tags: the
// bytes stay in the entries and folder definitions. Open addressing, linear probing.
#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <vector>

class QueueTargetIndex {
public:
    using Row = std::uint32_t;

    void clear();
    // Room for `count` rows without growing.
    void reserve(qint64 count);
    qint64 size() const { return m_size; }

    // `matches(row)` tells whether the row holds the wanted target.
    template <typename Match>
    std::optional<Row> find(std::size_t hash, Match matches) const
    {
        if (m_slots.empty())
            return std::nullopt;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
            const Slot &s = m_slots[i];
            if (s.row == empty)
                return std::nullopt;
            if (s.row != removed && s.tag == tag && matches(s.row))
                return s.row;
        }
    }
    // The target must not be in the index yet.
    void insert(std::size_t hash, Row row);
    template <typename Match>
    bool erase(std::size_t hash, Match matches)
    {
        if (m_slots.empty())
            return false;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (s.row == empty)
                return false;
            if (s.row != removed && s.tag == tag && matches(s.row)) {
                s.row = removed;
                --m_size;
                ++m_removed;
                return true;
            }
        }
    }

private:
    // The 32-bit tag is both the probe start and the quick check, so a table can grow
    // without the entries' bytes.
    struct Slot {
        Row row;
        std::uint32_t tag;
    };
    static constexpr Row empty = 0xFFFFFFFFu;
    static constexpr Row removed = 0xFFFFFFFEu;
    static std::uint32_t tagOf(std::size_t hash) { return std::uint32_t(hash >> 32) ^ std::uint32_t(hash); }
    void rehash(std::size_t slotCount);

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    qint64 m_size = 0;
    qint64 m_removed = 0;
};
