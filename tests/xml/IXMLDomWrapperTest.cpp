// IXMLDomWrapperTest.cpp - DOM documents through handles: parse, navigate, edit, serialize, replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/dom/impl/DOMDocumentImpl.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "basekit/files/VFile.h"
#include "basekit/files/VURL.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTask.h"
#include "basekit/values/VBlob.h"
#include "basekit/values/VDuration.h"
#include "basekit/values/VScalars.h"
#include "basekit/xml/IXMLDomWrapper.h"
#include "basekit/xml/VXMLParser.h"
#include "basekit/xml/XMLExpansionBudget.h"
#include "support/TempFolder.h"
#include "xml/XMLTestSupport.h"

namespace bkit::test {
namespace {

using DOM = IXMLDomWrapper;

// Holds the library and one document for a test.
class IXMLDomWrapperTest : public TempFolderTest {
protected:
    // Releases whatever document fDocument still holds; a test that releases its own document sets
    // fDocument to null afterwards, so the same handle is not released twice here.
    void TearDown() override
    {
        if (fDocument)
            DOM::ReleaseNode(fDocument);
    }
    // Each call replaces fDocument, so a test that loads more than once releases the earlier
    // document itself (and clears fDocument) before loading again. A failed parse leaves fDocument
    // null, which TearDown then skips.
    XMLDOMNode Load(const std::string& xml)
    {
        fDocument = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        return fDocument;
    }
    // Copies the first size bytes, read from offset 0, out of the blob. A failed read is reported
    // as a test failure, and the string still has size bytes, starting as zeros.
    std::string BlobText(const VBlob& blob, size_t size)
    {
        // Sized up front so GetData can write straight into the string's storage.
        std::string bytes(size, '\0');
        EXPECT_EQ(VE_OK, blob.GetData(bytes.data(), size, 0));
        return bytes;
    }

    // Keeps the XML library set up for the fixture's whole life, so every DOM call in a test, and
    // the release in TearDown, runs while it is in place.
    StXMLParserInit fLibrary;
    // Null whenever the fixture owns no document.
    XMLDOMNode fDocument = nullptr;
};

// Turns a VString into std::string so gtest can compare it with literals and print it when a check
// fails.
std::string Text(const VString& s) { return to_string(s); }

TEST_F(IXMLDomWrapperTest, NavigatesAndReadsTypedValues)
{
    // The root has six element children in this order: b, n, r, c, d and empty, which the child(i)
    // calls below index from 0 to 5.
    XMLDOMNode doc = Load("<?xml version=\"1.0\"?><root a=\"1\"><b>true</b><n>-42</n><r>2.5</r>"
                          "<c><![CDATA[<x>]]></c><d>P1DT2H</d><empty/></root>");
    ASSERT_TRUE(doc);
    XMLDOMElement root = DOM::GetRootNodeElement(doc);
    ASSERT_TRUE(root);
    // The root element's node and the document node lead back to the same document handle.
    EXPECT_EQ(DOM::GetNodeDocument(DOM::GetNodeFromNodeElement(root)), DOM::GetNodeDocument(doc));
    EXPECT_EQ(doc, DOM::GetNodeFromNodeDocument(DOM::GetNodeDocument(doc)));
    VString name;
    DOM::GetNodeElementName(root, name);
    EXPECT_EQ("root", Text(name));
    // Only elements count here, because the buffer has no whitespace between them.
    ASSERT_EQ(6, DOM::GetNumberOfChildrenNodes(DOM::GetNodeFromNodeElement(root)));
    // Index 6 is one past the last child, so no node is returned rather than a stray one.
    EXPECT_EQ(nullptr, DOM::GetChildNode(DOM::GetNodeFromNodeElement(root), 6));

    // Maps the i-th child node of the root to its element handle.
    auto child = [&](int i) { return DOM::GetNodeElement(DOM::GetChildNode(DOM::GetNodeFromNodeElement(root), i)); };
    EXPECT_TRUE(DOM::GetNodeElementValueBoolean(child(0)));
    EXPECT_EQ(-42, DOM::GetNodeElementValueLong(child(1)));
    EXPECT_DOUBLE_EQ(2.5, DOM::GetNodeElementValueReal(child(2)));
    VString text;
    // The CDATA section's text comes back raw: "<x>" is not markup.
    DOM::GetNodeElementCDATA(child(3), text);
    EXPECT_EQ("<x>", Text(text));
    // <n> holds plain text and no CDATA section, so the CDATA read yields an empty string.
    DOM::GetNodeElementCDATA(child(1), text);
    EXPECT_TRUE(text.IsEmpty());
    VDuration duration;
    DOM::GetNodeElementValueDuration(child(4), duration);
    // P1DT2H is one day and two hours, 26 hours, so 26 * 3600 * 1000 = 93,600,000 milliseconds.
    EXPECT_EQ(26 * 3600 * 1000LL, duration.ConvertToMilliseconds());
    DOM::GetNodeElementValueString(child(5), text);
    EXPECT_TRUE(text.IsEmpty());
    // An element with no text reads as an empty string and as 0 for a long.
    EXPECT_EQ(0, DOM::GetNodeElementValueLong(child(5)));

    EXPECT_TRUE(DOM::GetNodeElementAttribute(root, VString("a"), text));
    EXPECT_EQ("1", Text(text));
    // A missing attribute returns false.
    EXPECT_FALSE(DOM::GetNodeElementAttribute(root, VString("missing"), text));
    // The text child of an element is no element.
    EXPECT_EQ(nullptr, DOM::GetNodeElement(DOM::GetChildNode(DOM::GetNodeFromNodeElement(child(0)), 0)));
}

TEST_F(IXMLDomWrapperTest, DocumentURLAndClones)
{
    std::string xml = "<r><c>text</c></r>";
    VString fileID("file:///tmp/a b.xml");
    // The file ID is passed as the document's system id, which becomes its URL.
    fDocument = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size(), &fileID);
    ASSERT_TRUE(fDocument);
    VURL url;
    ASSERT_TRUE(DOM::GetDocumentURL(fDocument, url));
    VString text;
    url.GetAbsoluteURL(text, true);
    // The space in the ID is percent-encoded as %20 in the absolute URL.
    EXPECT_EQ("file:///tmp/a%20b.xml", Text(text));  // taken as text still to be encoded

    // Cloning from the root element's node still yields a whole new document.
    XMLDOMDocument clone = DOM::CloneNodeDocument(DOM::GetNodeFromNodeElement(DOM::GetRootNodeElement(fDocument)));
    ASSERT_TRUE(clone);
    XMLDOMNode cloneNode = DOM::GetNodeFromNodeDocument(clone);
    // The clone is a different document from the one held in fDocument.
    EXPECT_NE(fDocument, cloneNode);
    // The clone keeps the original's URL.
    ASSERT_TRUE(DOM::GetDocumentURL(cloneNode, url));
    DOM::GetNodeElementValueString(
        DOM::GetNodeElement(DOM::GetChildNode(DOM::GetNodeFromNodeElement(DOM::GetRootNodeElement(cloneNode)), 0)),
        text);
    EXPECT_EQ("text", Text(text));
    // Only the original belongs to fDocument, so the clone is released here.
    DOM::ReleaseNode(cloneNode);

    // The default system id "Blob" makes no valid URL.
    XMLDOMNode blob = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    ASSERT_TRUE(blob);
    // A buffer loaded without a file ID gets no URL.
    EXPECT_FALSE(DOM::GetDocumentURL(blob, url));
    DOM::ReleaseNode(blob);
}

// A parsed document keeps the memory of its parse, which its clones share:
// the clone stays whole and editable once the original is gone.
TEST_F(IXMLDomWrapperTest, CloneOutlivesItsOriginal)
{
    // The internal entity e is used once in an attribute value and once in element content.
    std::string xml = "<!DOCTYPE r [<!ENTITY e \"expanded\">]><r a=\"&e;\"><c>&e;</c></r>";
    XMLDOMNode original = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    ASSERT_TRUE(original);
    // The clone is taken before the original is released, so everything it reads afterwards
    // depends on memory it shares with or copied from the original.
    XMLDOMDocument clone = DOM::CloneNodeDocument(original);
    DOM::ReleaseNode(original);
    ASSERT_TRUE(clone);
    fDocument = DOM::GetNodeFromNodeDocument(clone);

    XMLDOMElement root = DOM::GetRootNodeElement(fDocument);
    VString value;
    // The attribute's entity reference was expanded while parsing, so the clone stores the text.
    EXPECT_TRUE(DOM::GetNodeElementAttribute(root, VString("a"), value));
    EXPECT_EQ("expanded", Text(value));
    // A 100000-character value makes the clone allocate well beyond what the parse left it, after
    // the original is gone.
    ASSERT_TRUE(DOM::AddNodeElement(root, VString("added"), VString(std::string(100000, 'y').c_str())));
    VBlobWithPtr blob;
    size_t size = 0;
    ASSERT_TRUE(DOM::SerializeToBlob(fDocument, &blob, 0, size, false));
    const std::string text = BlobText(blob, size);
    // The attribute is written expanded, but the content keeps its entity reference node and is
    // written as &e;.
    EXPECT_NE(std::string::npos, text.find("<r a=\"expanded\"><c>&e;</c><added>")) << text.substr(0, 200);
    EXPECT_NE(std::string::npos, text.find(std::string(100000, 'y')));
}

TEST_F(IXMLDomWrapperTest, MalformedBufferGivesNullAndAnError)
{
    // Installs an error context for this scope, so GetLastError reports what the calls below
    // raised.
    StErrorContextInstaller errors(false, true);
    // <open> is never closed, so the buffer is not well-formed and no document is built.
    EXPECT_EQ(nullptr, Load("<root><open></root>"));
    EXPECT_EQ(VE_XML_FATAL_ERROR, errors.GetLastError());
    // An empty buffer also gives no document; only the result is checked here.
    EXPECT_EQ(nullptr, Load(""));
}

TEST_F(IXMLDomWrapperTest, ExternalEntitiesAreNotReadAndExpansionIsBounded)
{
    ASSERT_TRUE(fTemp.WriteFile("secret.ent", "SECRET"));
    StErrorContextInstaller errors(false, true);
    // The DOCTYPE declares e as an external entity naming the file just written.
    std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + fTemp.Path("secret.ent") + "\">]><r>&e;</r>";
    XMLDOMNode doc = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    // A parse that builds the document passes only if serializing it shows none of the file's
    // content.
    if (doc) {
        VBlobWithPtr blob;
        size_t size = 0;
        ASSERT_TRUE(DOM::SerializeToBlob(doc, &blob, 0, size, false));
        EXPECT_EQ(std::string::npos, BlobText(blob, size).find("SECRET"));
        DOM::ReleaseNode(doc);
    }
    // Entity a is 10 characters, and each entity after it holds 10 references to the one before.
    std::string lolz = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
    const char* names = "abcdefgh";
    // Builds b through h. The expansion grows tenfold per level: b is 100 characters and h reaches
    // 10^8, from a document under a kilobyte.
    for (int i = 1; i < 8; ++i) {
        lolz += std::string("<!ENTITY ") + names[i] + " \"";
        for (int k = 0; k < 10; ++k)
            lolz += std::string("&") + names[i - 1] + ";";
        lolz += "\">";
    }
    lolz += "]><l>&h;</l>";
    // Expanding &h; passes the expansion bound, so the parse is refused as a fatal error.
    EXPECT_EQ(nullptr, Load(lolz));
    EXPECT_EQ(VE_XML_FATAL_ERROR, errors.GetLastError());
}

TEST_F(IXMLDomWrapperTest, EveryMemoryFailureRaisesTheMemoryError)
{
    // Has an entity, an attribute, a processing instruction and a comment, so a parse goes through
    // several kinds of allocation.
    const std::string xml = "<!DOCTYPE d [<!ENTITY e \"text\">]><d a=\"1\"><e>&e;</e><?pi x?><!--c--></d>";
    XMLDOMElement root = DOM::GetRootNodeElement(Load(xml));
    ASSERT_TRUE(root);
    struct Operation {
        const char* name;
        // Each operation runs from scratch and reports only whether it succeeded.
        std::function<bool()> run;  // whether it succeeded
    } const operations[] = {
        {"a DOM build",
         [&] {
             // The document is released inside the operation, so each run is independent of the
             // last.
             XMLDOMNode document = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
             DOM::ReleaseNode(document);
             return document != nullptr;
         }},
        // Too long for the room the document keeps in hand.
        {"an edit of a parsed document",
         [&] { return DOM::AddNodeElement(root, VString("n"), VString(std::string(100000, 't').c_str())) != nullptr; }},
        {"a SAX parse",
         [&] {
             // A SAX parse with a handler that discards every event, so only the parser's own
             // allocations are exercised.
             VRefPtr<VNullXMLHandler> handler = VRefPtr<VNullXMLHandler>::Adopt(new VNullXMLHandler);
             VXMLParser parser;
             return parser.Parse(xml.data(), xml.size(), handler.Get(), XML_ValidateNever);
         }},
    };
    // For each operation, allocation number 1 is failed, then number 2, and so on.
    for (const Operation& operation : operations) {
        // Fails each allocation of the library's in turn, until the operation
        // makes no more.
        size_t failed = 0;
        // nth counts allocations from 1, and the loop ends only through the break below.
        for (size_t nth = 1;; ++nth) {
            // A fresh error context per attempt, so GetLastError shows only this attempt's error.
            StErrorContextInstaller errors(false, true);
            // Arms the seam to fail the nth allocation with ENOMEM.
            FaultSeam::Arm(FaultOperation::kAllocate, nth, ENOMEM);
            const bool succeeded = operation.run();
            // Still armed means the operation made fewer than nth allocations, so it ran with no
            // failure and must have succeeded. For an operation making 3 allocations, nth 1 to 3
            // fail and nth 4 ends the loop with failed = 3.
            if (FaultSeam::IsArmed(FaultOperation::kAllocate)) {
                // Disarmed so that a seam left armed cannot reach later code.
                FaultSeam::Disarm(FaultOperation::kAllocate);
                EXPECT_TRUE(succeeded) << operation.name;
                break;
            }
            // The seam fired: the operation must report failure and raise VE_MEMORY_FULL.
            ++failed;
            EXPECT_FALSE(succeeded) << operation.name << ", allocation " << nth;
            EXPECT_EQ(VE_MEMORY_FULL, errors.GetLastError()) << operation.name << ", allocation " << nth;
        }
        // At least one failure shows the seam reached this operation's allocations.
        EXPECT_GT(failed, 0u) << operation.name;
    }
}

TEST_F(IXMLDomWrapperTest, IDsAreFoundOnlyOnceRegistered)
{
    XMLDOMNode doc = Load("<r xmlns:p=\"urn:p\"><a id=\"one\"/><b p:id=\"two\"/><c p:key=\"three\"/></r>");
    ASSERT_TRUE(doc);
    // Before RegisterNodeIDs, no ID lookup finds anything.
    EXPECT_EQ(nullptr, DOM::FindNodeElementByID(doc, VString("one")));
    DOM::RegisterNodeIDs(doc);
    VString name;
    DOM::GetNodeElementName(DOM::FindNodeElementByID(doc, VString("one")), name);
    EXPECT_EQ("a", Text(name));
    // An attribute with local name id counts even when it has a prefix.
    DOM::GetNodeElementName(DOM::FindNodeElementByID(doc, VString("two")), name);
    EXPECT_EQ("b", Text(name));
    // Only attributes named id count.
    EXPECT_EQ(nullptr, DOM::FindNodeElementByID(doc, VString("three")));

    XMLDOMElement root = DOM::GetRootNodeElement(doc);
    bool done = false;
    XMLDOMElement added = DOM::AddNodeElement(root, VString("d"));
    // Once IDs are registered, an id set on a newly added element can be looked up at once.
    ASSERT_TRUE(DOM::SetNodeElementAttribute(added, VString("id"), VString("four"), false, &done));
    EXPECT_TRUE(done);
    EXPECT_EQ(added, DOM::FindNodeElementByID(doc, VString("four")));
}

TEST_F(IXMLDomWrapperTest, WritesValuesAttributesAndNamespacedElements)
{
    XMLDOMNode doc = Load("<r xmlns=\"urn:default\" xmlns:p=\"urn:p\"><old><x/></old></r>");
    ASSERT_TRUE(doc);
    XMLDOMElement root = DOM::GetRootNodeElement(doc);
    // An int32_t value is written as its decimal text, "7".
    ASSERT_TRUE(DOM::AddNodeElement(root, VString("n"), int32_t(7)));
    // A uint8_t value is written as a boolean: 0 appears as "false" in the output checked below.
    ASSERT_TRUE(DOM::AddNodeElement(root, VString("p:f"), uint8_t(0)));
    VLong eight(8);
    // A VLong value given by pointer is written as its number.
    ASSERT_TRUE(DOM::AddNodeElement(root, VString("v"), &eight));
    VWord unsupported(1);
    // A VWord value is not supported, so no element is added.
    EXPECT_EQ(nullptr, DOM::AddNodeElement(root, VString("w"), &unsupported));

    // A child element is replaced by the text.
    XMLDOMElement old = DOM::GetNodeElement(DOM::GetChildNode(DOM::GetNodeFromNodeElement(root), 0));
    ASSERT_TRUE(DOM::SetNodeElementValue(old, VString("plain")));
    VString value;
    DOM::GetNodeElementValueString(old, value);
    EXPECT_EQ("plain", Text(value));
    // After the value is set, the only child left is the new text node.
    EXPECT_EQ(1, DOM::GetNumberOfChildrenNodes(DOM::GetNodeFromNodeElement(old)));

    bool done = false;
    // A prefixed name takes its namespace from the prefix's declaration on the root.
    ASSERT_TRUE(DOM::SetNodeElementAttribute(root, VString("p:attr"), VString("v1"), false, &done));
    // The xml prefix is bound by the XML rules and needs no declaration.
    ASSERT_TRUE(DOM::SetNodeElementAttribute(root, VString("xml:lang"), VString("fr"), false, &done));
    ASSERT_TRUE(DOM::SetNodeElementAttribute(root, VString("gone"), VString("x"), false, &done));
    // With the fourth argument true and an empty value, the attribute is removed, as the read
    // below shows.
    ASSERT_TRUE(DOM::SetNodeElementAttribute(root, VString("gone"), VString(""), true, &done));
    EXPECT_TRUE(done);
    EXPECT_FALSE(DOM::GetNodeElementAttribute(root, VString("gone"), value));

    VBlobWithPtr blob;
    size_t size = 0;
    ASSERT_TRUE(DOM::SerializeToBlob(doc, &blob, 0, size, false));
    std::string xml = BlobText(blob, size);
    // Added elements come after <old> in call order, and the refused <w> appears nowhere.
    EXPECT_NE(std::string::npos, xml.find("<old>plain</old><n>7</n><p:f>false</p:f><v>8</v>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("p:attr=\"v1\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("xml:lang=\"fr\"")) << xml;
    // Elements created under a default namespace are in it: read back, the
    // document keeps it without repeating a declaration on each child.
    EXPECT_EQ(std::string::npos, xml.find("<n xmlns")) << xml;
}

// Documents of the shapes people write (a configuration with a block of
// settings commented out, a data row of many attributes, long runs of
// comments) are read and written back, as are much larger ones. Shapes the
// library would take time out of step with the document for (every element
// looking through all open ones for its namespace; every attribute of an
// element whose type declares attributes compared with all before it) are
// refused past their bound, with an error naming it.
TEST_F(IXMLDomWrapperTest, TreesRefuseShapesTheLibraryWouldTakeTooLongWith)
{
    // Builds one empty element <e> with attributes a0 to a(count-1), each valued v.
    auto attributes = [](size_t count) {
        std::string element = "<e";
        for (size_t i = 0; i < count; ++i)
            element += " a" + std::to_string(i) + "=\"v\"";
        return element + "/>";
    };
    // Joins count copies of a piece of text.
    auto repeated = [](const std::string& piece, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // Opens depth <e> elements, then appends end, which must hold whatever closing the case needs.
    auto nested = [&](size_t depth, const std::string& end) {
        return repeated("<e>", depth) + end;
    };
    std::string configuration = "<?xml version=\"1.0\"?>\n<configuration>\n  <settings>\n";
    for (int i = 0; i < 120; ++i)
        configuration += "    <!-- <setting name=\"option" + std::to_string(i) + "\" value=\"default\"/> -->\n";
    configuration += "    <setting name=\"kept\" value=\"1\"/>\n  </settings>\n</configuration>";
    const size_t kAttributes = kXMLDomAttributesPerElement;
    const std::string attributesBound = "more than " + std::to_string(kAttributes) + " attributes";
    const std::string depthBound = "more than " + std::to_string(kXMLNestingDepth) + " elements nested";
    // Declaring a0 for <e> gives it an element type that declares attributes, the slower path the
    // bound is for.
    const std::string declared = "<!DOCTYPE d [<!ATTLIST e a0 CDATA #IMPLIED>]>";
    // Each bound is checked by a fragment of the refusal message, not by the whole text.
    const std::string collidingBound = "more than " + std::to_string(kXMLNamesPerLibraryHash) + " distinct";
    const std::string oneElementBound =
        "more than " + std::to_string(kXMLAttributesPerLibraryHash) + " attributes whose local names share";
    struct Case {
        const char* name;
        std::string xml;
        // When not empty, a fragment the last error's message must contain.
        std::string refusal;  // empty: read and written back
    } const cases[] = {
        {"a configuration with 120 settings commented out", configuration, ""},
        {"a row of 257 attributes", "<rows>" + attributes(257) + "</rows>", ""},
        {"4096 attributes on one element", attributes(4096), ""},
        {"40000 attributes on one element", attributes(40000), ""},
        {"declared attributes up to the bound", declared + "<d>" + attributes(kAttributes - 1) + "</d>", ""},
        {"declared attributes past the bound", declared + "<d>" + attributes(kAttributes) + "</d>", attributesBound},
        {"2000 comments in a row", "<d>" + repeated("<!-- line -->\n", 2000) + "</d>", ""},
        {"99 comments, an instruction, 99 comments",
         "<d>" + repeated("<!--c-->", 99) + "<?p?>" + repeated("<!--c-->", 99) + "</d>", ""},
        {"a text split by 20000 comments", "<d>" + repeated("t<!--c-->", 20000) + "t</d>", ""},
        {"20000 comments among instructions", "<d>" + repeated("<!--c--><?p?><?p?>", 20000) + "</d>", ""},
        {"8000 comments with elements between", "<d>" + repeated(repeated("t<!--c-->", 100) + "<e/>", 80) + "</d>",
         ""},
        {"comments around the document element",
         repeated("<!--c-->", 5000) + "<d/>" + repeated("<!--c-->", 5000), ""},
        {"the deepest nesting", nested(kXMLNestingDepth, repeated("</e>", kXMLNestingDepth)), ""},
        {"one level more, even empty", nested(kXMLNestingDepth, "<e/>" + repeated("</e>", kXMLNestingDepth)),
         depthBound},
        {"one level more, an empty element beside each",
         repeated("<e><x/>", kXMLNestingDepth + 1) + repeated("</e>", kXMLNestingDepth + 1), depthBound},
        // Refused where the parse stands: the end, which is not even
        // well-formed, is never reached.
        {"deep nesting, refused before the end", nested(4 * kXMLNestingDepth, "<broken"), depthBound},
        {"element names on one value of the library's hash, up to the bound",
         CollidingDocument(CollidingKind::kElements, kXMLNamesPerLibraryHash), ""},
        {"element names on one value of the library's hash, one more",
         CollidingDocument(CollidingKind::kElements, kXMLNamesPerLibraryHash + 1), collidingBound + " element names"},
        {"namespaces on one value of the library's hash, one more",
         CollidingDocument(CollidingKind::kNamespaces, kXMLNamesPerLibraryHash + 1), collidingBound + " namespaces"},
        {"attributes of one element on one value of the library's hash, up to the bound",
         OneElement(OneElementKind::kCollidingAttributes, kXMLAttributesPerLibraryHash), ""},
        {"attributes of one element on one value of the library's hash, one more",
         OneElement(OneElementKind::kCollidingAttributes, kXMLAttributesPerLibraryHash + 1), oneElementBound},
        {"one local name in many namespaces on one element",
         OneElement(OneElementKind::kOneLocalName, kXMLAttributesPerLibraryHash + 101), oneElementBound},
        {"prefixes declared on one element, one more than the bound",
         OneElement(OneElementKind::kPrefixes, kXMLPrefixesPerElement + 1), "namespace prefixes"},
        {"prefixes on one value of the library's hash, one more",
         CollidingDocument(CollidingKind::kPrefixes, kXMLNamesPerLibraryHash + 1),
         collidingBound + " prefixes declared"},
    };
    // Each case is parsed from its own buffer with its own error context.
    for (const Case& c : cases) {
        StErrorContextInstaller errors(false, true);
        XMLDOMNode doc = DOM::CreateNodeDocumentFromBuffer(c.xml.data(), c.xml.size());
        // A refused case must give no document and a fatal error whose message names the bound.
        if (!c.refusal.empty()) {
            EXPECT_EQ(nullptr, doc) << c.name;
            EXPECT_EQ(VE_XML_FATAL_ERROR, errors.GetLastError()) << c.name;
            // Checks the message only when the context holds an error, so an empty list is never
            // read from.
            if (errors.GetContext() && !errors.GetContext()->GetErrors().empty()) {
                VString message;
                errors.GetContext()->GetErrors().back()->GetErrorDescription(message);
                EXPECT_NE(std::string::npos, Text(message).find(c.refusal)) << c.name << ": " << Text(message);
            }
            // A refused case that still built a document is released, so a failed expectation
            // leaks nothing.
            if (doc)
                DOM::ReleaseNode(doc);
            continue;
        }
        // An accepted case must build; ASSERT stops the test here if it does not.
        ASSERT_NE(nullptr, doc) << c.name;
        // Written, read again and written again: the same bytes.
        VBlobWithPtr first;
        size_t firstSize = 0;
        EXPECT_TRUE(DOM::SerializeToBlob(doc, &first, 0, firstSize, false)) << c.name;
        // The original is released once written; only the bytes are used afterwards.
        DOM::ReleaseNode(doc);
        const std::string written = BlobText(first, firstSize);
        // Every comment and attribute is written (the XML declaration aside).
        auto count = [](const std::string& document, const std::string& piece) {
            // Counts from the end of a leading XML declaration, so its version="..." and
            // encoding="..." are not counted as attributes. A document without one is counted from
            // 0.
            const size_t declarationEnd = document.rfind("<?xml ", 0) == 0 ? document.find("?>") : 0;
            const std::string text = document.substr(declarationEnd);
            size_t found = 0;
            // Searching again from at + 1 counts overlapping matches too.
            for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
                ++found;
            return found;
        };
        // The count of comments and attributes must be the same in the input and the written text.
        EXPECT_EQ(count(c.xml, "<!--"), count(written, "<!--")) << c.name;
        EXPECT_EQ(count(c.xml, "=\""), count(written, "=\"")) << c.name;
        // The written text is parsed again and written again; equal bytes show the first writing
        // lost nothing the second needs.
        XMLDOMNode again = DOM::CreateNodeDocumentFromBuffer(written.data(), written.size());
        ASSERT_NE(nullptr, again) << c.name;
        VBlobWithPtr second;
        size_t secondSize = 0;
        EXPECT_TRUE(DOM::SerializeToBlob(again, &second, 0, secondSize, false)) << c.name;
        EXPECT_EQ(written, BlobText(second, secondSize)) << c.name;
        DOM::ReleaseNode(again);
        // An accepted case raises no error at any step.
        EXPECT_EQ(0, errors.GetLastError()) << c.name;
    }
}

// The tree is written as the library's own writer writes it (comments,
// written without the library's look through their siblings, included),
// pretty-printed or not, from the document or from an element; attributes,
// which the tree takes without the library's search, keep its order.
TEST_F(IXMLDomWrapperTest, WrittenAsTheLibraryWritesIt)
{
    // Comments before and after the root, comments among text, instructions and elements, comments
    // in an entity's value, and attributes in a mixed order with escapes.
    const char* const documents[] = {
        "<!--first--><r><!--a--><!--b--></r><!--last-->",
        "<r>text<!--a-->more<!--b-->end</r>",
        "<r><!--a--><e/><!--b--><?p d?><!--c--></r>",
        "<r>\n  <!--a-->\n  <e>\n    <!--b-->\n  </e>\n  <f><!--c--><!--d--></f>\n</r>",
        "<r><e><f><!--deep--><g/></f></e><!--after--></r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"<!--in-->\">]><r>&x;<!--out--></r>",
        "<r z=\"1\" b=\"2\" xmlns:p=\"urn:p\" p:a=\"3\" a=\"4\" xmlns=\"urn:d\"><e y=\"&amp;&lt;\" x=\"&quot;\"/></r>",
    };
    // The library's writer, set up as the wrapper sets up its own.
    auto library = [](XMLDOMNode node, bool pretty) {
        // Sets up the library's own writer: pretty-printing as asked, no byte order mark, \n line
        // ends and UTF-8 output into a memory buffer.
        xercesc::DOMImplementation* implementation = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        xercesc::DOMLSSerializer* serializer = implementation->createLSSerializer();
        serializer->getDomConfig()->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, pretty);
        serializer->getDomConfig()->setParameter(xercesc::XMLUni::fgDOMWRTBOM, false);
        serializer->setNewLine(u"\n");
        xercesc::DOMLSOutput* output = implementation->createLSOutput();
        output->setEncoding(u"UTF-8");
        xercesc::MemBufFormatTarget target;
        output->setByteStream(&target);
        // The wrapper's handles are the library's nodes, so a handle is cast straight to a
        // DOMNode.
        serializer->write(reinterpret_cast<xercesc::DOMNode*>(node), output);
        // Output and serializer are released once the bytes are in target, which lives on until
        // the copy below.
        output->release();
        serializer->release();
        std::string bytes(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
        // The wrapper's line ends.
        std::string converted;
        // Drops a \r that comes just before \n, then turns each \n into \r. For example,
        // "a\r\nb\nc" becomes "a\rb\rc".
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue;
            converted += bytes[i] == '\n' ? '\r' : bytes[i];
        }
        return converted;
    };
    for (const char* xml : documents) {
        XMLDOMNode doc = Load(xml);
        ASSERT_TRUE(doc) << xml;
        // The root element's node, a second starting point for writing.
        XMLDOMNode root = DOM::GetNodeFromNodeElement(DOM::GetRootNodeElement(doc));
        // The root's first child, which is a comment, a text or an element depending on the
        // document, as a third starting point.
        XMLDOMNode inner = DOM::GetChildNode(root, 0);
        // Each starting point is written both plain and pretty-printed and compared with the
        // library's writer.
        for (XMLDOMNode node : {doc, root, inner}) {
            for (bool pretty : {false, true}) {
                VBlobWithPtr blob;
                size_t size = 0;
                ASSERT_TRUE(DOM::SerializeToBlob(node, &blob, 0, size, pretty)) << xml;
                EXPECT_EQ(library(node, pretty), BlobText(blob, size)) << xml << (pretty ? " pretty" : "");
            }
        }
        DOM::ReleaseNode(doc);
        // The document was released just above, so TearDown must not release it again.
        fDocument = nullptr;
    }
    // The same documents built by the library's own parser are written alike.
    for (const char* xml : documents) {
        xercesc::XercesDOMParser parser;
        parser.setDoNamespaces(true);
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
        // Uses the system id "Blob", the one the wrapper gives a buffer loaded without a file ID.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml), std::strlen(xml), u"Blob");
        parser.parse(source);
        // The parser keeps ownership of its document, which it frees when it goes out of scope at
        // the end of the iteration.
        auto* built = reinterpret_cast<XMLDOMNode>(static_cast<xercesc::DOMNode*>(parser.getDocument()));
        ASSERT_TRUE(built) << xml;
        XMLDOMNode doc = Load(xml);
        ASSERT_TRUE(doc) << xml;
        for (bool pretty : {false, true}) {
            VBlobWithPtr blob;
            size_t size = 0;
            ASSERT_TRUE(DOM::SerializeToBlob(doc, &blob, 0, size, pretty)) << xml;
            EXPECT_EQ(library(built, pretty), BlobText(blob, size)) << xml << (pretty ? " pretty" : "");
        }
        DOM::ReleaseNode(doc);
        fDocument = nullptr;
    }
    // Stays in fDocument, so TearDown releases it.
    XMLDOMNode doc = Load(documents[6]);
    VString value;
    XMLDOMElement root = DOM::GetRootNodeElement(doc);
    // A prefixed attribute is found by its qualified name.
    EXPECT_TRUE(DOM::GetNodeElementAttribute(root, VString("p:a"), value));
    EXPECT_EQ("3", Text(value));
}

// A tree of many distinct names keeps each of them, and the names the
// library files itself (a declared default attribute) stay where it looks
// for them: made again after the many names, a name is still the same
// pooled text, not a second copy.
TEST_F(IXMLDomWrapperTest, ATreeOfManyDistinctNamesLeavesTheLibrarysOwnNamesWhereItFindsThem)
{
    // The ATTLIST gives every <d> a default p:a and a default xmlns:p, so the library makes the
    // prefix p each time a <d> is read.
    std::string xml = "<!DOCTYPE r [<!ATTLIST d p:a CDATA 'x' xmlns:p CDATA 'urn:p'>]><r>";
    xml += "<d/>";
    // 60000 distinct element names and 60000 distinct attribute names come between the first <d>
    // and the last.
    for (int i = 0; i < 60000; ++i)
        xml += "<e" + std::to_string(i) + " a" + std::to_string(i) + "=\"v\"/>";
    xml += "<d/></r>";
    XMLDOMNode doc = Load(xml);
    ASSERT_TRUE(doc);
    XMLDOMNode root = DOM::GetNodeFromNodeElement(DOM::GetRootNodeElement(doc));
    // Child i + 1, because child 0 is the first <d>.
    for (int i : {0, 31, 59999}) {
        XMLDOMElement element = DOM::GetNodeElement(DOM::GetChildNode(root, i + 1));
        VString text;
        DOM::GetNodeElementName(element, text);
        EXPECT_EQ("e" + std::to_string(i), Text(text));
        VString value;
        EXPECT_TRUE(DOM::GetNodeElementAttribute(element, VString(("a" + std::to_string(i)).c_str()), value));
        EXPECT_EQ("v", Text(value));
    }
    // The declared default attribute of the first <d>, made before the many
    // names, and of the last one, made after them: the library files and
    // finds its prefix the same way both times.
    auto element = [&](int index) {
        return static_cast<xercesc::DOMElement*>(
            reinterpret_cast<xercesc::DOMNode*>(DOM::GetNodeElement(DOM::GetChildNode(root, index))));
    };
    const xercesc::DOMAttr* before = element(0)->getAttributeNodeNS(u"urn:p", u"a");
    // Index 60001 is the last <d>: one <d>, then 60000 elements, then it.
    const xercesc::DOMAttr* after = element(60001)->getAttributeNodeNS(u"urn:p", u"a");
    ASSERT_NE(nullptr, before);
    ASSERT_NE(nullptr, after);
    ASSERT_NE(nullptr, before->getPrefix());
    // Compared as pointers: the same pooled text, not merely equal text.
    EXPECT_EQ(before->getPrefix(), after->getPrefix());
    EXPECT_EQ(before->getName(), after->getName());
}

// What a node holds that a copy must keep, its attributes and children
// after it, one line each.
std::string Described(const xercesc::DOMNode* node)
{
    // Prints "(null)" for a missing value, so a missing value and an empty string differ in the
    // output.
    auto text = [](const XMLCh* value) { return value ? Text(VString(value)) : std::string("(null)"); };
    // Node type, name, local name, prefix, namespace and value, the fields a copy must reproduce.
    std::string out = std::to_string(node->getNodeType()) + " " + text(node->getNodeName()) + " local " +
                      text(node->getLocalName()) + " prefix " + text(node->getPrefix()) + " ns " +
                      text(node->getNamespaceURI()) + " value " + text(node->getNodeValue());
    // For attributes, also whether it was specified or defaulted, whether it is an ID, and its
    // type name.
    if (node->getNodeType() == xercesc::DOMNode::ATTRIBUTE_NODE) {
        const auto* attr = static_cast<const xercesc::DOMAttr*>(node);
        const xercesc::DOMTypeInfo* type = attr->getSchemaTypeInfo();
        out += std::string(" specified ") + (attr->getSpecified() ? "yes" : "no") + " id " +
               (attr->isId() ? "yes" : "no") + " type " + text(type ? type->getTypeName() : nullptr);
    }
    out += "\n";
    // Only elements return attributes here; each is indented two spaces under its element.
    if (const xercesc::DOMNamedNodeMap* attributes = node->getAttributes()) {
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i)
            out += "  " + Described(attributes->item(i));
    }
    // Children are described depth first, after the node's own attributes.
    for (const xercesc::DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling())
        out += Described(child);
    return out;
}

// A copy is what the library's own copy of the document is, node for node,
// whatever made the tree: names, namespaces, attributes with their defaults,
// kinds and IDs, entity references and what they hold, elements without
// namespaces; and its defaults come back as the library's do.
TEST_F(IXMLDomWrapperTest, ACopyIsWhatTheLibrarysCopyIs)
{
    const char* const documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!--c--><r xmlns=\"urn:d\" "
        "xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\"><p:e>t<![CDATA[c]]><?pi d?></p:e><f/></r><!--after-->",
        "<!DOCTYPE r [<!ATTLIST d k CDATA 'x' id ID #IMPLIED><!ATTLIST r q CDATA 'y'><!ENTITY e \"<g a='1'>t</g>\">"
        "<!ENTITY v 'val'><!NOTATION n SYSTEM 'n'>]><r><d id=\"i1\"/><d k=\"z\"/><u a=\"&v;\">&e;&v;</u></r>",
        "<r><a z=\"1\" y=\"2\" x=\"3\"/><b/></r>",
    };
    for (const char* xml : documents) {
        XMLDOMNode doc = Load(xml);
        ASSERT_TRUE(doc) << xml;
        // Elements without namespaces, as written through the wrapper.
        XMLDOMElement root = DOM::GetRootNodeElement(doc);
        // A null namespace makes an element without namespaces, a different kind of node from one
        // made with a namespace.
        XMLDOMElement plain = DOM::CreateElement(DOM::GetNodeDocument(doc), nullptr, u"plain");
        ASSERT_TRUE(plain);
        reinterpret_cast<xercesc::DOMElement*>(plain)->setAttribute(u"id", u"i2");
        // Marks id as this element's ID attribute, so getElementById below can find "i2".
        reinterpret_cast<xercesc::DOMElement*>(plain)->setIdAttribute(u"id", true);
        reinterpret_cast<xercesc::DOMElement*>(root)->appendChild(reinterpret_cast<xercesc::DOMElement*>(plain));

        auto* source = reinterpret_cast<xercesc::DOMDocument*>(DOM::GetNodeDocument(doc));
        // The library's deep copy is the reference the wrapper's copy is compared with.
        auto* library = static_cast<xercesc::DOMDocument*>(source->cloneNode(true));
        XMLDOMDocument copied = DOM::CloneNodeDocument(doc);
        ASSERT_TRUE(copied) << xml;
        auto* copy = reinterpret_cast<xercesc::DOMDocument*>(copied);
        EXPECT_EQ(Described(library), Described(copy)) << xml;
        // A missing encoding counts as an empty string on both sides.
        EXPECT_EQ(Text(VString(library->getXmlEncoding() ? library->getXmlEncoding() : u"")),
                  Text(VString(copy->getXmlEncoding() ? copy->getXmlEncoding() : u"")))
            << xml;
        EXPECT_EQ(library->getXmlStandalone(), copy->getXmlStandalone()) << xml;
        // Each ID must be found in both copies or in neither.
        for (const XMLCh* id : {u"i1", u"i2"}) {
            EXPECT_EQ(library->getElementById(id) != nullptr, copy->getElementById(id) != nullptr) << xml;
        }
        // A default attribute removed comes back in both.
        for (xercesc::DOMDocument* each : {library, copy}) {
            xercesc::DOMNodeList* list = each->getElementsByTagName(u"d");
            for (XMLSize_t i = 0; i < list->getLength(); ++i)
                static_cast<xercesc::DOMElement*>(list->item(i))->removeAttribute(u"k");
        }
        EXPECT_EQ(Described(library), Described(copy)) << xml;
        // Both copies are released here; the original is released just after and cleared from
        // fDocument.
        library->release();
        copy->release();
        DOM::ReleaseNode(doc);
        fDocument = nullptr;
    }
}

// A copy keeps its names where the tree read keeps them, not in the
// library's fixed table of names, where 320,000 distinct element and
// attribute names took minutes: every name comes through.
TEST_F(IXMLDomWrapperTest, ACopyOfManyDistinctNamesKeepsEachOfThem)
{
    // 320,000 distinct element names and 640,000 distinct attribute names.
    constexpr int kNames = 320000;
    std::string xml = "<r xmlns:p=\"urn:p\">";
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        // Element n has attribute a{n} valued n, so a name mixed up with another shows as a wrong
        // value, and p:b{n} valued v in a declared namespace.
        xml += "<e" + n + " a" + n + "=\"" + n + "\" p:b" + n + "=\"v\"/>";
    }
    xml += "</r>";
    XMLDOMNode doc = Load(xml);
    ASSERT_TRUE(doc);
    XMLDOMDocument copied = DOM::CloneNodeDocument(doc);
    ASSERT_TRUE(copied);
    XMLDOMNode copy = DOM::GetNodeFromNodeDocument(copied);
    XMLDOMNode root = DOM::GetNodeFromNodeElement(DOM::GetRootNodeElement(copy));
    // Only elements are children of the root, so the count is exactly kNames.
    EXPECT_EQ(kNames, DOM::GetNumberOfChildrenNodes(root));
    // Samples the first, the second, one in the middle and the last, plus 4097.
    for (int i : {0, 1, 4097, kNames / 2, kNames - 1}) {
        const std::string n = std::to_string(i);
        XMLDOMElement element = DOM::GetNodeElement(DOM::GetChildNode(root, i));
        ASSERT_TRUE(element) << i;
        VString text;
        DOM::GetNodeElementName(element, text);
        EXPECT_EQ("e" + n, Text(text));
        EXPECT_TRUE(DOM::GetNodeElementAttribute(element, VString(("a" + n).c_str()), text)) << i;
        EXPECT_EQ(n, Text(text));
        EXPECT_TRUE(DOM::GetNodeElementAttribute(element, VString(("p:b" + n).c_str()), text)) << i;
        EXPECT_EQ("v", Text(text));
    }
    VBlobWithPtr original;
    VBlobWithPtr again;
    size_t originalSize = 0;
    size_t againSize = 0;
    ASSERT_TRUE(DOM::SerializeToBlob(doc, &original, 0, originalSize, false));
    ASSERT_TRUE(DOM::SerializeToBlob(copy, &again, 0, againSize, false));
    // The copy writes the same bytes as the original.
    EXPECT_EQ(BlobText(original, originalSize), BlobText(again, againSize));
    // The copy is released here; the original stays in fDocument for TearDown.
    DOM::ReleaseNode(copy);
}

TEST_F(IXMLDomWrapperTest, SerializedUTF8HasCarriageReturnsOnly)
{
    XMLDOMNode doc = Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>x</a><b>y</b></r>");
    ASSERT_TRUE(doc);
    VBlobWithPtr blob;
    // The blob starts with four bytes, and the document is written after them, at offset 4.
    ASSERT_TRUE(blob.PutData("HEAD", 4, 0) == VE_OK);
    size_t size = 0;
    // size returns the bytes written past the offset, so the whole blob is read as size + 4.
    ASSERT_TRUE(DOM::SerializeToBlob(doc, &blob, 4, size, true));
    std::string bytes = BlobText(blob, size + 4);
    EXPECT_EQ("HEAD<?xml", bytes.substr(0, 9));
    // With pretty-printing on, lines end with \r alone: no \n is left anywhere.
    EXPECT_EQ(std::string::npos, bytes.find('\n'));
    // Pretty-printing indents each level by two spaces.
    EXPECT_NE(std::string::npos, bytes.find("\r  <a>x</a>\r")) << bytes;

    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("out.xml")));
    // The file already holds longer content than the document.
    ASSERT_TRUE(fTemp.WriteFile("out.xml", "older and much longer content than the document"));
    ASSERT_TRUE(DOM::WriteToFile(doc, *file, true));
    // The file ends up with exactly the serialized bytes, so none of the older content is left
    // after them.
    EXPECT_EQ(bytes.substr(4), fTemp.ReadFile("out.xml"));
}

TEST_F(IXMLDomWrapperTest, LineEndConversionByEncoding)
{
    struct Case {
        const char* encoding;
        // Each character is written as one unit of width bytes.
        std::u16string text;  // written as units of the encoding's width
        size_t width;
        bool convert;
        std::u16string expected;
    } cases[] = {
        {"UTF-8", u"a\r\nb\nc\rd", 1, true, u"a\rb\rc\rd"},
        {"utf-16", u"a\r\nb\nc", 2, true, u"a\rb\rc"},
        {"UCS-4", u"a\nb", 4, true, u"a\rb"},
        {"ISO-8859-1", u"a\nb", 1, true, u"a\nb"},
        {"UTF-8", u"a\nb", 1, false, u"a\nb"},
    };
    auto encode = [](const std::u16string& text, size_t width) {
        std::string bytes;
        for (char16_t c : text) {
            // Widened to 32 bits, and the first width bytes are taken; on a little-endian machine
            // those are the low bytes. For example, 'a' at width 2 gives 0x61 0x00.
            uint32_t unit = c;
            bytes.append(reinterpret_cast<const char*>(&unit), width);  // little-endian machine
        }
        return bytes;
    };
    for (const Case& c : cases) {
        xercesc::MemBufFormatTarget target;
        std::string in = encode(c.text, c.width);
        // Fills the target with raw bytes, with no transcoding.
        target.writeChars(reinterpret_cast<const XMLByte*>(in.data()), in.size(), nullptr);
        VBlobWithPtr blob;
        size_t size = 0;
        ASSERT_TRUE(DOM::CopyMemBufFormatTargetToBlob(
            &blob, 0, size, reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target), VString(c.encoding), c.convert));
        EXPECT_EQ(encode(c.expected, c.width), BlobText(blob, size)) << c.encoding;
    }
}

TEST_F(IXMLDomWrapperTest, ReplaysTreesIntoHandlers)
{
    // Holds an attribute, a stylesheet instruction, text, a CDATA section and a comment.
    XMLDOMNode doc = Load("<r a=\"1\"><?xml-stylesheet href=\"s.xsl\"?>t<c><![CDATA[d]]></c><!-- no --></r>");
    ASSERT_TRUE(doc);
    auto log = std::make_shared<EventLog>();
    VRefPtr<RecordingHandler> root = VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log, "#root"));
    EXPECT_TRUE(DOM::Parse(doc, root.Get()));
    // The comment gives no event, the CDATA comes as text, and the stylesheet instruction comes as
    // start, href and end events.
    EventLog expected = {"#root start r", "r attr a=1", "r style-start", "r style href=s.xsl", "r style-end",
                         "r text t",      "r start c",  "c text d",      "c end c",            "r end r"};
    EXPECT_EQ(expected, *log);
    // After the replay, only this reference to the root handler remains.
    EXPECT_EQ(1, root->GetRefCount());

    log->clear();
    VRefPtr<RecordingHandler> refusing =
        VRefPtr<RecordingHandler>::Adopt(new RecordingHandler(log, "#root", {"r"}));
    // The refusal makes the replay return false.
    EXPECT_FALSE(DOM::Parse(doc, refusing.Get()));
    EXPECT_EQ(EventLog{"#root start r"}, *log);  // the refusal itself, nothing of r
}

// Follows how deep the replay goes and whether every element it opened ends.
struct DepthLog {
    // How many elements are open at this moment.
    int open = 0;
    // The greatest number ever open at once.
    int deepest = 0;
    // How many elements have ended.
    int ends = 0;
};

class DepthHandler : public VObject, public IXMLHandler {
public:
    explicit DepthHandler(std::shared_ptr<DepthLog> log) : fLog(std::move(log)) {}
    IXMLHandler* StartElement(const VString&) override
    {
        // Counts the element as open before updating the deepest level, so the outermost element
        // counts as level 1.
        fLog->deepest = std::max(fLog->deepest, ++fLog->open);
        // Each child handler shares the same log, so counts add up across the whole tree.
        return new DepthHandler(fLog);
    }
    void EndElement(const VString&) override
    {
        // An element that ends closes one level and counts one end.
        --fLog->open;
        ++fLog->ends;
    }

private:
    std::shared_ptr<DepthLog> fLog;
};

TEST_F(IXMLDomWrapperTest, ReplaysTreesDeeperThanASmallStackHolds)
{
    // 5000 nested <e> elements around the text x.
    const int depth = 5000;
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    xml += "x";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    auto log = std::make_shared<DepthLog>();
    bool built = false;
    bool replayed = false;
    // The library clones and serializes by recursion: those refuse the tree.
    bool cloned = true;
    bool serialized = true;
    std::vector<VError> raised;
    // Runs on its own task, created with 256 * 1024 as its first argument: the small stack the
    // test's name speaks of.
    VTask* task = new VTask(256 * 1024, eTaskStylePreemptive, [&] {
        XMLDOMNode doc = DOM::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        // Building the deep tree must succeed on this stack, because the replay needs it.
        built = doc != nullptr;
        if (!doc)
            return;
        VRefPtr<DepthHandler> root = VRefPtr<DepthHandler>::Adopt(new DepthHandler(log));
        // The replay must reach every level and end each one.
        replayed = DOM::Parse(doc, root.Get());
        // Installed after the replay, so raised collects only what the clone and the serialize
        // raise.
        StErrorContextInstaller errors(false, true);
        XMLDOMDocument clone = DOM::CloneNodeDocument(doc);
        cloned = clone != nullptr;
        VBlobWithPtr blob;
        size_t size = 0;
        serialized = DOM::SerializeToBlob(doc, &blob, 0, size, false);
        for (const VErrorBase* error : errors.GetContext()->GetErrors())
            raised.push_back(error->GetError());
        // The document is released inside the task, on the same stack that built it.
        DOM::ReleaseNode(doc);
    });
    // Starts the task; the test then waits for it to finish before reading any result.
    ASSERT_TRUE(task->Run());
    EXPECT_TRUE(task->WaitForDeath(60000));
    task->Release();
    ASSERT_TRUE(built);
    EXPECT_TRUE(replayed);
    // Every level was opened and every one ended, leaving none open.
    EXPECT_EQ(depth, log->deepest);
    EXPECT_EQ(depth, log->ends);
    EXPECT_EQ(0, log->open);
    EXPECT_FALSE(cloned);
    EXPECT_FALSE(serialized);
    // The same error once for the refused clone and once for the refused serialize.
    EXPECT_EQ((std::vector<VError>{MakeBKitError(108), MakeBKitError(108)}), raised);
}

}  // namespace
}  // namespace bkit::test
