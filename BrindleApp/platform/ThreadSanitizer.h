#pragma once
// Hand-overs that Qt orders inside its own library, which is not built with ThreadSanitizer, told
// to the sanitizer where the code knows them. In other builds these do nothing.
#if defined(__SANITIZE_THREAD__)
#define KX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_THREAD_SANITIZER 1
#endif
#endif
#ifdef KX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#endif

namespace threadsanitizer {
// What this thread did so far happens before whatever follows an `acquire` of the same address.
inline void release([[maybe_unused]] const void *address)
{
#ifdef KX_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(address));
#endif
}
inline void acquire([[maybe_unused]] const void *address)
{
#ifdef KX_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(address));
#endif
}

// Held around a post from a thread of our own to another thread's event queue, one lock per
// receiving queue (`queue` names it: the receiving object's thread, or the one queue a future's
// watchers are told through). Qt adds the event to that queue under a lock inside its library,
// so two of our threads posting to it at once look to the sanitizer as if they wrote the queue
// together; under it they also take this lock, which it sees. Posts to different queues are left
// unordered, as Qt leaves them. (Recursive: a post can free an event whose work posts again; a
// post nested in one to another queue takes that queue's lock only if it is free, so no two
// posting threads wait for each other.) The same holds for what makes Qt post on our behalf:
// reporting into a QFuture that a watcher on another thread follows, and a watcher starting to
// follow one. In other builds it holds nothing.
class PostingLock {
public:
    explicit PostingLock([[maybe_unused]] const void *queue)
    {
#ifdef KX_THREAD_SANITIZER
        std::recursive_mutex &mine = lockOf(queue);
        if (depth() == 0 || heldQueue() == queue) {
            mine.lock();
            m_held = &mine;
        } else if (mine.try_lock()) {
            m_held = &mine;
        }
        if (m_held && depth()++ == 0)
            heldQueue() = queue;
#endif
    }
    ~PostingLock()
    {
#ifdef KX_THREAD_SANITIZER
        if (!m_held)
            return;
        if (--depth() == 0)
            heldQueue() = nullptr;
        m_held->unlock();
#endif
    }
    PostingLock(const PostingLock &) = delete;
    PostingLock &operator=(const PostingLock &) = delete;

#ifdef KX_THREAD_SANITIZER
private:
    static std::recursive_mutex &lockOf(const void *queue)
    {
        // Never destroyed: threads still running when the process exits (a helper's exit
        // watcher) may post after static destructors have begun.
        static std::mutex *const guard = new std::mutex;
        static auto *const locks = new std::unordered_map<const void *, std::unique_ptr<std::recursive_mutex>>;
        const std::lock_guard hold(*guard);
        std::unique_ptr<std::recursive_mutex> &lock = (*locks)[queue];
        if (!lock)
            lock = std::make_unique<std::recursive_mutex>();
        return *lock;
    }
    static int &depth()
    {
        thread_local int held = 0;
        return held;
    }
    static const void *&heldQueue()
    {
        thread_local const void *queue = nullptr;
        return queue;
    }
    std::recursive_mutex *m_held = nullptr;
#endif
};
} // namespace threadsanitizer
