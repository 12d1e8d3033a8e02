#pragma once
// A growable array kept in fixed pages. Growing never moves what is already stored, so a
// multi-million element list never needs the old and the new copy at once (as a doubling
// vector does), and its peak memory stays close to what it holds. Pages come from
// HugePageBlock, so filling them costs one page fault per 2 MiB instead of one per 4 KiB.
#include "QueueCore/HugePageBlock.h"
#include "QueueCore/PageReserve.h"

#include <cstddef>
#include <type_traits>
#include <vector>

template <typename T, unsigned PageBits = 16>
class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>, "pages hold raw bytes");

public:
    static constexpr std::size_t pageSize = std::size_t(1) << PageBits;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T &operator[](std::size_t i) { return page(i >> PageBits)[i & (pageSize - 1)]; }
    const T &operator[](std::size_t i) const { return page(i >> PageBits)[i & (pageSize - 1)]; }
    T &back() { return (*this)[m_size - 1]; }

    // New pages come from `reserve` (when its blocks are one page) until it is set to null.
    void drawFrom(PageReserve *reserve)
    {
        m_reserve = reserve && reserve->blockBytes() == pageSize * sizeof(T) ? reserve : nullptr;
    }
    void push_back(const T &value)
    {
        if ((m_size >> PageBits) == m_pages.size())
            m_pages.push_back(m_reserve ? m_reserve->take() : HugePageBlock(pageSize * sizeof(T)));
        (*this)[m_size] = value;
        ++m_size;
    }

private:
    T *page(std::size_t p) const { return static_cast<T *>(m_pages[p].data()); }

    std::vector<HugePageBlock> m_pages;
    std::size_t m_size = 0;
    PageReserve *m_reserve = nullptr;
};
