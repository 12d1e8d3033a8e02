#pragma once
// A growable array kept in fixed pages. Growing never moves what is already stored, so a
// multi-million element list never needs the old and the new copy at once (as a doubling
// vector does), and its peak memory stays close to what it holds.
#include <cstddef>
#include <memory>
#include <vector>

template <typename T, unsigned PageBits = 16>
class PagedArray {
public:
    static constexpr std::size_t pageSize = std::size_t(1) << PageBits;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T &operator[](std::size_t i) { return m_pages[i >> PageBits][i & (pageSize - 1)]; }
    const T &operator[](std::size_t i) const { return m_pages[i >> PageBits][i & (pageSize - 1)]; }
    T &back() { return (*this)[m_size - 1]; }

    void push_back(const T &value)
    {
        if ((m_size >> PageBits) == m_pages.size())
            m_pages.push_back(std::make_unique_for_overwrite<T[]>(pageSize));
        (*this)[m_size] = value;
        ++m_size;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_pages;
    std::size_t m_size = 0;
};
