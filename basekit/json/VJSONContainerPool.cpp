// VJSONContainerPool.cpp - per-thread lists of freed container blocks.
#include "basekit/json/VJSONContainerPool.h"

#include <cstdlib>
#include <new>

namespace bkit::json_pool {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it stays usable while the thread's other
// objects are destroyed (a container freed by one of them goes to the
// system once the lists are gone).
struct Lists {
    FreeBlock* heads[kClasses];
    size_t counts[kClasses];
    bool armed;  // the reaper is registered
    bool gone;   // the thread is ending: nothing more is kept
};

thread_local Lists tLists = {};

void FreeAll(Lists& lists)
{
    for (size_t c = 0; c < kClasses; ++c) {
        while (FreeBlock* block = lists.heads[c]) {
            lists.heads[c] = block->next;
            std::free(block);
        }
        lists.counts[c] = 0;
    }
}

// Gives the thread's blocks back to the system when the thread ends.
struct Reaper {
    bool registered = false;
    ~Reaper()
    {
        tLists.gone = true;
        FreeAll(tLists);
    }
};

thread_local Reaper tReaper;

inline size_t ClassOf(size_t size) { return (size - 1) / kClassBytes; }

}  // namespace

bool IsPooling() { return kPooling; }

void* Allocate(size_t size)
{
    if (kPooling && size != 0 && size <= kMaxPooledBytes) {
        Lists& lists = tLists;
        const size_t c = ClassOf(size);
        if (FreeBlock* block = lists.heads[c]) {
            lists.heads[c] = block->next;
            --lists.counts[c];
            return block;
        }
        // A new block is made for the whole class, so that any container of
        // the class may take it once it is freed.
        size = (c + 1) * kClassBytes;
    }
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void Free(void* block, size_t size)
{
    if (block == nullptr)
        return;
    if (kPooling && size != 0 && size <= kMaxPooledBytes) {
        Lists& lists = tLists;
        const size_t c = ClassOf(size);
        if (!lists.gone && lists.counts[c] < MaxKeptBlocks(size)) {
            if (!lists.armed) {
                lists.armed = true;
                tReaper.registered = true;  // its first use registers its destructor
            }
            FreeBlock* kept = static_cast<FreeBlock*>(block);
            kept->next = lists.heads[c];
            lists.heads[c] = kept;
            ++lists.counts[c];
            return;
        }
    }
    std::free(block);
}

size_t KeptBlocks()
{
    size_t kept = 0;
    for (size_t count : tLists.counts)
        kept += count;
    return kept;
}

}  // namespace bkit::json_pool
