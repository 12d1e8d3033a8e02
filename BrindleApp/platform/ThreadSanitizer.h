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
} // namespace threadsanitizer
