// BinaryListCheck.h - one pass over a binary property list's tables before anything is built from it.
//
// This file defines BinaryListCheck, which the information-list reader runs
// on a "bplist00" list before it hands the list to libplist. libplist copies
// an object once for every reference to it and descends by recursion: a list
// of a few hundred bytes whose arrays share their entries expands to billions
// of nodes, one whose arrays share a string of a megabyte copies it thousands
// of times, and one whose arrays nest a hundred thousand deep overflows the
// stack. The check reads the trailer, the offset table and every container
// reachable from the top object, each object once, in a walk whose explicit
// stack is never deeper than the nesting bound. It refuses a malformed table
// (sizes, offsets or references out of range, an object running past the
// object table, a reference cycle), nesting deeper than the bound, and a tree
// whose copy would hold more nodes, or more bytes of strings and data, than
// its bounds (each object's counts are computed once, from its children's,
// and the walk stops as soon as one passes its bound, so that no sum can
// overflow whatever the list says). A list it lets through libplist reads
// in bounded time, memory and stack. What a leaf holds (numbers, dates, the
// text of strings) is left to libplist.
//
// The bytes of a copy are counted as libplist allocates them: data at its
// length, an ASCII (or UTF-8) string at its length and a terminator, a
// UTF-16 string at four bytes per unit and four for its terminator (libplist
// sizes its UTF-8 form before converting it, and takes no more than that).
// Containers, numbers, dates and the nodes themselves count no bytes: the
// node bound bounds them.
//
// It uses no toolbox object, since the memory manager reads the main bundle's
// list through it while it is being built; it allocates with the standard
// library only: ten bytes per object the list counts, and a stack of at most
// maxDepth frames. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bkit {
namespace platform {

class BinaryListCheck {
public:
    struct Bounds {
        int maxDepth;       // levels, the top object being level 1
        uint32_t maxNodes;  // nodes of the copy: a dictionary counts itself, its keys and its values
        uint64_t maxBytes;  // bytes of strings and data in the copy; at most 4 GB is told apart
    };

    // True when libplist may be given text[0, length), a list that begins
    // with "bplist00" and that stays within bounds. Otherwise false, and
    // problem says why as a phrase that follows the list's name: "nests
    // deeper than 512 levels at object 17", "would hold more than 64 MB of
    // strings and data once read, each shared one copied for every reference
    // to it (object 3)", "is not a valid binary property list: object 3 lies
    // outside the object table". Objects are numbered as in the list's
    // offset table, from 0.
    static bool Check(const char* text, size_t length, const Bounds& bounds, std::string& problem);

    // count with its thousands apart ("2,600,000"), as refusals give bounds.
    static std::string CountInWords(uint64_t count);
};

}  // namespace platform
}  // namespace bkit
