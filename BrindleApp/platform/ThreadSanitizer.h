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

#include <mutex>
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

// Held around a post from a thread of our own to another thread's event queue. Qt adds the event
// to that queue under a lock inside its library, so two of our threads posting at once look to
// the sanitizer as if they wrote the queue together; under it they also take this lock, which it
// sees. (Recursive: a post can free an event whose work posts again.) The same holds for what
// makes Qt post on our behalf: reporting into a QFuture that a watcher on another thread follows,
// and a watcher starting to follow one. In other builds it holds nothing.
class PostingLock {
public:
    PostingLock()
    {
#ifdef KX_THREAD_SANITIZER
        lock().lock();
#endif
    }
    ~PostingLock()
    {
#ifdef KX_THREAD_SANITIZER
        lock().unlock();
#endif
    }
    PostingLock(const PostingLock &) = delete;
    PostingLock &operator=(const PostingLock &) = delete;

#ifdef KX_THREAD_SANITIZER
private:
    static std::recursive_mutex &lock()
    {
        static std::recursive_mutex shared;
        return shared;
    }
#endif
};
} // namespace threadsanitizer
