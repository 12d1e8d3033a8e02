#include "QueueCore/HugePageBlock.h"
#include "QueueCore/AddressSanitizer.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#ifdef KX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {
#ifdef KX_ADDRESS_SANITIZER
// Under AddressSanitizer a large block is mapped on its own, between two inaccessible pages, with
// the rest of its last page poisoned: overflows either way and use after release still stop the
// program. The sanitizer's allocator would instead write the shadow of the whole mapping at every
// allocation and release, hundreds of page faults a block, which is most of what a fuzzer spends
// on a small file list. Small blocks stay with the allocator and its full checks.
constexpr std::size_t kMappedFrom = 64 * 1024;

std::size_t pageBytes() { return std::size_t(::sysconf(_SC_PAGESIZE)); }
std::size_t mappedBytes(std::size_t bytes) { return (bytes + pageBytes() - 1) / pageBytes() * pageBytes(); }

void *allocate(std::size_t bytes)
{
    if (bytes < kMappedFrom) {
        void *p = std::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    const std::size_t page = pageBytes(), inside = mappedBytes(bytes);
    void *map = ::mmap(nullptr, inside + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw std::bad_alloc();
    char *data = static_cast<char *>(map) + page;
    if (::mprotect(data, inside, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(map, inside + 2 * page);
        throw std::bad_alloc();
    }
    ASAN_POISON_MEMORY_REGION(data + bytes, inside - bytes);
    return data;
}

void release(void *data, std::size_t bytes)
{
    if (!data)
        return;
    if (bytes < kMappedFrom) {
        std::free(data);
        return;
    }
    const std::size_t page = pageBytes(), inside = mappedBytes(bytes);
    // The shadow outlives the mapping: a later mapping at this address must not find it poisoned.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char *>(data) + bytes, inside - bytes);
    ::munmap(static_cast<char *>(data) - page, inside + 2 * page);
}
#else
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

void *allocate(std::size_t bytes)
{
    void *data = nullptr;
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : alignof(std::max_align_t);
    if (::posix_memalign(&data, alignment, bytes) != 0)
        throw std::bad_alloc();
    if (bytes >= kHugePage)
        ::madvise(data, bytes - bytes % kHugePage, MADV_HUGEPAGE); // advice only; failure is harmless
    return data;
}

void release(void *data, std::size_t) { std::free(data); }
#endif
} // namespace

HugePageBlock::HugePageBlock(std::size_t bytes) : m_size(bytes)
{
    if (bytes != 0)
        m_data = allocate(bytes);
}

HugePageBlock::~HugePageBlock() { release(m_data, m_size); }

HugePageBlock &HugePageBlock::operator=(HugePageBlock &&other) noexcept
{
    if (this != &other) {
        release(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}
