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
// version other than 1.0 (the parser would read 1.1 by its own rules), and
// attribute defaults that would be copied into elements past a few times the
// list's size. Only the top-level dictionary is looked into; the first entry
// of a duplicated key is the one answered. In the binary form a string that
// is not UTF-8 is refused; libplist leaves a lone surrogate of a UTF-16
// string out rather than refusing it. Before libplist builds anything from a
// binary list, BinaryListCheck refuses a malformed table.
//
// Both forms are held to the same bounds on the same counts, so that a list
// is read or refused alike in either: its values nest at most kMaxNesting
// levels and it holds at most kMaxNodes keys and values. A level is a value:
// the top one is level 1, and the keys and values of a dictionary or the
// entries of an array lie one level below it; the XML form's <plist> element
// wraps the top value and is no level, and any other element counts as a
// value at its depth. Each value and each key is one node, a shared object of
// the binary form once for each reference to it, as libplist copies it. The
// binary form alone can share, so it alone is held to kMaxBinaryBytes too.
//
// What the bounds cost: libplist takes about a hundred bytes a node, so a
// binary list at the bounds builds at most some 320 MB, strings and data
// included, in about half a second, or 4 s when its nodes lie 510 levels
// deep (libplist compares each node with those above it). The XML form
// builds nothing: the parser keeps one element per level.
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
    // Deeper than any information list nests: past it a list is refused,
    // so that no parser's recursion grows with the list.
    static constexpr int kMaxNesting = 512;

    // The most keys and values 16 MB of XML can hold (a dictionary's entry
    // "<key/><true/>" is 13 bytes for two), so that this bound refuses no
    // property list in XML that the 16 MB bound on the file lets through,
    // and a binary list only where its XML form would not fit that bound
    // either.
    static constexpr uint32_t kMaxNodes = 2600000;

    // The bytes of strings and data a binary list's copy may hold: four
    // times the 16 MB bound on the file. An XML list within that bound
    // copies no more (each byte of its text is at most one UTF-16 unit,
    // which libplist copies at four bytes), nor does a binary list that
    // shares nothing; real lists share every repeated key and string, so
    // their copy is several times their size, and a bound following the
    // list's own size would refuse them.
    static constexpr uint64_t kMaxBinaryBytes = uint64_t(64) << 20;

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
