#include "QueueCore/PageReserve.h"

#include <system_error>

PageReserve::PageReserve(std::size_t blockBytes, std::size_t ahead) : m_bytes(blockBytes), m_ahead(ahead)
{
    m_untouched.reserve(ahead + 1);
    m_touched.reserve(ahead + 1);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // No thread to be had: blocks are handed out untouched.
    }
}

PageReserve::~PageReserve()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

HugePageBlock PageReserve::take()
{
    std::unique_lock lock(m_mutex);
    while (m_untouched.size() + m_touched.size() + (m_touching ? 1 : 0) < m_ahead + 1) {
        lock.unlock();
        HugePageBlock fresh(m_bytes);
        lock.lock();
        m_untouched.push_back(std::move(fresh));
    }
    m_changed.notify_all();
    // The thread touches blocks in the order they were made: a touched one is the oldest.
    std::vector<HugePageBlock> &ready = !m_touched.empty() ? m_touched : m_untouched;
    HugePageBlock block = std::move(ready.front());
    ready.erase(ready.begin());
    return block;
}

void PageReserve::run()
{
    for (;;) {
        HugePageBlock block;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_untouched.empty(); });
            if (m_stopping)
                return;
            block = std::move(m_untouched.front());
            m_untouched.erase(m_untouched.begin());
            m_touching = true;
        }
        // One write per 4 KiB page brings the whole block in (as huge pages where granted).
        for (std::size_t at = 0; at < m_bytes; at += 4096)
            static_cast<volatile char *>(block.data())[at] = 0;
        {
            std::lock_guard lock(m_mutex);
            m_touched.push_back(std::move(block));
            m_touching = false;
        }
        m_changed.notify_all();
    }
}
