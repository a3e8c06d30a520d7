// XMLLibraryNames.cpp - counting a document's names by the XML library's hash.
#include "basekit/xml/XMLLibraryNames.h"

#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "basekit/runtime/SeededHash.h"
#include "basekit/xml/VXMLParser.h"

namespace bkit {

using namespace xercesc;

uint64_t XMLLibraryNames::LibraryHash(const XMLCh* text)
{
    // The library's own steps (XMLString::hash), without the modulus.
    if (text == nullptr || *text == 0)
        return 0;
    uint64_t value = *text++;
    while (*text)
        value = value * 38 + (value >> 24) + *text++;
    return value;
}

uint32_t XMLLibraryNames::Counts::Increment(uint64_t key)
{
    key = key != 0 ? key : 1;
    if (2 * (fUsed + 1) > fSlots.size()) {
        std::vector<std::pair<uint64_t, uint32_t>> old(fSlots.empty() ? 64 : 2 * fSlots.size());
        old.swap(fSlots);
        for (const auto& slot : old) {
            if (slot.first != 0)
                fSlots[_Find(slot.first)] = slot;
        }
    }
    std::pair<uint64_t, uint32_t>& slot = fSlots[_Find(key)];
    if (slot.first == 0) {
        slot.first = key;
        ++fUsed;
    }
    return ++slot.second;
}

size_t XMLLibraryNames::Counts::_Find(uint64_t key) const
{
    const size_t mask = fSlots.size() - 1;
    size_t at = SeededHash(&key, sizeof(key)) & mask;
    while (fSlots[at].first != 0 && fSlots[at].first != key)
        at = (at + 1) & mask;
    return at;
}

size_t XMLLibraryNames::SeededText::operator()(std::u16string_view text) const
{
    return SeededHash(text.data(), text.size() * sizeof(char16_t));
}

bool XMLLibraryNames::_AddNew(TextSet& set, const XMLCh* text)
{
    const std::u16string_view view(text);
    if (set.find(view) != set.end())
        return false;
    set.emplace(view);
    return true;
}

bool XMLLibraryNames::_Add(Kind kind, uint64_t value)
{
    // Values of two kinds that meet under this key only count together.
    return fCounts.Increment(value * 3 + static_cast<uint64_t>(kind)) <= kXMLNamesPerLibraryHash;
}

bool XMLLibraryNames::_CountNamespace(const XMLScanner& scanner, unsigned int uriId)
{
    if (uriId < fNamespaces.size() && fNamespaces[uriId])
        return true;
    if (uriId >= fNamespaces.size())
        fNamespaces.resize(2 * uriId + 16, false);
    fNamespaces[uriId] = true;
    const XMLCh* text = scanner.getURIText(uriId);
    // A namespace declared earlier was counted by its text then.
    if (text == nullptr || !_AddNew(fDeclaredNamespaces, text))
        return true;
    return _Add(Kind::kNamespace, LibraryHash(text));
}

bool XMLLibraryNames::CountElement(const XMLScanner& scanner, const XMLElementDecl& element, unsigned int uriId,
                                   const RefVectorOf<XMLAttr>& list, size_t count, Kind& kind)
{
    if (fElements.Increment(reinterpret_cast<uintptr_t>(&element)) == 1 &&
        !_Add(kind = Kind::kElement, LibraryHash(element.getFullName())))
        return false;
    kind = Kind::kNamespace;
    if (!_CountNamespace(scanner, uriId))
        return false;
    for (size_t i = 0; i < count; ++i) {
        const XMLAttr* attr = list.elementAt(i);
        if (attr == nullptr)
            continue;
        kind = Kind::kNamespace;
        if (!_CountNamespace(scanner, attr->getURIId()))
            return false;
        // A declaration: its prefix goes to the library's prefixes, its
        // namespace to the namespaces, whether used or not.
        const XMLCh* prefix = attr->getPrefix();
        const bool declaresPrefix = prefix && XMLString::equals(prefix, XMLUni::fgXMLNSString);
        if (!declaresPrefix && !((!prefix || !*prefix) && XMLString::equals(attr->getName(), XMLUni::fgXMLNSString)))
            continue;
        const XMLCh* value = attr->getValue();
        if (value && *value && _AddNew(fDeclaredNamespaces, value) && !_Add(Kind::kNamespace, LibraryHash(value)))
            return false;
        kind = Kind::kPrefix;
        if (declaresPrefix && _AddNew(fPrefixes, attr->getName()) &&
            !_Add(Kind::kPrefix, LibraryHash(attr->getName())))
            return false;
    }
    return true;
}

// An element of no more attributes than the list keeps adds no record and is
// never counted.
static_assert(kXMLAttributesPerLibraryHash >= XMLLibraryNames::kAttributesKept &&
              kXMLPrefixesPerElement >= XMLLibraryNames::kAttributesKept);

namespace {

// The list of attribute records the scanner reuses from element to element,
// kept where only derived classes see it: the member pointer is taken from
// such a class.
struct ScannerAttributes : XMLScanner {
    static RefVectorOf<XMLAttr>* Of(XMLScanner& scanner) { return scanner.*(&ScannerAttributes::fAttrList); }
};

}  // namespace

void XMLLibraryNames::WatchAttributes(XMLScanner* scanner)
{
    fAttributes = scanner ? ScannerAttributes::Of(*scanner) : nullptr;
    fAttributesSeen = fAttributes ? fAttributes->size() : 0;
}

bool XMLLibraryNames::CountAddedAttributes(Kind& kind)
{
    const size_t size = fAttributes->size();
    // The library appends a record only once the element has filled every
    // record the list held: those kept from earlier elements are this
    // element's too, and count with the rest, so that an element gets the
    // same answer wherever it stands.
    if (!fElementCounted)
        fAttributesSeen = 0;
    for (; fAttributesSeen < size; ++fAttributesSeen) {
        const XMLAttr* attr = fAttributes->elementAt(fAttributesSeen);
        if (attr == nullptr)
            continue;
        fElementCounted = true;
        // The library's table of one element's attributes is keyed by the
        // local name alone (the namespace is compared within its chain).
        // Past a bound the record counts as seen: the refusal is said once.
        if (fElementCounts.Increment(LibraryHash(attr->getName())) > kXMLAttributesPerLibraryHash) {
            kind = Kind::kAttribute;
            ++fAttributesSeen;
            return false;
        }
        const XMLCh* prefix = attr->getPrefix();
        if (prefix && XMLString::equals(prefix, XMLUni::fgXMLNSString) && ++fDeclarations > kXMLPrefixesPerElement) {
            kind = Kind::kDeclaration;
            ++fAttributesSeen;
            return false;
        }
    }
    return true;
}

void XMLLibraryNames::ElementHandedOn()
{
    if (fAttributes == nullptr)
        return;
    // The library no longer reads the records once the element is handed
    // on; those past the kept ones go, and a later element that needs them
    // makes them again, where they are counted.
    while (fAttributes->size() > kAttributesKept)
        fAttributes->removeLastElement();
    fAttributesSeen = fAttributes->size();
    if (fElementCounted) {
        fElementCounts.Clear();
        fElementCounted = false;
    }
    fDeclarations = 0;
}

}  // namespace bkit
