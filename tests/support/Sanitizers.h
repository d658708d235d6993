// Whether this test is built with AddressSanitizer, whose shadow memory makes
// peak resident sizes meaningless: PXR_UNDER_ASAN is defined then (GCC says
// so with a macro, clang through __has_feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PXR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PXR_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define PXR_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PXR_UNDER_TSAN 1
#endif
#endif
