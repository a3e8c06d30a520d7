// XMLDomNamePool.h - keeping the name pool of a document tree in step with the names it holds.
//
// This file defines xmldom::NamePoolGrowth, which a DOM build calls as the
// tree grows. The library keeps every element and attribute name of a
// document (and their prefixes, local names and namespaces) once, in a hash
// table of a fixed 257 chains that never grows: past a few thousand distinct
// names each new one is compared with a long chain, so a document of many
// distinct names took time in the square of their number. The growth counts
// what the build added and, whenever the table may have filled, spreads the
// names over a table twice as large as they are many, so that chains stay a
// few names long.
//
// Contracts:
// - Only the build of a document calls it, on the task of the build, before
//   anyone else uses the document. The larger table comes from the document's
//   own memory and goes with it; the smaller one stays there unused.
// - The table's layout is the library's (3.2); the names keep their addresses.
#pragma once

#include <cstddef>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocumentImpl;
XERCES_CPP_NAMESPACE_END

namespace bkit::xmldom {

class NamePoolGrowth {
public:
    // The build added an element with attributes - 1 attributes (or so many
    // names in any other way) to document, which may be null before the
    // document exists.
    void Added(xercesc::DOMDocumentImpl* document, size_t names);

    // The most names any chain of document's table holds, and the names in
    // all: what a look-up of a new name costs, for tests.
    static size_t LongestChain(xercesc::DOMDocumentImpl& document, size_t* names = nullptr);

private:
    // Names that may have been added since the table was last looked at.
    size_t fSinceCheck = 0;
};

}  // namespace bkit::xmldom
