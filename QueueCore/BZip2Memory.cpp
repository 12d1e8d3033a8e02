#include "QueueCore/BZip2Memory.h"
#include "QueueCore/AddressSanitizer.h"

#ifdef KX_ADDRESS_SANITIZER
#include <array>
#include <cstddef>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
#ifdef KX_ADDRESS_SANITIZER
// libbz2 is not built with the sanitizer, so it never checks its own buffers, and the sanitizer's
// allocator only costs time here: for every buffer of 64 KiB or more it maps fresh pages, writes
// their shadow at allocation and at release, and hands the shadow back to the system when it
// unmaps them. With a decoder's megabytes taken and given back for every list (and for every
// block of a list decoded block by block), that was two thirds of what the fuzzers spent on file
// lists. Large buffers are mapped here instead, and the last few released on a thread are kept
// for the next stream of the same level on that thread.
constexpr std::size_t kMappedFrom = 64 * 1024;
// None of this is the code under test: the fuzzers' coverage leaves it out, so which buffers were
// kept does not steer what they try next.
#if defined(__clang__)
#define KX_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define KX_NOT_COVERED
#endif
// Before each buffer: its size and whether it is mapped (16 bytes, so the buffer stays aligned).
struct alignas(16) Header {
    std::size_t bytes;
    bool mapped;
};

KX_NOT_COVERED std::size_t mappedBytes(std::size_t bytes)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + sizeof(Header) + page - 1) / page * page;
}

class Kept {
public:
    KX_NOT_COVERED ~Kept()
    {
        for (Header *h : m_buffers)
            if (h)
                ::munmap(h, mappedBytes(h->bytes));
    }
    // A kept buffer of exactly this size, or none.
    KX_NOT_COVERED Header *take(std::size_t bytes)
    {
        for (Header *&h : m_buffers)
            if (h && h->bytes == bytes) {
                Header *found = h;
                h = nullptr;
                return found;
            }
        return nullptr;
    }
    KX_NOT_COVERED void keep(Header *h)
    {
        Header *&slot = m_buffers[m_next];
        if (slot)
            ::munmap(slot, mappedBytes(slot->bytes));
        slot = h;
        m_next = (m_next + 1) % m_buffers.size();
    }

private:
    // A compressing stream holds three large buffers and a decoding one one or two.
    std::array<Header *, 6> m_buffers{};
    std::size_t m_next = 0;
};
thread_local Kept kept;

KX_NOT_COVERED void *allocate(void *, int items, int size)
{
    if (items < 0 || size < 0)
        return nullptr;
    const std::size_t bytes = std::size_t(items) * std::size_t(size);
    Header *h = nullptr;
    if (bytes < kMappedFrom) {
        h = static_cast<Header *>(std::malloc(sizeof(Header) + bytes));
        if (!h)
            return nullptr;
        h->mapped = false;
    } else if (!(h = kept.take(bytes))) {
        void *map = ::mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return nullptr;
        h = static_cast<Header *>(map);
        h->mapped = true;
    }
    h->bytes = bytes;
    return h + 1;
}

KX_NOT_COVERED void release(void *, void *data)
{
    if (!data)
        return;
    Header *h = static_cast<Header *>(data) - 1;
    if (h->mapped)
        kept.keep(h);
    else
        std::free(h);
}
#endif
} // namespace

void BZip2Memory::use(bz_stream &stream)
{
#ifdef KX_ADDRESS_SANITIZER
    stream.bzalloc = allocate;
    stream.bzfree = release;
#endif
    stream.opaque = nullptr;
}

int BZip2Memory::compress(char *dest, unsigned *destLength, const char *source, unsigned sourceLength, int level)
{
    if (!dest || !destLength || !source || level < 1 || level > 9)
        return BZ_PARAM_ERROR;
    bz_stream s{};
    use(s);
    const int init = BZ2_bzCompressInit(&s, level, 0, 0);
    if (init != BZ_OK)
        return init;
    s.next_in = const_cast<char *>(source);
    s.avail_in = sourceLength;
    s.next_out = dest;
    s.avail_out = *destLength;
    const int rc = BZ2_bzCompress(&s, BZ_FINISH);
    BZ2_bzCompressEnd(&s);
    if (rc == BZ_FINISH_OK)
        return BZ_OUTBUFF_FULL;
    if (rc != BZ_STREAM_END)
        return rc;
    *destLength -= s.avail_out;
    return BZ_OK;
}
