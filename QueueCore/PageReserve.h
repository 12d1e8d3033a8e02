#pragma once
// A few blocks of fresh memory of one size, touched ahead of use on a thread of their own. The
// first touch of fresh memory costs a page fault in which the kernel clears the page, and for a
// large list that clearing costs about as much as parsing the entries stored in it. The thread
// that fills the list still makes every block itself (so running out of memory fails there, as
// without a reserve), a few blocks ahead, and takes them back once touched; when none is ready
// it takes one untouched. Blocks come from HugePageBlock.
#include "QueueCore/HugePageBlock.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class PageReserve {
public:
    // Keeps up to `ahead` blocks of `blockBytes` made ahead. Without a thread to be had, take()
    // hands out every block untouched.
    explicit PageReserve(std::size_t blockBytes, std::size_t ahead = 2);
    ~PageReserve();
    PageReserve(const PageReserve &) = delete;
    PageReserve &operator=(const PageReserve &) = delete;

    std::size_t blockBytes() const { return m_bytes; }
    // The oldest block made ahead, touched if the thread got to it; may throw std::bad_alloc
    // while making the blocks ahead.
    HugePageBlock take();

private:
    void run();

    const std::size_t m_bytes;
    const std::size_t m_ahead;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Oldest first; room for every block is made up front, so the thread never allocates.
    std::vector<HugePageBlock> m_untouched;
    std::vector<HugePageBlock> m_touched;
    bool m_touching = false; // the thread holds one block out of both queues
    bool m_stopping = false;
    std::thread m_thread;
};
