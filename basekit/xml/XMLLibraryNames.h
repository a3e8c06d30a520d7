// XMLLibraryNames.h - the names a parse gives the XML library's tables, counted by the library's hash.
//
// This file defines XMLLibraryNames, which a parse's budget (XMLExpansionBudget)
// holds to count the names the library keeps for the whole document: element
// names, namespaces, and prefixes declared. The library files each in a hash
// table under a hash of its own that has no seed: names made to share one
// value (pairs such as "az" and "bT" do, at any length) all land in one chain
// whatever the table's size, and each new one, each look-up too, is compared
// with the whole chain, so that such a document took time in the square of
// its names. Distinct names are counted per full value of that hash (before
// the table's modulus, so that the bound does not depend on table sizes),
// and a document that puts more than kXMLNamesPerLibraryHash (VXMLParser.h)
// of one kind on one value is refused as soon as it does; other names cost
// each a look-up here, and only new names are hashed.
//
// The attributes of one element and the prefixes it declares reach the
// library's tables before any callback: those are counted for the document,
// not for the element (see the README on what such an element costs).
//
// Contracts: one parse on one task; the counts go with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/util/RefVectorOf.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class XMLScanner;
XERCES_CPP_NAMESPACE_END

namespace bkit {

class XMLLibraryNames {
public:
    // The kinds of names, each kept in a table of its own by the library.
    enum class Kind : uint8_t { kElement, kNamespace, kPrefix };

    // Counts the names of an element that the library just started (its
    // declaration, its namespace's id, its count first attributes): false
    // when one of them was the first past the bound on its value (kind then
    // says which kind).
    bool CountElement(const xercesc::XMLScanner& scanner, const xercesc::XMLElementDecl& element,
                      unsigned int uriId, const xercesc::RefVectorOf<xercesc::XMLAttr>& list, size_t count,
                      Kind& kind);

    // The library's hash of text, before its modulus; 0 for null or "".
    static uint64_t LibraryHash(const XMLCh* text);

private:
    // Counts a new name of kind with hash value; false past the bound.
    bool _Add(Kind kind, uint64_t value);
    bool _CountNamespace(const xercesc::XMLScanner& scanner, unsigned int uriId);

    // A set of 64-bit keys with a count each, in one block (open
    // addressing under a seeded hash, at most half full): a node apiece
    // would scatter small blocks among the library's.
    class Counts {
    public:
        // The count of key after adding one to it; new keys start at 0.
        uint32_t Increment(uint64_t key);

    private:
        // The slot of key, or the empty one where it would go.
        size_t _Find(uint64_t key) const;

        std::vector<std::pair<uint64_t, uint32_t>> fSlots;
        size_t fUsed = 0;
    };
    struct SeededText {
        size_t operator()(const std::u16string& text) const;
    };
    // The element declarations met, by address: the library keeps one per
    // name.
    Counts fElements;
    // The namespace ids met: the library numbers them from 0 as they come.
    std::vector<bool> fNamespaces;
    // The namespaces met, by their text (declared ones too, used or not), and
    // the prefixes declared: few, next to the elements.
    std::unordered_set<std::u16string, SeededText> fDeclaredNamespaces;
    std::unordered_set<std::u16string, SeededText> fPrefixes;
    // Distinct names per (hash value, kind).
    Counts fCounts;
};

}  // namespace bkit
