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
// library's tables before any callback, and are compared there with one
// another. They are counted as the library builds them: it keeps their
// records in a list it reuses from element to element, growing it by one
// allocation a record when an element has more than the list holds. The
// budget's memory manager asks AttributesAdded at every allocation, and the
// records added since are counted for the element: by the value of their
// local name under the library's hash (kXMLAttributesPerLibraryHash) and as
// prefixes declared (kXMLPrefixesPerElement). Once an element was handed on
// (ElementHandedOn), the list is cut back to kAttributesKept records, so
// that every later element of more attributes than that is counted too: the
// library adds records only once the element filled those kept, so the kept
// ones are counted with the first record added. An element of no more
// attributes than are kept adds none and is not counted (both bounds are
// above kAttributesKept).
//
// Contracts: one parse on one task; the counts go with the object. The
// scanner watched outlives the parse's use of this object. Cutting the list
// back once the element was handed on is sound because nothing of the
// library reads the records after its handlers: a parse that installed a
// handler of schema outcomes (PSVI), which reads them later, must not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
    // The kinds of names, each kept in a table of its own by the library;
    // the last two are one element's own.
    enum class Kind : uint8_t { kElement, kNamespace, kPrefix, kAttribute, kDeclaration };

    // The records of attributes a library list keeps from element to
    // element without being counted.
    static constexpr size_t kAttributesKept = 100;

    // Counts the names of an element that the library just started (its
    // declaration, its namespace's id, its count first attributes): false
    // when one of them was the first past the bound on its value (kind then
    // says which kind).
    bool CountElement(const xercesc::XMLScanner& scanner, const xercesc::XMLElementDecl& element,
                      unsigned int uriId, const xercesc::RefVectorOf<xercesc::XMLAttr>& list, size_t count,
                      Kind& kind);

    // Watches the list of attribute records of scanner (the parse's).
    void WatchAttributes(xercesc::XMLScanner* scanner);
    // Whether the library added records to the list since the last count:
    // cheap, asked at every allocation of the parse.
    bool AttributesAdded() const { return fAttributes != nullptr && fAttributes->size() > fAttributesSeen; }
    // Counts the records added for the element being built: false when one
    // passed a bound (kind then says which).
    bool CountAddedAttributes(Kind& kind);
    // The element was handed on with its attributes: the counts start again
    // and the list is cut back.
    void ElementHandedOn();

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
        // Forgets every key, and the room they took: a clear costs what the
        // keys cost, never the size of the largest set there was.
        void Clear()
        {
            std::vector<std::pair<uint64_t, uint32_t>>().swap(fSlots);
            fUsed = 0;
        }

    private:
        // The slot of key, or the empty one where it would go.
        size_t _Find(uint64_t key) const;

        std::vector<std::pair<uint64_t, uint32_t>> fSlots;
        size_t fUsed = 0;
    };
    // A set of texts looked up without a copy: only a new text is copied.
    struct SeededText {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const;
    };
    using TextSet = std::unordered_set<std::u16string, SeededText, std::equal_to<>>;
    // Adds text to set: true when it was not there.
    static bool _AddNew(TextSet& set, const XMLCh* text);
    // The element declarations met, by address: the library keeps one per
    // name.
    Counts fElements;
    // The namespace ids met: the library numbers them from 0 as they come.
    std::vector<bool> fNamespaces;
    // The namespaces met, by their text (declared ones too, used or not), and
    // the prefixes declared: few, next to the elements.
    TextSet fDeclaredNamespaces;
    TextSet fPrefixes;
    // Distinct names per (hash value, kind).
    Counts fCounts;
    // The scanner's list of attribute records, the records counted, and the
    // counts of the element being built (per value of the local name, and
    // the prefixes it declares).
    xercesc::RefVectorOf<xercesc::XMLAttr>* fAttributes = nullptr;
    size_t fAttributesSeen = 0;
    Counts fElementCounts;
    bool fElementCounted = false;
    size_t fDeclarations = 0;
};

}  // namespace bkit
