// VJSONBlockCache.h - per-thread caches of the small blocks JSON containers
// are made of, under one bound for the whole process.
//
// A parse makes a container for every object and array of a document and a
// teardown frees them all at once; through malloc the many frees then meet
// the large allocations of the next read and are consolidated, which costs
// more than the reading itself. These caches keep freed blocks on the
// freeing thread and hand them out again.
//
// Contracts:
// - Take(size) gives a block of at least size bytes, aligned as operator new
//   aligns; Give(block, size) takes it back with the size it was asked with.
//   Every block comes from malloc, asked for the exact size (a block costs
//   what it would without the caches), so a block may also go straight to
//   free, and may be given back on any thread: the cache of the thread that
//   frees it keeps it.
// - A block given back is filed by its usable size (malloc_usable_size) and
//   serves a later request only if that size holds the request. The classes
//   step by 16 bytes from 24, as glibc's usable sizes do, so that there a
//   block serves every request of its size; with a malloc that gives the
//   exact size (ThreadSanitizer's, say) a block serves only the requests of
//   the class below its size, and the caches fill up to their bound with
//   blocks that are seldom taken again: slower, never wrong.
// - All the caches of the process hold at most kProcessBound bytes together,
//   whatever the number of threads: a thread takes its share of the bound in
//   steps of kBudgetStep (one atomic operation a step, never one a block)
//   and hands the unused part back past two steps. Past the bound blocks go
//   back to malloc, as do blocks of requests larger than kLargestCached.
// - A thread's blocks are freed, and its share handed back, when the thread
//   ends or calls FreeThreadCache; one that gives blocks back after its end
//   (from another thread-local's destructor) frees them at once.
// - Take and Give touch only the calling thread's state, but for the rare
//   step of its share. Under AddressSanitizer the caches are off, so that a
//   use after free is still caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace bkit::json_blocks {

// Requests up to this many bytes are served from the caches.
inline constexpr size_t kLargestCached = 512;
// The most bytes all the caches of the process hold together.
inline constexpr size_t kProcessBound = size_t{16} << 20;
// The step in which a thread takes and hands back its share of the bound.
inline constexpr size_t kBudgetStep = size_t{64} << 10;

// A block of size bytes; throws std::bad_alloc when there is no memory.
void* Take(size_t size);
// Takes back a block from Take(size); null is ignored.
void Give(void* block, size_t size) noexcept;

// Frees the calling thread's blocks and hands its share of the bound back to
// the process, as the thread's end does: for a thread about to wait long.
void FreeThreadCache() noexcept;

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
// Usable bytes the calling thread holds in its caches.
size_t CachedBytes();
// Usable bytes all the caches of the process hold (the threads' counts
// added up under a lock: for tests and diagnostics, not for hot paths).
size_t ProcessCachedBytes();
// The part of kProcessBound the threads have taken; at least what they hold.
size_t ProcessReservedBytes();

}  // namespace bkit::json_blocks
