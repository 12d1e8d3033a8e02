#pragma once
// KX_ADDRESS_SANITIZER is defined in builds with AddressSanitizer (gcc or clang), where memory the
// sanitizer cannot see into is kept away from its allocator.
#if defined(__SANITIZE_ADDRESS__)
#define KX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ADDRESS_SANITIZER 1
#endif
#endif
