// BinaryListCheck.h - one pass over a binary property list's tables before anything is built from it.
//
// This file defines BinaryListCheck, which the information-list reader runs
// on a "bplist00" list before it hands the list to libplist. libplist copies
// an object once for every reference to it and descends by recursion: a list
// of a few hundred bytes whose arrays share their entries expands to billions
// of nodes, and one whose arrays nest a hundred thousand deep overflows the
// stack. The check reads the trailer, the offset table and every container
// reachable from the top object, each object once, in a walk whose explicit
// stack is never deeper than the nesting bound. It refuses a malformed table
// (sizes, offsets or references out of range, an object running past the
// object table, a reference cycle), nesting deeper than the bound, and a tree
// whose copy would hold more nodes than the bound (each object's count is
// computed once, from its children's, and saturates). A list it lets through
// libplist reads in bounded time, memory and stack. What a leaf holds
// (numbers, dates, the text of strings) is left to libplist.
//
// It uses no toolbox object, since the memory manager reads the main bundle's
// list through it while it is being built; it allocates with the standard
// library only: six bytes per object the list counts, and a stack of at most
// maxDepth frames. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bkit {
namespace platform {

class BinaryListCheck {
public:
    // True when libplist may be given text[0, length), a list that begins
    // with "bplist00": its top object nests at most maxDepth levels (the top
    // object is level 1) and its copy holds at most maxNodes nodes (a
    // dictionary counts itself, its keys and its values). Otherwise false,
    // and problem says why as a phrase that follows the list's name: "nests
    // deeper than 512 levels at object 17", "is not a valid binary property
    // list: object 3 lies outside the object table". Objects are numbered as
    // in the list's offset table, from 0.
    static bool Check(const char* text, size_t length, int maxDepth, uint32_t maxNodes, std::string& problem);
};

}  // namespace platform
}  // namespace bkit
