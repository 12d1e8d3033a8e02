#pragma once
// One block of raw memory, aligned to 2 MiB and marked for transparent huge pages. Large
// lists are filled front to back once; with 4 KiB pages the page faults alone cost as much as
// parsing. Memory is committed only as it is touched, like any fresh allocation.
#include <cstddef>

class HugePageBlock {
public:
    HugePageBlock() = default;
    explicit HugePageBlock(std::size_t bytes);
    ~HugePageBlock();
    HugePageBlock(HugePageBlock &&other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    HugePageBlock &operator=(HugePageBlock &&other) noexcept;
    HugePageBlock(const HugePageBlock &) = delete;
    HugePageBlock &operator=(const HugePageBlock &) = delete;

    void *data() const { return m_data; }
    char *bytes() const { return static_cast<char *>(m_data); }
    std::size_t size() const { return m_size; }

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
};
