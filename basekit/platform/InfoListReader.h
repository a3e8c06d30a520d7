// InfoListReader.h - one string of a property list's top-level dictionary, read as the platform reads it.
//
// This file defines InfoListReader, the reader under BundleInfo. A list in the
// binary form ("bplist00") is read by libplist; any other is XML, read by a
// conforming XML parser (xerces) in the encoding its byte-order mark or
// declaration names, with its line ends normalised, its references, sections
// and instructions handled as XML does, and any text that is not well-formed
// refused with the parser's reason and position. The document type is not
// fetched and a list that declares an entity is refused: nothing outside the
// text is read, and nothing in it expands. Also refused: a declared XML
// version other than 1.0 (the parser would read 1.1 by its own rules), nesting
// deeper than 512 elements, and attribute defaults that would be copied into
// elements past a few times the list's size. Only the top-level dictionary is
// looked into; the first entry of a duplicated key is the one answered. In the
// binary form a string that is not UTF-8 is refused; libplist leaves a lone
// surrogate of a UTF-16 string out rather than refusing it. Before libplist
// builds anything from a binary list, BinaryListCheck refuses a malformed
// table, nesting deeper than the XML bound, and a list whose shared objects,
// copied once per reference as libplist copies them, would make more than
// kMaxBinaryNodes nodes.
//
// It uses no toolbox object and no static that needs construction: the
// memory manager reads its "MemoryAllocator" through it while it is being
// built. The XML library is started through StXercesLibrary for each read and
// allocates with plain new and delete. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bkit {
namespace platform {

class InfoListReader {
public:
    // Deeper than any information list nests, in either form (elements, or
    // objects with the top one at level 1): past it a list is refused, so
    // that no parser's recursion grows with the list.
    static constexpr int kMaxNesting = 512;

    // The nodes libplist may make of a binary list, each shared object
    // counted once per reference to it: a hundred times what a large
    // information list holds, and some 16 MB of libplist's nodes (a million
    // of them take over 130 MB and seconds, at the start of every program).
    static constexpr uint32_t kMaxBinaryNodes = 100000;

    enum class Answer {
        kString,    // the key holds a string: value has it, in UTF-8
        kNoString,  // the list was read; the key is absent or holds no string, or the list holds no dictionary
        kRefused,   // the list is not one the platform reads: problem says why
    };

    // Reads the string of key in the list text[0, length). problem is a
    // phrase that follows the list's name ("is not well-formed XML (line 3,
    // column 9: ...)"); value and problem are left alone unless they are set.
    static Answer FindString(const char* text, size_t length, const char* key, std::string& value,
                             std::string& problem);
};

}  // namespace platform
}  // namespace bkit
