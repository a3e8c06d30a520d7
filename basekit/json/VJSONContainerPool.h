// VJSONContainerPool.h - the blocks JSON objects and arrays live in, kept per
// thread for the next container.
//
// A document read makes and frees containers by the hundred thousand; the
// system allocator pays most for freeing many at once. VJSONContainer's
// operator new and delete go through these functions: a freed block of up to
// kMaxPooledBytes is kept on the freeing thread's list of its size class and
// handed to that thread's next container of the class.
//
// Contracts:
// - Every block is the system allocator's own: a block made on one thread and
//   freed on another simply joins the freeing thread's lists, and a thread's
//   lists go back to the system when it ends.
// - A thread keeps at most kMaxKeptBytes of blocks of each class (enough for
//   the containers of a document of a few megabytes); past that a freed block
//   goes back to the system at once.
// - Under AddressSanitizer (BKIT_SANITIZE) nothing is kept, so that a use
//   after free is still caught; ThreadSanitizer sees the lists as they are
//   (each is touched by its own thread only).
#pragma once

#include <cstddef>

namespace bkit::json_pool {

constexpr size_t kClassBytes = 64;
constexpr size_t kClasses = 4;
constexpr size_t kMaxPooledBytes = kClassBytes * kClasses;
constexpr size_t kMaxKeptBytes = size_t{8} << 20;

// The most blocks a thread keeps of the class of size bytes.
constexpr size_t MaxKeptBlocks(size_t size) { return kMaxKeptBytes / (((size - 1) / kClassBytes + 1) * kClassBytes); }

// Whether blocks are kept at all in this build.
bool IsPooling();

// A block of size bytes (operator new's contract: throws std::bad_alloc).
void* Allocate(size_t size);
// Gives back a block Allocate made for size bytes.
void Free(void* block, size_t size);

// The blocks the calling thread keeps, of every class (for tests).
size_t KeptBlocks();

}  // namespace bkit::json_pool
