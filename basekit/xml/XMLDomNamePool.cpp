// XMLDomNamePool.cpp - spreading a document tree's names over a larger table as they grow.
#include "basekit/xml/XMLDomNamePool.h"

#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/dom/impl/DOMStringPool.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XercesVersion.hpp>

// The growth rewrites the library's own table of chains, whose layout is that
// of the 3.2 series: another series must be looked at before it is used.
#if _XERCES_VERSION < 30200 || _XERCES_VERSION >= 30300
#error "the name pool's growth knows the table layout of xerces-c 3.2 only"
#endif

namespace bkit::xmldom {

using namespace xercesc;

namespace {

// Each element or attribute can add its qualified name, its prefix, its local
// name and its namespace to the pool.
constexpr size_t kPoolEntriesPerName = 4;

// The table is the document's own, kept where only derived classes see it:
// the member pointers are taken from such a class.
struct NameTable : DOMDocumentImpl {
    static DOMStringPoolEntry**& Chains(DOMDocumentImpl& document) { return document.*(&NameTable::fNameTable); }
    static XMLSize_t& Size(DOMDocumentImpl& document) { return document.*(&NameTable::fNameTableSize); }
};

}  // namespace

void NamePoolGrowth::Added(DOMDocumentImpl* document, size_t names)
{
    fSinceCheck += names * kPoolEntriesPerName;
    if (!document)
        return;
    DOMStringPoolEntry**& chains = NameTable::Chains(*document);
    XMLSize_t& size = NameTable::Size(*document);
    // Until the table may hold as many names as chains, nothing to look at;
    // afterwards, each look costs no more than the names added since.
    if (!chains || fSinceCheck < size)
        return;
    fSinceCheck = 0;
    size_t entries = 0;
    for (XMLSize_t i = 0; i < size; ++i) {
        for (const DOMStringPoolEntry* entry = chains[i]; entry; entry = entry->fNext)
            ++entries;
    }
    if (entries <= size)
        return;
    // An odd size, as the library's own is, spreads its hash better.
    const XMLSize_t larger = 2 * entries + 1;
    auto** spread = static_cast<DOMStringPoolEntry**>(document->allocate(larger * sizeof(DOMStringPoolEntry*)));
    for (XMLSize_t i = 0; i < larger; ++i)
        spread[i] = nullptr;
    for (XMLSize_t i = 0; i < size; ++i) {
        DOMStringPoolEntry* entry = chains[i];
        while (entry) {
            DOMStringPoolEntry* next = entry->fNext;
            // Where the library's look-up will search for the name.
            DOMStringPoolEntry*& chain = spread[XMLString::hash(entry->fString, larger)];
            entry->fNext = chain;
            chain = entry;
            entry = next;
        }
    }
    chains = spread;
    size = larger;
}

size_t NamePoolGrowth::LongestChain(DOMDocumentImpl& document, size_t* names)
{
    DOMStringPoolEntry** chains = NameTable::Chains(document);
    const XMLSize_t size = NameTable::Size(document);
    size_t longest = 0;
    size_t all = 0;
    for (XMLSize_t i = 0; chains && i < size; ++i) {
        size_t length = 0;
        for (const DOMStringPoolEntry* entry = chains[i]; entry; entry = entry->fNext)
            ++length;
        longest = length > longest ? length : longest;
        all += length;
    }
    if (names)
        *names = all;
    return longest;
}

}  // namespace bkit::xmldom
