#include "QueueCore/HugePageBlock.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
}

HugePageBlock::HugePageBlock(std::size_t bytes) : m_size(bytes)
{
    if (bytes == 0)
        return;
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : alignof(std::max_align_t);
    if (::posix_memalign(&m_data, alignment, bytes) != 0)
        throw std::bad_alloc();
    if (bytes >= kHugePage)
        ::madvise(m_data, bytes - bytes % kHugePage, MADV_HUGEPAGE); // advice only; failure is harmless
}

HugePageBlock::~HugePageBlock() { std::free(m_data); }

HugePageBlock &HugePageBlock::operator=(HugePageBlock &&other) noexcept
{
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}
