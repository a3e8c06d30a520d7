// InfoListReader.cpp - the binary form through libplist, the XML form through xerces.
#include "basekit/platform/InfoListReader.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "basekit/platform/BinaryListCheck.h"
#include "basekit/platform/XercesLibrary.h"
#include "basekit/text/UTF8Encoding.h"
#include "basekit/text/VTextConverters.h"

namespace bkit {
namespace platform {

namespace {

using Answer = InfoListReader::Answer;

// Turns length UTF-16 code units into UTF-8. A high surrogate followed by a low one becomes one
// code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i steps over the low
// unit. A surrogate without its partner goes to bkit::AppendUTF8 as it stands.
void AppendUTF8(std::string& out, const XMLCh* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint32_t code = text[i];
        // The pair is joined only when a next unit exists (i + 1 < length) and lies in DC00–DFFF.
        // A high surrogate at the end of a chunk therefore stands alone.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        bkit::AppendUTF8(code, out);
    }
}

// A null pointer gives an empty string, so messages built from missing library text still read.
std::string UTF8(const XMLCh* text)
{
    std::string out;
    if (text)
        AppendUTF8(out, text, xercesc::XMLString::stringLen(text));
    return out;
}

// Thrown through the library by the handler to end the parse.
struct Refusal {
    // Worded to follow the list's name, as in "is not well-formed XML (...)". FindInXML copies it
    // into problem unchanged.
    std::string problem;
};

// These are the elements that may stand as a value. A root element among them is taken as a list
// without its <plist> wrapper.
bool IsValueElement(const std::string& name)
{
    static const char* const kValues[] = {"dict", "array", "string", "data", "date", "integer", "real", "true", "false"};
    for (const char* value : kValues) {
        if (name == value)
            return true;
    }
    return false;
}

// Follows the list down to the entries of its top-level dictionary; the rest
// of the document is only checked by the parser.
class InfoListHandler final : public xercesc::DefaultHandler {
public:
    // The attribute budget grows with the document. A 10,000-byte text allows 4 * 10,000 +
    // 1,048,576 = 1,088,576 code units of attribute values in all.
    InfoListHandler(const char* key, size_t length) : fKey(key), fAttributeBudget(4 * length + (1 << 20)) {}

    bool Found() const { return fFound; }
    const std::string& Value() const { return fValue; }

    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                      const xercesc::Attributes& attributes) override
    {
        // Depth rises before anything else, so the root element is at depth 1 and endElement
        // lowers it last.
        ++fDepth;
        // Defaults that the document type gives an attribute are copied into
        // every element: the parse stops before that outgrows the text.
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            // Each value's length comes off the remaining budget. The first value larger than what
            // is left ends the parse.
            size_t size = xercesc::XMLString::stringLen(attributes.getValue(i));
            if (size > fAttributeBudget)
                throw Refusal{"holds more attribute text than its size allows"};
            fAttributeBudget -= size;
        }
        std::string name = UTF8(qname);
        // The root fixes where the top value stands: depth 2 under <plist>, or depth 1 when the
        // root is itself a value. Any other root is refused.
        if (fDepth == 1) {
            if (name == "plist")
                fValueDepth = 2;
            else if (IsValueElement(name))
                fValueDepth = 1;
            else
                throw Refusal{"is not a property list: its root element is <" + name + ">"};
        }
        // Counted as the binary form's objects are: <plist> is no value.
        if (fDepth >= fValueDepth) {
            // Levels are counted from the top value, which is level 1. Under <plist>, a dict
            // inside the top dict is at depth 3, that is level 2.
            if (fDepth - fValueDepth + 1 > InfoListReader::kMaxNesting)
                throw Refusal{"nests deeper than " + std::to_string(InfoListReader::kMaxNesting) + " levels"};
            // Every element at or below the top value counts, <key> elements included.
            if (++fNodes > InfoListReader::kMaxNodes)
                throw Refusal{"holds more than " + BinaryListCheck::CountInWords(InfoListReader::kMaxNodes) +
                              " keys and values"};
        }
        if (fDepth == fValueDepth) {
            // Only the first top value decides fTopIsDict and is followed. A second value beside
            // it sets fInTop to false, so its children are skipped.
            if (!fSeenTop)
                fTopIsDict = name == "dict";
            fInTop = !fSeenTop;
            fSeenTop = true;
            return;
        }
        // Only direct children of the top dictionary are followed. Deeper elements are only
        // counted.
        if (!fInTop || !fTopIsDict || fDepth != fValueDepth + 1)
            return;
        // Text is gathered afresh for each child, whether it turns out to be a key or a value.
        fText.clear();
        // A <key> that follows a key still waiting for its value is refused.
        if (name == "key") {
            if (fHasKey)
                throw Refusal{"is not a property list: the key '" + fKeyText + "' has no value"};
            fCollecting = true;
            return;
        }
        // The pending key is used up by this value, whatever its type.
        if (!fHasKey)
            throw Refusal{"is not a property list: a value of its dictionary has no key"};
        fHasKey = false;
        // Only the first occurrence of the key answers. If its value is not a <string>, fAnswered
        // is still set, so a later duplicate cannot answer and the result is kNoString.
        if (fKeyText == fKey && !fAnswered) {
            fAnswered = true;
            fCollecting = name == "string";
            fCollectingValue = fCollecting;
        }
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        // The gathered text of the ending child becomes the value when the key matched, or else
        // the next pending key.
        if (fInTop && fTopIsDict && fDepth == fValueDepth + 1 && fCollecting) {
            if (fCollectingValue) {
                fValue = fText;
                fFound = true;
            } else {
                fKeyText = fText;
                fHasKey = true;
            }
            fCollecting = false;
            fCollectingValue = false;
        } else if (fInTop && fDepth == fValueDepth) {
            if (fHasKey)
                throw Refusal{"is not a property list: the key '" + fKeyText + "' has no value"};
            fInTop = false;
        }
        --fDepth;
    }

    // SAX may hand text over in several pieces, so the pieces are appended. Text of nested
    // elements is skipped because the depth check fails there.
    void characters(const XMLCh* const text, const XMLSize_t length) override
    {
        if (fCollecting && fDepth == fValueDepth + 1)
            AppendUTF8(fText, text, length);
    }

    // Without validation this is character data all the same.
    void ignorableWhitespace(const XMLCh* const text, const XMLSize_t length) override { characters(text, length); }

    // Any entity declared in the document ends the parse, so no entity text is ever expanded.
    void internalEntityDecl(const XMLCh* const name, const XMLCh* const) override { RefuseEntity(name); }
    void externalEntityDecl(const XMLCh* const name, const XMLCh* const, const XMLCh* const) override
    {
        RefuseEntity(name);
    }
    void unparsedEntityDecl(const XMLCh* const name, const XMLCh* const, const XMLCh* const,
                            const XMLCh* const) override
    {
        RefuseEntity(name);
    }

    // Any reference to an outside entity ends the parse and names its system identifier.
    xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override
    {
        throw Refusal{"refers to the outside entity '" + UTF8(systemId) + "'"};
    }

    // Warnings are ignored. Errors and fatal errors both end the parse with their line and column.
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& problem) override { Refuse(problem); }
    void fatalError(const xercesc::SAXParseException& problem) override { Refuse(problem); }

private:
    [[noreturn]] static void RefuseEntity(const XMLCh* name)
    {
        throw Refusal{"declares the entity '" + UTF8(name) + "', which a property list may not"};
    }

    [[noreturn]] static void Refuse(const xercesc::SAXParseException& problem)
    {
        throw Refusal{"is not well-formed XML (line " + std::to_string(problem.getLineNumber()) + ", column " +
                      std::to_string(problem.getColumnNumber()) + ": " + UTF8(problem.getMessage()) + ")"};
    }

    const std::string fKey;
    // Attribute code units still allowed before the parse stops.
    size_t fAttributeBudget;
    int fDepth = 0;
    // Depth of the top value: 0 until the root is seen, then 1 or 2.
    int fValueDepth = 0;
    uint32_t fNodes = 0;
    bool fSeenTop = false;
    // True only while inside the first top value.
    bool fInTop = false;
    bool fTopIsDict = false;
    // A key has been read and awaits its value.
    bool fHasKey = false;
    bool fCollecting = false;
    // True when the text being gathered is the sought value rather than a key.
    bool fCollectingValue = false;
    // Set once the key has matched, even if its value is not a string.
    bool fAnswered = false;
    bool fFound = false;
    std::string fKeyText;
    std::string fText;
    std::string fValue;
};

// Hears the XML declaration. Property lists are XML 1.0, and a reader of 1.0
// takes a later version as 1.0; the parser would read a "1.1" list by the
// rules of 1.1 (control characters, other line ends), so such a list is
// refused rather than read otherwise than the platform reads it.
class DeclarationHandler final : public xercesc::XMLDocumentHandler {
public:
    void XMLDecl(const XMLCh* const version, const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        std::string text = UTF8(version);
        // An empty version passes. Any version other than "1.0" is refused.
        if (!text.empty() && text != "1.0")
            throw Refusal{"is XML " + text + ", not XML 1.0"};
    }

    // The interface requires these handlers. Only the declaration matters here, so the rest do
    // nothing.
    void docCharacters(const XMLCh* const, const XMLSize_t, const bool) override {}
    void docComment(const XMLCh* const) override {}
    void docPI(const XMLCh* const, const XMLCh* const) override {}
    void endDocument() override {}
    void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {}
    void endEntityReference(const xercesc::XMLEntityDecl&) override {}
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
    void resetDocument() override {}
    void startDocument() override {}
    void startElement(const xercesc::XMLElementDecl&, const unsigned int, const XMLCh* const,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>&, const XMLSize_t, const bool, const bool) override
    {
    }
    void startEntityReference(const xercesc::XMLEntityDecl&) override {}
};

// On kString the value is filled, and on kRefused the problem is filled. kNoString means the text
// was read but holds no string under the key.
Answer FindInXML(const char* text, size_t length, const char* key, std::string& value, std::string& problem)
{
    using namespace xercesc;
    try {
        // Declared first, so it is destroyed after the parser, handlers and source declared below
        // it.
        StXercesLibrary library;
        InfoListHandler handler(key, length);
        DeclarationHandler declaration;
        const std::unique_ptr<SAX2XMLReader> parser(XMLReaderFactory::createXMLReader());
        // Not a byte outside the text is read: no document type, no entity.
        parser->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
        parser->setFeature(XMLUni::fgSAX2CoreValidation, false);
        parser->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        parser->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        parser->setContentHandler(&handler);
        parser->setErrorHandler(&handler);
        parser->setEntityResolver(&handler);
        parser->setDTDHandler(&handler);
        parser->setDeclarationHandler(&handler);
        // The declaration handler is the only way XMLDecl reaches DeclarationHandler.
        parser->installAdvDocHandler(&declaration);
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), length, "Info.plist");
        parser->parse(source);
        if (!handler.Found())
            return Answer::kNoString;
        value = handler.Value();
        return Answer::kString;
    } catch (const Refusal& refusal) {
        problem = refusal.problem;
    } catch (const OutOfMemoryException&) {
        problem = "cannot be read: out of memory";
    } catch (const std::bad_alloc&) {
        problem = "cannot be read: out of memory";
    } catch (const XMLException& failure) {
        problem = "cannot be read by the XML parser: " + UTF8(failure.getMessage());
    } catch (const SAXException& failure) {
        problem = "cannot be read by the XML parser: " + UTF8(failure.getMessage());
    }
    return Answer::kRefused;
}

Answer FindInBinary(const char* text, size_t length, const char* key, std::string& value, std::string& problem)
{
    const BinaryListCheck::Bounds bounds{InfoListReader::kMaxNesting, InfoListReader::kMaxNodes,
                                         InfoListReader::kMaxBinaryBytes};
    // Bounds on nesting, node count and size are checked on the raw bytes before libplist builds
    // any tree.
    if (!BinaryListCheck::Check(text, length, bounds, problem))
        return Answer::kRefused;
    plist_t root = nullptr;
    // A length beyond what libplist's 32-bit count can carry leaves root null, and the text is
    // refused as invalid.
    if (length <= UINT32_MAX)
        plist_from_bin(text, static_cast<uint32_t>(length), &root);
    if (!root) {
        problem = "is not a valid binary property list";
        return Answer::kRefused;
    }
    // From here on, the tree is freed on every return.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    // A root that is not a dictionary has no keys, which gives kNoString rather than a refusal.
    plist_t item = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, key) : nullptr;
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return Answer::kNoString;
    char* string = nullptr;
    plist_get_string_val(item, &string);
    if (!string)
        return Answer::kNoString;
    // The string is copied before libplist's buffer is freed with free.
    std::string found(string);
    std::free(string);
    // libplist hands an ASCII string's bytes over as they are: bytes that are
    // not UTF-8 are refused, as plistlib refuses any byte past ASCII there.
    // (The check is a pure function over constant tables, fit for the
    // start-up too.)
    if (!VTextConverters::DetectUTF8(reinterpret_cast<const uint8_t*>(found.data()), static_cast<int>(found.size()))) {
        // The problem names the key whose string held bytes that are not UTF-8.
        problem = "is not a valid binary property list: the string of '" + std::string(key) + "' is not text";
        return Answer::kRefused;
    }
    value = found;
    return Answer::kString;
}

}  // namespace

Answer InfoListReader::FindString(const char* text, size_t length, const char* key, std::string& value,
                                  std::string& problem)
{
    // sizeof minus 1 leaves out the terminating NUL, so exactly the eight bytes "bplist00" are
    // compared. Shorter text, or text starting otherwise, is read as XML.
    static const char kBinaryMagic[] = "bplist00";
    if (length >= sizeof(kBinaryMagic) - 1 && std::memcmp(text, kBinaryMagic, sizeof(kBinaryMagic) - 1) == 0)
        return FindInBinary(text, length, key, value, problem);
    return FindInXML(text, length, key, value, problem);
}

}  // namespace platform
}  // namespace bkit
