// LeakCheckRoots.h - memory the leak checker must scan although no heap block
// points to it.
//
// The memory manager and its own allocator live in anonymous mappings of
// their own, which a leak checker (AddressSanitizer, LeakSanitizer) does not
// scan: the blocks only they point to would be taken for leaks by any check
// made while they live. RegisterLeakCheckRoot names such a mapping for the
// checker and UnregisterLeakCheckRoot takes it back before it is unmapped;
// both do nothing in a build without a leak checker. Thread-safe.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define BKIT_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define BKIT_LEAK_CHECKED 1
#endif
#endif
#ifdef BKIT_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace bkit {

inline void RegisterLeakCheckRoot(const void* region, size_t size)
{
#ifdef BKIT_LEAK_CHECKED
    __lsan_register_root_region(region, size);
#else
    (void)region;
    (void)size;
#endif
}

inline void UnregisterLeakCheckRoot(const void* region, size_t size)
{
#ifdef BKIT_LEAK_CHECKED
    __lsan_unregister_root_region(region, size);
#else
    (void)region;
    (void)size;
#endif
}

}  // namespace bkit
