// VValueBagXMLTest.cpp - the XML text of bags, the link file, reading XML into bags and DOM trees.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "basekit/bags/VPackedDictionary.h"
#include "basekit/bags/VXMLBagHandler.h"
#include "basekit/files/VFile.h"
#include "basekit/files/VMemoryStream.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTask.h"
#include "basekit/values/VBlob.h"
#include "basekit/values/VScalars.h"
#include "basekit/xml/IXMLDomWrapper.h"
#include "basekit/xml/VXMLParser.h"
#include "support/TempFolder.h"
#include "xml/XMLTestSupport.h"

namespace bkit::test {
namespace {

using Bag = VRefPtr<VValueBag>;

// Wraps a freshly allocated empty bag through Adopt, the form each test here uses for objects made
// with new.
Bag NewBag() { return Bag::Adopt(new VValueBag()); }

// Renders the bag as XML under the given root name and converts the result to std::string, so
// gtest can compare it with a literal and print both sides when they differ.
std::string Dump(const VValueBag& bag, const char* root, bool indented)
{
    VString out;
    bag.DumpXML(out, VString(root), indented);
    return to_string(out);
}

// Copies the UTF-16 code units by pointer and explicit length, so an embedded NUL or a lone
// surrogate is kept rather than ending the copy.
std::u16string U16(const VString& s) { return std::u16string(s.GetCPointer(), static_cast<size_t>(s.GetLength())); }

// Every test gets fTemp from TempFolderTest for its scratch files; fLibrary is constructed before
// each test body and destroyed after it, so whatever StXMLParserInit sets up spans the whole test.
class VValueBagXMLTest : public TempFolderTest {
protected:
    StXMLParserInit fLibrary;
};

// The expected bytes pin the writer's layout: an XML declaration with no line break after it,
// attributes in the order they were set, booleans as true and false, an ampersand escaped as
// &amp;, and a self-closing root when the bag has no elements.
TEST_F(VValueBagXMLTest, LinkFileIsWrittenByteForByte)
{
    // Static, so each packed key is built once, however often the test runs.
    static const StPackedDictionaryKey isRemote("is_remote"), serverDatabaseName("server_database_name"),
        serverPath("server_path"), cacheFolderName("cache_folder_name"),
        remoteSharedResources("remote_shared_resources");
    Bag bag = NewBag();
    bag->SetBool(isRemote, true);
    bag->SetString(serverDatabaseName, VString("Caf\xC3\xA9 & Co"));
    bag->SetString(serverPath, VString("10.0.0.1:19812"));
    bag->SetString(cacheFolderName, VString("cache"));
    bag->SetBool(remoteSharedResources, false);
    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("ZizozazIzudud.Zanthlink")));
    ASSERT_EQ(WriteBagToFileInXML(*bag, VString("database_shortcut"), file.Get(), false), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("ZizozazIzudud.Zanthlink"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" "
              "server_database_name=\"Caf\xC3\xA9 &amp; Co\" server_path=\"10.0.0.1:19812\" "
              "cache_folder_name=\"cache\" remote_shared_resources=\"false\"/>");
    // A replaced file holds the new content only.
    Bag small = NewBag();
    // The second bag is much shorter than the first, so any tail left over from the earlier,
    // longer content would show up in the comparison.
    ASSERT_EQ(WriteBagToFileInXML(*small, VString("r"), file.Get(), false), VE_OK);
    EXPECT_EQ(fTemp.ReadFile("ZizozazIzudud.Zanthlink"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>");
    // A null file is answered with VE_OK rather than with an error.
    EXPECT_EQ(WriteBagToFileInXML(*small, VString("r"), nullptr, false), VE_OK);
}

// Each case builds a bag from JSON and writes it under a root name; offending is the name the last
// error must report in its "name" parameter.
TEST_F(VValueBagXMLTest, NamesThatAreNoXMLNamesWriteNothing)
{
    struct Case {
        const char* json;
        const char* root;
        const char* offending;  // null: the bag is written
    } const cases[] = {
        {"{\"a=\\\"1\\\" evil\":\"x\",\"el em\":[{}]}", "bag", "a=\"1\" evil"},
        {"{\"ok\":\"x\",\"el em\":[{\"k\":\"v\"}]}", "bag", "el em"},
        {"{\"kid\":[{\"deep\":[{\"a>b\":\"1\"}]}]}", "bag", "a>b"},
        {"{\"1st\":\"x\"}", "bag", "1st"},
        {"{\"\":\"x\"}", "bag", ""},
        {"{\"a\":\"x\"}", "r s", "r s"},
        {"{\"a\":\"x\"}", "", ""},
        // Names XML allows, text content and an empty list of a bad name.
        {"{\"x:y\":\"1\",\"_z\":\"2\",\"\xC3\xA9t\xC3\xA9\":\"3\",\"__CDATA\":\"t\",\"bad name\":[]}", "r", nullptr},
    };
    // Written before every case, so a failing write can be shown to leave the earlier content
    // exactly as it was.
    const std::string previous = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><old/>";
    for (const Case& c : cases) {
        Bag bag = NewBag();
        ASSERT_EQ(bag->FromJSONString(VString(c.json)), VE_OK) << c.json;
        // Rewriting the old content on each pass keeps a case that succeeds from changing what the
        // next case compares against.
        ASSERT_TRUE(fTemp.WriteFile("link.xml", previous));
        VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("link.xml")));
        VPtrStream stream;
        stream.OpenWriting();
        // Errors thrown by the writes below are collected here, so the last one's parameters can
        // be read once the writes have returned.
        StErrorContextInstaller errors(false, true);
        VError toFile = WriteBagToFileInXML(*bag, VString(c.root), file.Get(), false);
        VError toStream = WriteBagToStreamInXML(*bag, &stream);
        // In the accepted case the text node, the allowed names and the empty list of a bad name
        // must all survive a read back; comparing the two dumps sidesteps the value kinds that
        // reading changes.
        if (c.offending == nullptr) {
            EXPECT_EQ(toFile, VE_OK) << c.json;
            Bag read = NewBag();
            EXPECT_EQ(LoadBagFromXML(file.Get(), VString(c.root), *read), VE_OK);
            EXPECT_EQ(Dump(*read, c.root, false), Dump(*bag, c.root, false));
            continue;
        }
        // A refused name must leave the file untouched: the name is checked before any byte of the
        // old content is replaced.
        EXPECT_EQ(toFile, VE_INVALID_PARAMETER) << c.json;
        EXPECT_EQ(fTemp.ReadFile("link.xml"), previous) << c.json;
        // The stream form always names its root "bag".
        if (std::string(c.root) != c.offending) {
            EXPECT_EQ(toStream, VE_INVALID_PARAMETER) << c.json;
            // An empty stream shows that the check runs before the writer emits anything, not
            // partway through the output.
            EXPECT_EQ(stream.GetSize(), 0) << c.json;
        }
        ASSERT_NE(errors.GetContext(), nullptr);
        ASSERT_FALSE(errors.GetContext()->GetErrors().empty());
        VString name;
        // The last error carries the refused name under "name", including an empty name for the
        // cases whose key or root is "".
        errors.GetContext()->GetErrors().back()->GetParameters()->GetProperty(VString("name")).GetString(name);
        EXPECT_EQ(to_string(name), c.offending) << c.json;
    }
}

// The MemoryFile set up here makes the write fail; the writer must report VE_FILE_CANNOT_WRITE,
// must not ask to delete the file, and must leave its content as it was.
TEST_F(VValueBagXMLTest, FailedWriteKeepsThePreviousFile)
{
    Bag bag = NewBag();
    bag->SetString("server_path", VString("10.0.0.1"));
    VRefPtr<MemoryFile> file = VRefPtr<MemoryFile>::Adopt(new MemoryFile("<old/>", true));
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(WriteBagToFileInXML(*bag, VString("database_shortcut"), file.Get(), false), VE_FILE_CANNOT_WRITE);
    EXPECT_FALSE(file->DeleteAsked());
    EXPECT_EQ(file->Content(), "<old/>");
}

// Pins the exact text of DumpXML: indentation adds a line break and one tab per level, the flat
// form still breaks the line after a parent's opening tag, and text is written raw or inside CDATA
// sections depending on what it holds.
TEST_F(VValueBagXMLTest, WriterLayouts)
{
    auto withChild = [] {
        Bag bag = NewBag();
        bag->AddElement("x", NewBag().Get());
        return bag;
    };
    auto withText = [](const char* text) {
        Bag bag = NewBag();
        bag->AppendToCData(VString(text));
        return bag;
    };
    Bag markers = NewBag();
    // These two marker keys are set so the "markers skipped" case can show that only n reaches the
    // output.
    markers->SetBool(VValueBagKeys::ObjectUnic(), true);
    markers->SetString(VValueBagKeys::PropertyNameInJSArray(), VString("p"));
    markers->SetLong("n", 3);
    Bag textAndChild = withText("hi");
    textAndChild->SetString("a", VString("1"));
    textAndChild->AddElement("c", NewBag().Get());
    Bag nested = withChild();
    // GetNth counts from 1: index 1 is the single x that withChild added.
    nested->GetElements("x")->GetNth(1)->AddElement("y", NewBag().Get());

    struct Case {
        const char* what;
        Bag bag;
        bool indented;
        const char* expected;
    } cases[] = {
        {"indented child", withChild(), true, "<r>\n\t<x/>\n</r>"},
        {"flat child", withChild(), false, "<r>\n<x/></r>"},
        {"nested indented", nested, true, "<r>\n\t<x>\n\t\t<y/>\n\t</x>\n</r>"},
        {"spaces only", withText("   "), true, "<r>   </r>"},
        {"empty text", withText(""), true, "<r>\n</r>"},
        {"markup in text", withText("a<b"), true, "<r><![CDATA[a<b]]></r>"},
        {"section end in text", withText("a]]>b"), false, "<r><![CDATA[a]]>]]<![CDATA[>b]]></r>"},
        {"tab with other text", withText("a\tb"), false, "<r><![CDATA[a\tb]]></r>"},
        {"markers skipped", markers, false, "<r n=\"3\"/>"},
        {"text after children", textAndChild, true, "<r a=\"1\">\n\t<c/>hi</r>"},
    };
    // For "a]]>b" the writer closes a section after "a", writes "]]" as plain text and opens a new
    // section for ">b", so no section ever contains its own terminator while the text reads back
    // whole.
    for (const Case& c : cases)
        EXPECT_EQ(Dump(*c.bag, "r", c.indented), c.expected) << c.what;
}

// Texts that XML can carry read back unchanged; the characters it cannot carry
// are left out, and nothing after a NUL escapes escaping.
TEST_F(VValueBagXMLTest, TrickyTextsReadBack)
{
    // A one-character string holding NUL, so the concatenation in the cases keeps the NUL; a
    // literal with an embedded \0 would be cut short there when turned into a string.
    const std::u16string nul(1, u'\0');
    struct Case {
        std::u16string written;
        std::u16string read;
    } cases[] = {
        {u"plain", u"plain"},
        {u"a\tb\nc\rd", u"a\tb\nc\rd"},
        {u"line\r\nend", u"line\r\nend"},
        {u"<&>\"'", u"<&>\"'"},
        {u"x]]>y]]]>z", u"x]]>y]]]>z"},
        {u"a" + nul + u"<b>&", u"a<b>&"},
        {u"a\u0001b\uFFFFc\uFFFEd", u"abcd"},
        {u"pair \U0001F600 lone \xD800!", u"pair \U0001F600 lone !"},
    };
    for (const Case& c : cases) {
        Bag bag = NewBag();
        // Built with an explicit length, so the NUL and everything after it stay in the value
        // being written.
        const VString written(c.written.data(), static_cast<VIndex>(c.written.size()));
        bag->SetString("attr", written);
        Bag child = NewBag();
        child->AppendToCData(VString(u"t") + written);  // text that needs a section, so spaces count
        bag->AddElement("kid", child.Get());
        VString xml;
        // The flat form is used so that no line breaks or tabs added by the writer mix with the
        // text under test.
        bag->DumpXML(xml, VString("root"), false);

        Bag read = NewBag();
        // In the expected reads, a NUL, U+0001, U+FFFE, U+FFFF and a lone surrogate are dropped,
        // while a valid surrogate pair and the markup after the NUL come back intact.
        ASSERT_EQ(LoadBagFromXML(xml, VString("root"), *read), VE_OK) << to_string(xml);
        VString attr;
        ASSERT_TRUE(read->GetString("attr", attr));
        EXPECT_EQ(U16(attr), c.read) << to_string(xml);
        VString text;
        ASSERT_NE(read->GetUniqueElementByPath(VString("kid")), nullptr);
        // The child's text is compared with the same expectation as the attribute, prefixed by the
        // "t" written before it.
        read->GetUniqueElementByPath(VString("kid"))->GetCData(text);
        EXPECT_EQ(U16(text), u"t" + c.read) << to_string(xml);
    }
}

// The expected root is matched regardless of case ("BAG" fills the bag) and an empty name accepts
// any root; a different name is no error, but it leaves the bag empty.
TEST_F(VValueBagXMLTest, ReadingFollowsTheExpectedRootName)
{
    const VString xml("<?xml version=\"1.0\"?><bag a=\"1\"><c/><c x=\"2\"/></bag>");
    struct Case {
        const char* root;
        bool filled;
    } cases[] = {{"bag", true}, {"BAG", true}, {"", true}, {"other", false}};
    for (const Case& c : cases) {
        Bag bag = NewBag();
        EXPECT_EQ(LoadBagFromXML(xml, VString(c.root), *bag), VE_OK) << c.root;
        if (!c.filled) {
            EXPECT_TRUE(bag->IsEmpty()) << c.root;
            continue;
        }
        VString a;
        ASSERT_TRUE(bag->GetString("a", a)) << c.root;
        EXPECT_EQ(to_string(a), "1");
        // Reading keeps attribute values as strings: "1" does not become a number here, unlike
        // what ParseXMLValue infers.
        EXPECT_EQ(bag->GetAttributeValue("a")->GetValueKind(), VK_STRING);
        ASSERT_NE(bag->GetElements("c"), nullptr);
        ASSERT_EQ(bag->GetElements("c")->GetCount(), 2);
        VString x;
        EXPECT_TRUE(bag->GetElements("c")->GetNth(2)->GetString("x", x));
        EXPECT_EQ(to_string(x), "2");
    }
    // A document that does not parse answers the parser's error.
    Bag bag = NewBag();
    StErrorContextInstaller quiet(false, true);
    // Any result other than VE_OK passes; the exact code is whatever the parser reports.
    EXPECT_NE(LoadBagFromXML(VString("<bag><unclosed></bag>"), VString("bag"), *bag), VE_OK);

    // Nesting beyond what bags take is refused, not followed.
    std::string deep;
    // The expected root "a" matches, so 1100 nested levels can only be refused for their depth.
    for (int i = 0; i < 1100; ++i)
        deep += "<a>";
    for (int i = 0; i < 1100; ++i)
        deep += "</a>";
    Bag nested = NewBag();
    EXPECT_EQ(LoadBagFromXML(VString(deep.c_str()), VString("a"), *nested), VE_XML_FATAL_ERROR);
}

// Checks that storing attributes costs a bounded number of dictionary probes each: 8 probes for
// each of 20000 attributes allows 160000 in all, far below the roughly 200 million a scan over all
// earlier keys would need.
TEST_F(VValueBagXMLTest, AnElementOfManyAttributesIsReadAtAFewProbesAnAttribute)
{
    constexpr int kAttributes = 20000;
    std::string xml = "<bag";
    for (int i = 0; i < kAttributes; ++i)
        xml += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    xml += "/>";
    Bag bag = NewBag();
    // The probe counter is global, so only the difference across the load is measured.
    const uint64_t before = _GetDictionaryProbesForTesting();
    ASSERT_EQ(LoadBagFromXML(VString(xml.c_str()), VString("bag"), *bag), VE_OK);
    EXPECT_LE(_GetDictionaryProbesForTesting() - before, 8u * kAttributes);
    ASSERT_EQ(bag->GetAttributesCount(), kAttributes);
    // Steps of 1999 sample 11 names, from a0 up to a19990.
    for (int i = 0; i < kAttributes; i += 1999) {
        const std::string name = "a" + std::to_string(i);
        VString value;
        ASSERT_TRUE(bag->GetString(name.c_str(), value)) << name;
        EXPECT_EQ(to_string(value), std::to_string(i));
    }
}

// levels counts the root too, so the 200 empty b siblings sit one level past kMaxDepth; each is
// too deep, yet the error context must hold exactly one error, not one per sibling.
TEST_F(VValueBagXMLTest, ElementsTooDeepAreRefusedWithOneError)
{
    // The root and kMaxDepth levels below it are taken; every one of the
    // siblings one level further is refused.
    const size_t levels = static_cast<size_t>(VXMLBagHandler::kMaxDepth) + 1;
    std::string xml;
    for (size_t i = 0; i < levels; ++i)
        xml += "<a>";
    for (int i = 0; i < 200; ++i)
        xml += "<b/>";
    for (size_t i = 0; i < levels; ++i)
        xml += "</a>";
    Bag bag = NewBag();
    StErrorContextInstaller errors(false, true);
    EXPECT_EQ(VE_XML_FATAL_ERROR, LoadBagFromXML(VString(xml.c_str()), VString("a"), *bag));
    ASSERT_TRUE(errors.GetContext());
    EXPECT_EQ(1, errors.GetContext()->GetErrorCount());
}

// A bag for every element: what entities expand to counts against the
// parse's memory cap, what the document holds itself does not come near it.
TEST_F(VValueBagXMLTest, ElementsFromEntitiesAreBoundedByTheParseMemory)
{
    // 1000 copies of "<a/>" make a 4000-character entity; 400 references to it expand to 1.6
    // million characters and 400000 elements.
    constexpr size_t kElements = 400000;
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "<a/>";
    // 1.6 M characters expanded, well within the expansion bound; declared,
    // so that no validation error stops the parse first.
    std::string expanded = "<!DOCTYPE r [<!ELEMENT r (a)*><!ELEMENT a EMPTY><!ENTITY e \"" + thousand + "\">]><r>";
    for (size_t i = 0; i < kElements / 1000; ++i)
        expanded += "&e;";
    expanded += "</r>";
    std::string written = "<r>";
    for (size_t i = 0; i < kElements / 1000; ++i)
        written += thousand;
    written += "</r>";

    // A bag with no "a" elements yields a null list, which counts as zero.
    auto count = [](const VValueBag& bag) {
        VBagArray* elements = bag.GetElements("a");
        return elements ? static_cast<size_t>(elements->GetCount()) : 0;
    };
    // The parse of a string counts two bytes a character.
    const size_t cap = XMLParseMemoryCap(expanded.size() * sizeof(UniChar));
    // A precondition for the test to mean anything: the accounted size of all 400000 elements must
    // exceed the cap, or the expanded parse would never be stopped.
    ASSERT_GT(kElements * kXMLHandlerNodeBytes, cap);
    StErrorContextInstaller quiet(false, true);
    Bag stopped = NewBag();
    EXPECT_EQ(VE_XML_FATAL_ERROR, LoadBagFromXML(VString(expanded.c_str()), VString("r"), *stopped));
    // The parse stops partway: some elements are already in the bag, and what they account for
    // stays within the cap.
    EXPECT_GT(count(*stopped), 0u);
    EXPECT_LE(count(*stopped) * kXMLHandlerNodeBytes, cap);

    Bag whole = NewBag();
    // The same 400000 elements written out in full must all be read, since the document's own text
    // is not held to that cap.
    EXPECT_EQ(VE_OK, LoadBagFromXML(VString(written.c_str()), VString("r"), *whole));
    EXPECT_EQ(kElements, count(*whole));
}

TEST_F(VValueBagXMLTest, WrittenDocumentsReadBackAsTheSameTree)
{
    Bag bag = NewBag();
    bag->SetString("name", VString("n\"1\""));
    bag->SetLong("count", 7);
    // Three item children, each with a text child whose "<" needs a CDATA section, so elements,
    // attributes and escaped text all round-trip through a real file.
    for (int i = 0; i < 3; ++i) {
        Bag child = NewBag();
        child->SetLong("i", i);
        Bag grand = NewBag();
        grand->AppendToCData(VString("if a < b"));
        child->AddElement("g", grand.Get());
        bag->AddElement("item", child.Get());
    }
    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(new VFile(fTemp.FilePath("bag.xml")));
    ASSERT_EQ(WriteBagToFileInXML(*bag, VString("doc"), file.Get(), false), VE_OK);
    Bag read = NewBag();
    ASSERT_EQ(LoadBagFromXML(file.Get(), VString("doc"), *read), VE_OK);
    // Attributes come back as strings: compare the XML texts.
    EXPECT_EQ(Dump(*read, "doc", true), Dump(*bag, "doc", true));
}

// WriteBagToStreamInXML and ReadBagFromStreamInXML must be used as a pair: the reader first
// consumes a marker the writer put in front of the XML.
TEST_F(VValueBagXMLTest, StreamFormRoundTripAndOwnError)
{
    Bag bag = NewBag();
    bag->SetString("k", VString("v & w"));
    bag->AddElement("e", NewBag().Get());
    VPtrStream stream;
    stream.OpenWriting();
    ASSERT_EQ(WriteBagToStreamInXML(*bag, &stream), VE_OK);
    // The stream is closed for writing before it is reopened for reading from the start.
    stream.CloseWriting();

    // An older error on the caller's stack does not become this read's result.
    StErrorContextInstaller outer(false, true);
    // This error sits in the installed context before the read starts; the read must still answer
    // VE_OK, judged by its own outcome alone.
    vThrowUserGeneratedError(VE_UNKNOWN_ERROR, VString("older"));
    stream.OpenReading();
    Bag read = NewBag();
    EXPECT_EQ(ReadBagFromStreamInXML(*read, &stream), VE_OK);
    stream.CloseReading();
    EXPECT_EQ(Dump(*read, "bag", false), Dump(*bag, "bag", false));

    // Another marker reads nothing more.
    VPtrStream other;
    other.OpenWriting();
    // A four-byte value the reader does not take as its marker: it consumes those 4 bytes, reads
    // nothing more, leaves the bag empty and still answers VE_OK.
    other.PutLong(2);
    other.CloseWriting();
    other.OpenReading();
    Bag untouched = NewBag();
    EXPECT_EQ(ReadBagFromStreamInXML(*untouched, &other), VE_OK);
    EXPECT_EQ(other.GetPos(), 4);
    EXPECT_TRUE(untouched->IsEmpty());
}

// Writes a bag under an element of a parsed DOM tree and reads it back from there; attributes
// return as strings, so 2.5 reads as "2.5" and true as "true".
TEST_F(VValueBagXMLTest, DomTreesBothWays)
{
    Bag bag = NewBag();
    bag->SetString("s", VString("a&b"));
    bag->SetReal("r", 2.5);
    Bag child = NewBag();
    child->SetBool("flag", true);
    bag->AddElement("kid", child.Get());
    bag->AddElement("kid", NewBag().Get());

    const std::string xml = "<?xml version=\"1.0\"?><root/>";
    XMLDOMNode doc = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    XMLDOMElement root = IXMLDomWrapper::GetRootNodeElement(doc);
    std::vector<XMLDOMNode> created;
    // created receives the nodes the write made, two here, matching the two kid elements; the
    // attributes s and r add none.
    EXPECT_EQ(WriteBagToDomXML(*bag, IXMLDomWrapper::GetNodeFromNodeElement(root), &created), VE_OK);
    EXPECT_EQ(created.size(), 2u);
    // The document node is no element, so the write refuses it with VE_INVALID_PARAMETER.
    EXPECT_EQ(WriteBagToDomXML(*bag, doc, nullptr), VE_INVALID_PARAMETER);

    Bag read = NewBag();
    EXPECT_EQ(ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *read), VE_OK);
    VString s, r, flag;
    EXPECT_TRUE(read->GetString("s", s));
    EXPECT_TRUE(read->GetString("r", r));
    EXPECT_EQ(to_string(s), "a&b");
    EXPECT_EQ(to_string(r), "2.5");
    ASSERT_NE(read->GetElements("kid"), nullptr);
    EXPECT_EQ(read->GetElements("kid")->GetCount(), 2);
    EXPECT_TRUE(read->GetElements("kid")->GetNth(1)->GetString("flag", flag));
    EXPECT_EQ(to_string(flag), "true");
    // Reading from the document node is refused with VE_XML_ERROR, unlike the element above.
    EXPECT_EQ(ReadBagFromDomXML(doc, *read), VE_XML_ERROR);
    // Releasing the document node frees the whole tree, root element included.
    IXMLDomWrapper::ReleaseNode(doc);
}

// What a bag written into a tree makes of its names, as the library made it
// when it kept them: prefixes resolved by the element written into (or the
// fixed "xml"), an "id" found as an ID, the defaults the document type gives
// an element, and a name that is no XML name refused.
TEST_F(VValueBagXMLTest, NamesWrittenIntoATreeAreWhatTheLibraryMadeOfThem)
{
    // The internal subset gives d a default k of "x", and the root binds the prefix p, so the
    // write can be checked against both.
    const std::string xml = "<!DOCTYPE root [<!ATTLIST d k CDATA 'x'>]><root xmlns:p=\"urn:p\"/>";
    Bag bag = NewBag();
    bag->SetString("xml:lang", VString("fr"));
    Bag prefixed = NewBag();
    prefixed->SetString("p:a", VString("1"));
    prefixed->SetString("id", VString("i1"));
    bag->AddElement("p:e", prefixed.Get());
    Bag declared = NewBag();
    declared->SetString("m", VString("2"));
    bag->AddElement("d", declared.Get());
    bag->AddElement("q:u", NewBag().Get());
    XMLDOMNode doc = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    XMLDOMNode root = IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(doc));
    EXPECT_EQ(WriteBagToDomXML(*bag, root, nullptr), VE_OK);
    VBlobWithPtr blob;
    size_t size = 0;
    // Serializing root shows that the unbound prefix q is written as it stands and that d's
    // default k is not written out, though it can still be read below.
    ASSERT_TRUE(IXMLDomWrapper::SerializeToBlob(root, &blob, 0, size, false));
    std::string written(size, '\0');
    ASSERT_EQ(blob.GetData(written.data(), size, 0), VE_OK);
    EXPECT_EQ(written,
              "<root xml:lang=\"fr\" xmlns:p=\"urn:p\"><p:e id=\"i1\" p:a=\"1\"/><d m=\"2\"/><q:u/></root>");
    EXPECT_NE(IXMLDomWrapper::FindNodeElementByID(doc, VString("i1")), nullptr);
    XMLDOMElement first = IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(root, 0));
    VString value;
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(first, VString("p:a"), value));
    EXPECT_EQ(to_string(value), "1");
    XMLDOMElement second = IXMLDomWrapper::GetNodeElement(IXMLDomWrapper::GetChildNode(root, 1));
    EXPECT_TRUE(IXMLDomWrapper::GetNodeElementAttribute(second, VString("k"), value));
    EXPECT_EQ(to_string(value), "x");
    // The wrapper's element handle is cast to the Xerces-C element so that the namespace URI and
    // local name of p:e can be checked directly.
    const auto* element = reinterpret_cast<xercesc::DOMElement*>(first);
    EXPECT_EQ(to_string(VString(element->getNamespaceURI())), "urn:p");
    EXPECT_EQ(to_string(VString(element->getLocalName())), "e");

    Bag bad = NewBag();
    bad->AddElement("1bad", NewBag().Get());
    // "1bad" starts with a digit, so it is no XML name and the write must fail.
    EXPECT_NE(WriteBagToDomXML(*bad, root, nullptr), VE_OK);
    IXMLDomWrapper::ReleaseNode(doc);
}

// A bag written into a tree keeps its names where a tree read from a
// document keeps them, not in the library's fixed table of names, where
// 320,000 distinct element names took half a minute: every name comes
// through, with its attribute of a name of its own.
TEST_F(VValueBagXMLTest, ABagOfManyDistinctNamesWrittenIntoATreeKeepsEachOfThem)
{
    // One distinct element name and one distinct attribute name per child, 320000 of each, so the
    // number of names, not their size, is what grows.
    constexpr int kNames = 320000;
    Bag bag = NewBag();
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        Bag child = NewBag();
        child->SetLong(("a" + n).c_str(), i);
        bag->AddElement(("e" + n).c_str(), child.Get());
    }
    const std::string xml = "<root/>";
    XMLDOMNode doc = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    XMLDOMNode root = IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(doc));
    EXPECT_EQ(WriteBagToDomXML(*bag, root, nullptr), VE_OK);
    EXPECT_EQ(IXMLDomWrapper::GetNumberOfChildrenNodes(root), kNames);
    Bag read = NewBag();
    EXPECT_EQ(ReadBagFromDomXML(root, *read), VE_OK);
    EXPECT_EQ(read->GetElementNamesCount(), kNames);
    // A few indices spread across the range, first and last included, each checked for one element
    // carrying its own attribute.
    for (int i : {0, 1, 4097, kNames / 2, kNames - 1}) {
        const std::string n = std::to_string(i);
        const VBagArray* list = read->GetElements(("e" + n).c_str());
        ASSERT_NE(list, nullptr) << i;
        ASSERT_EQ(list->GetCount(), 1) << i;
        VString value;
        EXPECT_TRUE(list->GetNth(1)->GetString(("a" + n).c_str(), value)) << i;
        EXPECT_EQ(to_string(value), n);
    }
    IXMLDomWrapper::ReleaseNode(doc);
}

// How many levels of "n" children hang below bag, each holding its level in "d".
int ChainDepth(const VValueBag& bag)
{
    int depth = 0;
    const VValueBag* current = &bag;
    while (const VBagArray* list = current->GetElements("n")) {
        current = list->GetNth(1);
        VString level;
        if (!current->GetString("d", level) || to_string(level) != std::to_string(depth + 1))
            return -1;
        ++depth;
    }
    return depth;
}

// The bag chain is as deep as the reader takes, so writing it into a tree and reading it back must
// fit in a task stack of 128 KiB.
TEST_F(VValueBagXMLTest, DeepBagsMoveIntoAndOutOfDomTreesOnASmallStack)
{
    // As deep as the bag reader accepts; bags are built and freed here, on the
    // test's own stack, and only moved on the small one.
    const int depth = static_cast<int>(VXMLBagHandler::kMaxDepth);
    Bag bag = NewBag();
    VValueBag* current = bag.Get();
    for (int i = 1; i <= depth; ++i) {
        Bag child = NewBag();
        child->SetLong("d", i);
        current->AddElement("n", child.Get());
        current = child.Get();
    }
    Bag read = NewBag();
    // Starting at -1, so a task that returns early because the document could not be made shows up
    // as a failure, not as VE_OK.
    VError written = -1;
    VError readBack = -1;
    // The lambda captures bag, read and the results by reference; they stay alive because the test
    // waits for the task to end before checking them.
    VTask* task = new VTask(128 * 1024, eTaskStylePreemptive, [&] {
        const std::string xml = "<root/>";
        XMLDOMNode doc = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
        if (!doc)
            return;
        XMLDOMNode root = IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(doc));
        written = WriteBagToDomXML(*bag, root, nullptr);
        readBack = ReadBagFromDomXML(root, *read);
        IXMLDomWrapper::ReleaseNode(doc);
    });
    ASSERT_TRUE(task->Run());
    EXPECT_TRUE(task->WaitForDeath(60000));
    // Drops the test's reference to the task once it has ended.
    task->Release();
    EXPECT_EQ(written, VE_OK);
    EXPECT_EQ(readBack, VE_OK);
    EXPECT_EQ(ChainDepth(*read), depth);
}

// ParseXMLValue trims spaces, widens integers that do not fit in 32 bits to VK_LONG8, and falls
// back to VK_STRING for forms it does not take, such as "1.", "+true", "+INF", a 20-digit integer
// or an exponent that overflows.
TEST(ParseXMLValue, InfersKinds)
{
    struct Case {
        const char* text;
        ValueKind kind;
        const char* asText;
    } cases[] = {
        {" 42 ", VK_LONG, "42"},
        {"-7", VK_LONG, "-7"},
        {"2147483648", VK_LONG8, "2147483648"},
        {"-2.5e1", VK_REAL, "-25"},
        {"1.", VK_STRING, "1."},
        {"true", VK_BOOLEAN, "true"},
        {"+true", VK_STRING, "+true"},
        {"-INF", VK_REAL, nullptr},
        {"+INF", VK_STRING, "+INF"},
        {"NaN", VK_REAL, nullptr},
        {"99999999999999999999", VK_STRING, "99999999999999999999"},
        {"{12345678-1234-1234-1234-123456789ABC}", VK_UUID, "123456781234123412341234567890AB"},
        {"hello", VK_STRING, "hello"},
        {"1e999", VK_STRING, "1e999"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<VValueSingle> value(ParseXMLValue(VString(c.text)));
        ASSERT_NE(value, nullptr) << c.text;
        EXPECT_EQ(value->GetValueKind(), c.kind) << c.text;
        // A null asText skips the text check for the infinity and NaN cases, and a UUID's text is
        // not compared either.
        if (c.asText != nullptr && c.kind != VK_UUID) {
            VString text;
            value->GetString(text);
            EXPECT_EQ(to_string(text), c.asText) << c.text;
        }
    }
    // The sign of -INF is checked separately, since its text is not compared above.
    std::unique_ptr<VValueSingle> inf(ParseXMLValue(VString("-INF")));
    EXPECT_TRUE(std::isinf(inf->GetReal()) && inf->GetReal() < 0);
}

}  // namespace
}  // namespace bkit::test
