// XMLDomNamePool.h - the names of a document tree, kept once each as the build makes its nodes.
//
// This file defines xmldom::TreeNames, the table of names a DOM build gives
// the elements and attributes it makes. The library keeps every name of a
// document once, in a hash table of a fixed 257 chains that never grows:
// past a few thousand distinct names each new one was compared with a long
// chain, so a document of many distinct names took time in the square of
// their number, and names made to share one hash value under the library's
// hash (which has no seed) piled up on one chain whatever its size. The
// library's table cannot be grown from outside: it files names under two
// hash functions of its own that disagree. So the build keeps the names of
// the nodes it makes itself, in a table of its own under a seeded hash that
// grows with them, in the document's memory; the library's table keeps only
// the names the library makes (elements whose type declares attributes,
// the defaults it declares, single nodes made through the DOM interfaces).
// A tree built by copying (CloneDocument) or by writing a bag into it
// (CreateElement and SetAttribute given a TreeNames, XMLDomHandles.h) keeps
// its names the same way, in a table of the copy's or the write's own.
//
// Contracts:
// - One TreeNames serves one build (a parse, a copy, a write) of one
//   document, on the task of the build. The names live in the document's
//   memory and go with it; the table that finds them goes with the
//   TreeNames.
// - Names are compared by content everywhere in the library, never by
//   address: a name kept here and the same name in the library's table are
//   two copies of one text.
// - The nodes are the library's own kinds, made through its constructors for
//   parsing; only their name fields are set here, through the fields its
//   headers declare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMAttr;
class DOMDocumentImpl;
class DOMElement;
class DOMNamedNodeMap;
XERCES_CPP_NAMESPACE_END

namespace bkit::xmldom {

class TreeNames {
public:
    // The copy of name (null-terminated) kept for document, made in the
    // document's memory at its first use; null for null.
    const XMLCh* Keep(xercesc::DOMDocumentImpl& document, const XMLCh* name);

    // An element or attribute of document (not yet in the tree) with these
    // names, as the library's parse makes it (an empty or null prefix is
    // none; a null namespace is none).
    xercesc::DOMElement* MakeElement(xercesc::DOMDocumentImpl& document, const XMLCh* namespaceURI,
                                     const XMLCh* prefix, const XMLCh* localName, const XMLCh* qualifiedName);
    xercesc::DOMAttr* MakeAttribute(xercesc::DOMDocumentImpl& document, const XMLCh* namespaceURI,
                                    const XMLCh* prefix, const XMLCh* localName, const XMLCh* qualifiedName);
    // The same without namespaces (no local name), as the library's
    // createElement and createAttribute make them.
    xercesc::DOMElement* MakePlainElement(xercesc::DOMDocumentImpl& document, const XMLCh* name);
    xercesc::DOMAttr* MakePlainAttribute(xercesc::DOMDocumentImpl& document, const XMLCh* name);

    // An element or attribute of document made as the library's
    // createElementNS and createAttributeNS (namespaced), or createElement
    // and createAttribute (not), make it from the same arguments: the same
    // checks of the name, throwing the same DOMException.
    xercesc::DOMElement* CreateElement(xercesc::DOMDocumentImpl& document, bool namespaced,
                                       const XMLCh* namespaceURI, const XMLCh* qualifiedName);
    xercesc::DOMAttr* CreateAttribute(xercesc::DOMDocumentImpl& document, bool namespaced,
                                      const XMLCh* namespaceURI, const XMLCh* qualifiedName);

    // Whether the document type of document gives elements of this
    // qualified name attributes: the library then makes such an element
    // itself, as it looks for their defaults by its name as it makes it.
    // The document type is looked for once, at the first call.
    bool LibraryMakes(xercesc::DOMDocumentImpl& document, const XMLCh* qualifiedName);

    // The distinct names kept.
    size_t GetCount() const { return fCount; }

private:
    struct Slot {
        const XMLCh* name = nullptr;
        size_t length = 0;
        uint32_t hash = 0;
    };
    void _Grow();

    // Open addressing, a power of two in size, at most half full.
    std::vector<Slot> fSlots;
    size_t fCount = 0;
    // The elements the document type declares, once looked for.
    const xercesc::DOMNamedNodeMap* fDeclared = nullptr;
    bool fDeclaredKnown = false;
};

}  // namespace bkit::xmldom
