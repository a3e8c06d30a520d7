// VJSONBlockCache.h - per-thread caches of the small blocks JSON containers
// are made of.
//
// A parse makes a container for every object and array of a document and a
// teardown frees them all at once; through malloc the many frees then meet
// the large allocations of the next read and are consolidated, which costs
// more than the reading itself. These caches keep freed blocks of a few
// size classes on the freeing thread and hand them out again.
//
// Contracts:
// - Take(size) gives a block of at least size bytes, aligned as operator new
//   aligns; Give(block, size) takes it back with the size it was asked with.
//   A block may be given back on any thread: every block comes from malloc,
//   and the cache of the thread that frees it keeps it.
// - Each thread keeps at most kMaxCachedBytes; past that blocks go back to
//   malloc, as do blocks larger than the largest class. A thread's blocks
//   are freed when the thread ends; one that gives blocks back after that
//   (from another thread-local's destructor) frees them at once.
// - Under AddressSanitizer the caches are off, so that a use after free is
//   still caught. ThreadSanitizer sees only per-thread state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace bkit::json_blocks {

// Blocks up to this many bytes are cached, in classes of kClassBytes.
inline constexpr size_t kClassBytes = 32;
inline constexpr size_t kLargestCached = 512;
inline constexpr size_t kMaxCachedBytes = size_t{16} << 20;

// A block of size bytes; throws std::bad_alloc when there is no memory.
void* Take(size_t size);
// Takes back a block from Take(size); null is ignored.
void Give(void* block, size_t size) noexcept;

// A standard allocator over the caches, for the small value tables of
// containers: stateless, so any two compare equal and tables may be swapped.
template <class T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(Take(n * sizeof(T)));
    }
    void deallocate(T* block, size_t n) noexcept { Give(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
};

// Whether the caches are in use in this build.
bool Enabled();
// Bytes the calling thread holds in its caches (for tests).
size_t CachedBytes();

}  // namespace bkit::json_blocks
