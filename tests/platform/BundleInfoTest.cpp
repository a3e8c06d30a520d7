// BundleInfoTest.cpp - information lists read as a reference property-list reader reads them.
//
// The table holds Info.plist variants in both forms, in several encodings, and
// lists that are not well-formed, each with what Python's plistlib makes of
// its "CFBundleExecutable": a string, no string, or a refusal. The answers
// were taken from plistlib and are kept here; where python3 is installed, one
// test asks plistlib again, so that the table cannot drift from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "basekit/platform/BundleInfo.h"
#include "basekit/platform/InfoListReader.h"
#include "basekit/xml/IXMLDomWrapper.h"
#include "basekit/xml/IXMLHandler.h"
#include "basekit/xml/VXMLParser.h"
#include "support/BinaryListWriter.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

using platform::BundleInfo;

enum class Outcome {
    kString,    // the key holds this string
    kNoString,  // read, but no string under the key
    kRefused,   // not a list a conforming reader takes
};

// One row of the table: the bytes handed to the reader, the answer expected, and the expected
// UTF-8 value, which is used only with kString and left empty otherwise. The name goes into every
// failure message. reference, when set, replaces the line TableAgreesWithPlistlib builds from
// outcome and value, and is written in the same form the script prints: "R", "N", or "S" followed
// by lowercase hex.
struct InfoCase {
    const char* name;
    std::string bytes;
    Outcome outcome;
    std::string value;  // UTF-8, with kString
    // plistlib's own answer (as the check below prints it) where ours
    // differs on purpose.
    const char* reference = nullptr;
};

// The declaration List uses by default. Cases pass "" to drop it, or another declaration to set a
// different encoding or version.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Names an outside document type that the reader does not fetch. Its presence alone decides the
// two "undefined entity" cases: with it, an unknown reference is skipped; without it, the list is
// refused.
const char kDoctype[] =
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// A whole list around the entries of its dictionary.
std::string List(const std::string& entries, const std::string& declaration = kDeclaration,
                 const std::string& doctype = kDoctype)
{
    // The parts are joined in document order. An empty declaration or doctype vanishes entirely,
    // so with both empty the document begins at <plist>.
    return declaration + doctype + "<plist version=\"1.0\">\n<dict>\n" + entries + "</dict>\n</plist>\n";
}

std::string Executable(const std::string& text)
{
    // The text goes in as given and is not escaped, so callers can place references, CDATA,
    // comments, instructions or malformed bytes straight into the value.
    return "\t<key>CFBundleExecutable</key>\n\t<string>" + text + "</string>\n";
}

// UTF-8 text re-encoded as UTF-16, with or without a byte-order mark.
std::string UTF16(const std::string& utf8, bool bigEndian, bool mark)
{
    std::string out;
    // Writes one 16-bit unit as two bytes, the high byte first only for big-endian. For example,
    // 0xFEFF becomes FE FF big-endian and FF FE little-endian.
    auto unit = [&](unsigned code) {
        char high = static_cast<char>(code >> 8);
        char low = static_cast<char>(code & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    // The mark goes before everything else, so any declaration in the text follows it, as a
    // byte-order mark must come first.
    if (mark)
        unit(0xFEFF);
    // Decodes one UTF-8 sequence per turn: the lead byte gives its length and top bits, and each
    // continuation byte adds six bits. The input is taken to be well-formed, since every caller
    // passes literal UTF-8.
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        size_t length = 1;
        // Lead bytes from 0xF0 start four-byte sequences, from 0xE0 three, and from 0xC0 two.
        // Anything lower is taken as a single ASCII byte.
        if (c >= 0xF0)
            code = c & 0x07, length = 4;
        else if (c >= 0xE0)
            code = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            code = c & 0x1F, length = 2;
        // For C3 A9 this gives code = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is é.
        for (size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        // Code points past the basic plane become a surrogate pair. For U+1F600: 0xF600 >> 10 =
        // 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// Turns each pair of hex digits into one byte; for example "3f" becomes 63. The loop stops when
// fewer than two characters remain, so a trailing odd digit is dropped.
std::string FromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// The XML form of test::ManyKeysList.
std::string ManyKeysXML(const std::string& executable, size_t keys)
{
    // The executable's entry comes first, then keys - 1 filler pairs, so the dictionary holds
    // exactly keys keys. For 60,000 that is 60,000 keys and 60,000 values, which with the
    // dictionary makes the 120,001 nodes named below.
    std::string entries = Executable(executable);
    for (size_t i = 1; i < keys; ++i)
        entries += "<key>Key" + std::to_string(i) + "</key><string>Value" + std::to_string(i) + "</string>\n";
    return List(entries);
}

// The XML form of test::NestedList.
std::string NestedXML(const std::string& executable, int depth, bool leaf)
{
    // Builds depth arrays, each nested in the one before, under "Deep", after the executable's
    // entry. The dictionary is level 1 and the arrays are levels 2 to depth + 1, so 510 arrays
    // with the leaf string reach 512 levels.
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<array>";
    if (leaf)
        deep += "<string>leaf</string>";
    for (int i = 0; i < depth; ++i)
        deep += "</array>";
    return List(Executable(executable) + "<key>Deep</key>" + deep + "\n");
}

// Binary lists as plistlib writes them.
const char kBinaryASCII[] =  // {"CFBundleExecutable": "sample", "CFBundleVersion": "2.0"}
    "62706c6973743030d2010203045f1012434642756e646c6545786563757461626c655f100f434642756e646c6556657273696f6e5673"
    "616d706c6553322e30080d22343b000000000000010100000000000000050000000000000000000000000000003f";
const char kBinaryUnicode[] =  // {"CFBundleExecutable": "café"}, the value stored as UTF-16
    "62706c6973743030d101025f1012434642756e646c6545786563757461626c656400630061006600e9080b20000000000000010100"
    "0000000000000300000000000000000000000000000029";
const char kBinaryInteger[] =  // {"CFBundleExecutable": 3}
    "62706c6973743030d101025f1012434642756e646c6545786563757461626c651003080b2000000000000001010000000000000003"
    "00000000000000000000000000000022";
const char kBinaryArray[] =  // ["CFBundleExecutable", "sample"]
    "62706c6973743030a201025f1012434642756e646c6545786563757461626c655673616d706c65080b20000000000000010100000000"
    "0000000300000000000000000000000000000027";
const char kBinaryNested[] =  // {"CFBundleExecutable": "yes", "Inner": {"CFBundleExecutable": "no"}, "List": [...]}
    "62706c6973743030d30102030405075f1012434642756e646c6545786563757461626c6555496e6e6572544c69737453796573d101"
    "06526e6fa408090a0b100123400400000000000009420001080f242a2f3336393e40494a000000000000010100000000000000"
    "0c0000000000000000000000000000004d";

// Built afresh on each call. The order is part of the contract: TableAgreesWithPlistlib writes
// case i to a file numbered i and matches the script's output lines back by that same position.
std::vector<InfoCase> Cases()
{
    // The base list for the truncation cases below, which cut it at offsets found by searching for
    // "</string>".
    const std::string plain = List(Executable("sample"));
    // Decoded once. The two damaged variants below are copies, so binary itself stays intact for
    // the cases that read it whole or cut it short.
    const std::string binary = FromHex(kBinaryASCII);
    std::string badOffsetTable = binary;
    badOffsetTable[badOffsetTable.size() - 1] = '\x7f';  // the offset table past the end
    std::string badReference = binary;
    badReference[9] = '\x09';  // the first key refers to an object that does not exist

    return {
        // Valid lists, and what the key holds in them.
        {"plain", plain, Outcome::kString, "sample"},
        {"no declaration, no document type", List(Executable("sample"), "", ""), Outcome::kString, "sample"},
        {"dictionary as the root", "<dict><key>CFBundleExecutable</key><string>sample</string></dict>",
         Outcome::kString, "sample"},
        {"other keys first",
         List("<key>Inner</key><dict><key>CFBundleExecutable</key><string>no</string></dict>\n"
              "<key>List</key><array><string>CFBundleExecutable</string><integer>1</integer><true/></array>\n"
              "<key>Data</key><data>AAE=</data><key>Empty</key><string/>\n" +
              Executable("sample")),
         Outcome::kString, "sample"},
        {"key absent", List("<key>CFBundleName</key><string>sample</string>\n"), Outcome::kNoString, ""},
        {"key holds an integer", List("<key>CFBundleExecutable</key><integer>3</integer>\n"), Outcome::kNoString,
         ""},
        {"key holds an array", List("<key>CFBundleExecutable</key><array><string>a</string></array>\n"),
         Outcome::kNoString, ""},
        {"array as the root", "<plist><array><string>CFBundleExecutable</string></array></plist>",
         Outcome::kNoString, ""},
        {"empty string", List("<key>CFBundleExecutable</key><string/>\n"), Outcome::kString, ""},
        {"white space kept", List(Executable("  two words\t")), Outcome::kString, "  two words\t"},
        {"references", List(Executable("a&amp;b &lt;c&gt; &quot;&apos; &#233;&#x20AC;&#x1F600;&#9;")),
         Outcome::kString, "a&b <c> \"' \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\t"},
        {"CDATA section", List(Executable("<![CDATA[<raw> & ]]]]><![CDATA[>]]>")), Outcome::kString,
         "<raw> & ]]>"},
        {"comment inside the string", List(Executable("sam<!-- c -->ple")), Outcome::kString, "sample"},
        {"instruction inside the string", List(Executable("sam<?pi data?>ple")), Outcome::kString, "sample"},
        {"instruction inside the key",
         List("<key>CFBundle<?pi data?>Executable</key><string>sample</string>\n"), Outcome::kString, "sample"},
        {"CR LF inside the string", List(Executable("a\r\nb")), Outcome::kString, "a\nb"},
        {"CR inside the string", List(Executable("a\rb")), Outcome::kString, "a\nb"},
        {"CR LF line ends", "<?xml version=\"1.0\"?>\r\n<plist>\r\n<dict>\r\n" + Executable("sample") +
                                "</dict>\r\n</plist>\r\n",
         Outcome::kString, "sample"},
        {"non-ASCII UTF-8", List(Executable("Caf\xC3\xA9 \xE2\x98\x95")), Outcome::kString,
         "Caf\xC3\xA9 \xE2\x98\x95"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + plain, Outcome::kString, "sample"},
        {"UTF-16LE, mark and declaration",
         UTF16(List(Executable("caf\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false, true),
         Outcome::kString, "caf\xC3\xA9"},
        {"UTF-16BE, mark and declaration",
         UTF16(List(Executable("caf\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), true, true),
         Outcome::kString, "caf\xC3\xA9"},
        {"UTF-16LE, mark, no declaration", UTF16(List(Executable("\xF0\x9F\x98\x80"), ""), false, true),
         Outcome::kString, "\xF0\x9F\x98\x80"},
        {"UTF-16BE, mark, no declaration", UTF16(List(Executable("sample"), ""), true, true), Outcome::kString,
         "sample"},
        {"ISO-8859-1 declared", List(Executable("caf\xE9"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"),
         Outcome::kString, "caf\xC3\xA9"},
        {"windows-1252 declared",
         List(Executable("\x80 caf\xE9"), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"), Outcome::kString,
         "\xE2\x82\xAC caf\xC3\xA9"},
        {"UTF-16LE, declaration, no mark",
         UTF16(List(Executable("caf\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false, false),
         Outcome::kString, "caf\xC3\xA9"},
        {"US-ASCII declared", List(Executable("sample"), "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n"),
         Outcome::kString, "sample"},
        {"internal subset",
         List(Executable("sample"), kDeclaration,
              "<!DOCTYPE plist [\n<!ELEMENT plist ANY>\n<!ATTLIST plist version CDATA \"1.0\">\n"
              "<!-- declarations only -->\n<?pi in the subset?>\n]>\n"),
         Outcome::kString, "sample"},
        {"standalone declaration",
         List(Executable("sample"), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"),
         Outcome::kString, "sample"},
        {"namespaced attribute", "<plist xmlns:x=\"urn:x\" x:a=\"1\"><dict>" + Executable("sample") + "</dict></plist>",
         Outcome::kString, "sample"},

        // Lists that are not well-formed, or that plistlib refuses.
        {"empty", "", Outcome::kRefused, ""},
        {"white space only", " \n", Outcome::kRefused, ""},
        {"cut short after a value", plain.substr(0, plain.find("</string>") + 9), Outcome::kRefused, ""},
        {"cut short inside the value", plain.substr(0, plain.find("</string>") - 2), Outcome::kRefused, ""},
        {"cut short inside </plist>", plain.substr(0, plain.size() - 4), Outcome::kRefused, ""},
        {"mismatched closing tag", List("<key>CFBundleExecutable</key><string>sample</key>\n"), Outcome::kRefused,
         ""},
        {"junk after </plist>", plain + "junk", Outcome::kRefused, ""},
        {"element after </plist>", plain + "<plist/>", Outcome::kRefused, ""},
        {"NUL byte", List(Executable(std::string("sam\0ple", 7))), Outcome::kRefused, ""},
        {"control character", List(Executable("sam\x01ple")), Outcome::kRefused, ""},
        {"&#x1;", List(Executable("sam&#x1;ple")), Outcome::kRefused, ""},
        {"&#0;", List(Executable("sam&#0;ple")), Outcome::kRefused, ""},
        {"&#xFFFE;", List(Executable("sam&#xFFFE;ple")), Outcome::kRefused, ""},
        {"&#xD800;", List(Executable("sam&#xD800;ple")), Outcome::kRefused, ""},
        {"&#x110000;", List(Executable("sam&#x110000;ple")), Outcome::kRefused, ""},
        {"raw ]]> in text", List(Executable("sam]]>ple")), Outcome::kRefused, ""},
        {"raw < in text", List(Executable("a < b")), Outcome::kRefused, ""},
        {"bare &", List(Executable("a & b")), Outcome::kRefused, ""},
        {"undefined entity", List(Executable("a &bogus; b"), kDeclaration, ""), Outcome::kRefused, ""},
        // The outside document type might declare it: a reader that does not
        // fetch it skips the reference.
        {"undefined entity, document type outside", List(Executable("a &bogus; b")), Outcome::kString, "a  b"},
        {"undeclared Latin-1 byte", List(Executable("caf\xE9"), "<?xml version=\"1.0\"?>\n"), Outcome::kRefused,
         ""},
        {"Latin-1 byte, no declaration", List(Executable("caf\xE9"), "", ""), Outcome::kRefused, ""},
        {"UTF-16 lone surrogate",
         [] {
             // Writes "caf@" as UTF-16LE with a mark. "@" is one unit with a zero high byte, so
             // the two-byte search finds it and puts a single 0xD800 unit (00 D8 in little-endian)
             // in its place. That is a high surrogate with no low surrogate after it.
             std::string list = UTF16(List(Executable("caf@"), ""), false, true);
             size_t at = list.find(std::string("@\0", 2));
             return list.replace(at, 2, "\x00\xD8", 2);
         }(),
         Outcome::kRefused, ""},
        {"overlong UTF-8", List(Executable("\xC0\xAF")), Outcome::kRefused, ""},
        {"UTF-8 surrogate", List(Executable("\xED\xA0\x80")), Outcome::kRefused, ""},
        {"declaration not at the start", " " + plain, Outcome::kRefused, ""},
        {"UTF-16 mark, UTF-8 declared",
         UTF16(List(Executable("sample"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), false, true),
         Outcome::kRefused, ""},
        {"XML 1.1 with &#x1;", List(Executable("a&#x1;b"), "<?xml version=\"1.1\"?>\n"), Outcome::kRefused, ""},
        // plistlib reads a later version by the rules of 1.0; the parser
        // would apply those of 1.1, so any version but 1.0 is refused.
        {"XML 1.1", List(Executable("sample"), "<?xml version=\"1.1\"?>\n"), Outcome::kRefused, "",
         "S73616d706c65"},
        {"XML 1.5", List(Executable("sample"), "<?xml version=\"1.5\"?>\n"), Outcome::kRefused, "",
         "S73616d706c65"},
        {"unknown encoding", List(Executable("sample"), "<?xml version=\"1.0\" encoding=\"x-no-such\"?>\n"),
         Outcome::kRefused, ""},
        {"unquoted attribute", "<plist version=1.0><dict>" + Executable("sample") + "</dict></plist>",
         Outcome::kRefused, ""},
        {"duplicated attribute", "<plist version=\"1\" version=\"1\"><dict>" + Executable("sample") + "</dict></plist>",
         Outcome::kRefused, ""},
        {"comment holding --", List(Executable("sample") + "<!-- a -- b -->\n"), Outcome::kRefused, ""},
        {"comment not closed", List(Executable("sample") + "<!-- a \n"), Outcome::kRefused, ""},
        {"entity declaration",
         List(Executable("&e;"), kDeclaration, "<!DOCTYPE plist [<!ENTITY e \"sample\">]>\n"), Outcome::kRefused,
         ""},
        {"unused entity declaration",
         List(Executable("sample"), kDeclaration, "<!DOCTYPE plist [<!ENTITY e \"x\">]>\n"), Outcome::kRefused, ""},
        {"parameter entity declaration",
         List(Executable("sample"), kDeclaration, "<!DOCTYPE plist [<!ENTITY % p \"\">]>\n"), Outcome::kRefused,
         ""},
        {"external entity declaration",
         List(Executable("&e;"), kDeclaration, "<!DOCTYPE plist [<!ENTITY e SYSTEM \"/etc/hostname\">]>\n"),
         Outcome::kRefused, ""},
        {"key without a value", List("<key>CFBundleExecutable</key>\n"), Outcome::kRefused, ""},
        {"value without a key", List("<string>sample</string>\n"), Outcome::kRefused, ""},

        // The binary form.
        {"binary", binary, Outcome::kString, "sample"},
        {"binary, UTF-16 string", FromHex(kBinaryUnicode), Outcome::kString, "caf\xC3\xA9"},
        {"binary, nested", FromHex(kBinaryNested), Outcome::kString, "yes"},
        {"binary, integer", FromHex(kBinaryInteger), Outcome::kNoString, ""},
        {"binary, array as the root", FromHex(kBinaryArray), Outcome::kNoString, ""},
        {"binary, ASCII string holding a Latin-1 byte",
         FromHex("62706c6973743030d101025f1012434642756e646c6545786563757461626c6554636166e9080b200000000000000101"
                 "000000000000000300000000000000000000000000000025"),
         Outcome::kRefused, ""},
        // libplist leaves a lone surrogate out where plistlib refuses the
        // list; the name read then names no executable of the bundle.
        {"binary, UTF-16 string holding a lone surrogate",
         FromHex("62706c6973743030d101025f1012434642756e646c6545786563757461626c6564006300610066d800080b20000000"
                 "0000000101000000000000000300000000000000000000000000000029"),
         Outcome::kString, "caf", "R"},
        {"binary, header only", "bplist00", Outcome::kRefused, ""},
        {"binary, cut short", binary.substr(0, binary.size() / 2), Outcome::kRefused, ""},
        {"binary, trailer cut off", binary.substr(0, binary.size() - 1), Outcome::kRefused, ""},
        {"binary, offset table past the end", badOffsetTable, Outcome::kRefused, ""},
        {"binary, reference past the objects", badReference, Outcome::kRefused, ""},
        // plistlib shares the arrays' entries where libplist would copy them
        // 14^8 times: refused for that.
        {"binary, shared arrays copied past the node bound", test::SharedLevelsList("sample", 8, 14),
         Outcome::kRefused, "", "S73616d706c65"},
        {"binary, arrays nested 100,000 deep", test::NestedList("sample", 100000), Outcome::kRefused, ""},
        // plistlib shares what libplist would copy into gigabytes.
        {"binary, one 1 MB data object shared 3,000 times",
         test::SharedLeafList("sample", 3000,
                              [](test::BinaryListWriter& l) { return l.Data(std::string(1 << 20, 'd')); }),
         Outcome::kRefused, "", "S73616d706c65"},
        {"binary, one 1 MB string shared 99,990 times",
         test::SharedLeafList("sample", 99990,
                              [](test::BinaryListWriter& l) { return l.String(std::string(1 << 20, 's')); }),
         Outcome::kRefused, "", "S73616d706c65"},
        {"binary, 60,000 keys, nothing shared", test::ManyKeysList("sample", 60000), Outcome::kString, "sample"},
        {"60,000 keys", ManyKeysXML("sample", 60000), Outcome::kString, "sample"},
    };
}

// Turns an outcome into words so that EXPECT_STREQ failures print "refused" or "no string" rather
// than a number. "?" is returned only for a value outside the three named ones.
const char* Describe(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kString:
        return "a string";
    case Outcome::kNoString:
        return "no string";
    case Outcome::kRefused:
        return "refused";
    }
    return "?";
}

TEST(BundleInfo, ReadsListsAsAReferenceReaderDoes)
{
    for (const InfoCase& c : Cases()) {
        // Both are seeded so the test can see what FindInfoString writes. On every outcome but
        // kString, value must stay "untouched". A false return that leaves problem untouched
        // counts as a refusal, because only an empty problem means "no string".
        std::string value = "untouched";
        std::string problem = "untouched";
        bool found = BundleInfo::FindInfoString(c.bytes.data(), c.bytes.size(), "CFBundleExecutable", value, &problem);
        // The reader's answer maps onto the table's three outcomes: true is a string; false with
        // an empty problem is no string; false with any problem text is a refusal.
        Outcome outcome = found ? Outcome::kString : problem.empty() ? Outcome::kNoString : Outcome::kRefused;
        EXPECT_STREQ(Describe(outcome), Describe(c.outcome)) << c.name << ": " << problem;
        // Only a string answer may write value; a refusal or a missing key must leave the caller's
        // string as it was.
        if (c.outcome == Outcome::kString)
            EXPECT_EQ(value, c.value) << c.name;
        else
            EXPECT_EQ(value, "untouched") << c.name;
    }
}

// What plistlib would take but a list has no need of, and that would make the
// parser work without bound: nesting past any list's, and attribute defaults
// of the document type copied into every element.
TEST(BundleInfo, BoundsTheParsersWork)
{
    // 600 nested arrays, each tag written as a whole: "<array>" is 7 characters and "</array>" is
    // 8, and the slicing below relies on those widths.
    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "<array>";
    for (int i = 0; i < 600; ++i)
        deep += "</array>";
    // 200 empty <e/> elements. Each one would receive the 64 KiB default of attribute a declared
    // in the internal subset: 200 × 65,536 = 13,107,200 bytes of attribute text if every default
    // were copied.
    std::string elements;
    for (int i = 0; i < 200; ++i)
        elements += "<e/>";
    const std::string defaults = "<!DOCTYPE plist [<!ATTLIST e a CDATA \"" + std::string(64 * 1024, 'x') + "\">]>\n";
    // Each bound has its own problem text, and it is compared exactly, not by substring.
    struct Case {
        const char* name;
        std::string list;
        const char* problem;
    } cases[] = {
        {"600 levels", List("<key>Deep</key>" + deep + "\n" + Executable("sample")),
         "nests deeper than 512 levels"},
        {"attribute defaults", List("<key>E</key><array>" + elements + "</array>\n" + Executable("sample"),
                                    kDeclaration, defaults),
         "holds more attribute text than its size allows"},
    };
    for (const Case& c : cases) {
        std::string value;
        std::string problem;
        // Both lists are well-formed, so a refusal here can only come from the bounds, and the
        // message tells which one was hit.
        EXPECT_FALSE(BundleInfo::FindInfoString(c.list.data(), c.list.size(), "CFBundleExecutable", value, &problem))
            << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
    }
    // Below both bounds, the same shapes are read.
    const std::string shallow = List("<key>Deep</key>" + deep.substr(0, 7 * 500) + deep.substr(7 * 600, 8 * 500) +
                                     "\n" + Executable("sample"));
    std::string value;
    std::string problem;
    EXPECT_TRUE(BundleInfo::FindInfoString(shallow.data(), shallow.size(), "CFBundleExecutable", value, &problem))
        << problem;
    // "<e/>" is 4 characters, so 40 characters are 10 elements: 10 × 65,536 = 655,360 bytes of
    // defaulted text, which the test expects to be read. value and problem carry over from the
    // previous read; only the return value is checked here.
    const std::string few = List("<key>E</key><array>" + elements.substr(0, 4 * 10) + "</array>\n" +
                                     Executable("sample"),
                                 kDeclaration, defaults);
    EXPECT_TRUE(BundleInfo::FindInfoString(few.data(), few.size(), "CFBundleExecutable", value, &problem))
        << problem;
}

// The same list is read, or refused for the same bound, in either form: the
// top value is level 1 and <plist> no level; each key and value is a node.
TEST(BundleInfo, ReadsOrRefusesAListAlikeInBothForms)
{
    // Reduces a read to one string, either the value, "no string", or "refused: " followed by the
    // problem, so the XML and binary forms of a case compare against a single expected answer.
    auto answer = [](const std::string& list) {
        std::string value;
        std::string problem;
        if (BundleInfo::FindInfoString(list.data(), list.size(), "CFBundleExecutable", value, &problem))
            return value;
        return problem.empty() ? std::string("no string") : "refused: " + problem;
    };
    // An array of references to one false, or of as many <false/>: the
    // array and its entries are the list's nodes.
    auto falses = [](size_t count) {
        std::string entries;
        for (size_t i = 0; i < count; ++i)
            entries += "<false/>";
        return "<plist><array>" + entries + "</array></plist>";
    };
    // One leaf object written raw, referred to references times by one array. The binary form
    // stays small while the array still has references entries, matching falses(references) node
    // for node.
    auto sharedFalse = [](size_t references) {
        test::BinaryListWriter list;
        const uint64_t leaf = list.Raw("\x08");
        return list.Bytes(list.Array(std::vector<uint64_t>(references, leaf)));
    };
    const size_t maxNodes = platform::InfoListReader::kMaxNodes;
    // An empty binary means only the XML form of that case is read.
    struct Case {
        const char* name;
        std::string xml;
        std::string binary;
        std::string answer;  // or what a refusal says
    } cases[] = {
        {"510 arrays in the dictionary, a string in the innermost (512 levels)", NestedXML("sample", 510, true),
         test::NestedList("sample", 510, true), "sample"},
        {"511 arrays in the dictionary, a string in the innermost (513 levels)", NestedXML("sample", 511, true),
         test::NestedList("sample", 511, true), "nests deeper than 512 levels"},
        {"511 arrays in the dictionary, the innermost empty (512 levels)", NestedXML("sample", 511, false),
         test::NestedList("sample", 511), "sample"},
        {"512 arrays in the dictionary, the innermost empty (513 levels)", NestedXML("sample", 512, false),
         test::NestedList("sample", 512), "nests deeper than 512 levels"},
        {"60,000 keys, nothing shared (120,001 nodes)", ManyKeysXML("sample", 60000),
         test::ManyKeysList("sample", 60000), "sample"},
        // Past the node bound; at it, the binary form's check lets the list
        // through (BinaryListCheckTest), and its XML form is read.
        {"one more node than the bound", falses(maxNodes), sharedFalse(maxNodes),
         "more than 2,600,000 keys and values"},
        {"as many nodes as the bound", falses(maxNodes - 1), "", "no string"},
    };
    // SCOPED_TRACE puts the case name, and below it the form, into every failure message from this
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string* list : {&c.xml, &c.binary}) {
            if (list->empty())
                continue;
            SCOPED_TRACE(list == &c.xml ? "XML" : "binary");
            const std::string read = answer(*list);
            // Answers that are read are compared whole. For refusals, the read must start with
            // "refused: " and contain the expected problem text, so extra wording around it is
            // allowed.
            if (c.answer == "sample" || c.answer == "no string") {
                EXPECT_EQ(c.answer, read);
            } else {
                // rfind with position 0 can only match at the start, so a result of 0 means the
                // string begins with the prefix.
                EXPECT_EQ(0u, read.rfind("refused: ", 0)) << read;
                EXPECT_NE(std::string::npos, read.find(c.answer)) << read;
            }
        }
    }
}

// The reader starts and stops the XML library that the toolbox's parser
// holds too: on any thread, inside or outside the parser's own hold, neither
// pulls the library from under the other.
TEST(BundleInfo, SharesTheXMLLibraryWithTheToolboxParser)
{
    // The same list the table reads as "UTF-16LE, mark and declaration". Every read on every
    // thread must return "café".
    const std::string list =
        UTF16(List(Executable("caf\xC3\xA9"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false, true);
    // Counts failures from all six threads; it is atomic because the threads increment it
    // concurrently.
    std::atomic<int> wrong{0};
    auto read = [&] {
        std::string value;
        if (!BundleInfo::FindInfoString(list.data(), list.size(), "CFBundleExecutable", value) ||
            value != "caf\xC3\xA9")
            ++wrong;
    };
    std::vector<std::thread> threads;
    // Six threads run 40 rounds each, and t % 3 picks the role. Threads 0 and 3 read alone,
    // threads 1 and 4 read between their own VXMLParser::Init and DeInit, and threads 2 and 5
    // parse a small document with the toolbox parser.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t % 3 == 0) {
                    read();
                } else if (t % 3 == 1) {
                    VXMLParser::Init();
                    read();
                    VXMLParser::DeInit();
                } else {
                    // Adopt takes over the reference that new creates, so the handler is released
                    // when handler goes out of scope at the end of the round.
                    VRefPtr<VNullXMLHandler> handler = VRefPtr<VNullXMLHandler>::Adopt(new VNullXMLHandler);
                    VXMLParser parser;
                    const std::string xml = "<a x='1'><b>text<c/></b></a>";
                    if (!parser.Parse(xml.data(), xml.size(), handler.Get(), 0))
                        ++wrong;
                }
            }
        });
    }
    // All threads are joined before wrong is read, so every increment is counted.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Held by the parser's owner, the library outlives the reader's use.
    ASSERT_TRUE(VXMLParser::Init());
    read();
    std::string xml = "<r/>";
    XMLDOMNode document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(xml.data(), xml.size());
    EXPECT_TRUE(document);
    IXMLDomWrapper::ReleaseNode(document);
    // Balances the Init above, so this test leaves the parser's hold as it found it.
    VXMLParser::DeInit();
    EXPECT_EQ(wrong.load(), 0);
}

// The table's answers are plistlib's: asks it again where python3 is there.
TEST(BundleInfo, TableAgreesWithPlistlib)
{
    // The test is skipped, rather than failed, when python3 or plistlib is not available.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with plistlib is not installed";
    test::TempFolder temp;
    ASSERT_TRUE(temp.IsValid());
    temp.MakeFolder("cases");
    const std::vector<InfoCase> cases = Cases();
    // Names are zero-padded to three digits, so the script's sorted(os.listdir) visits them in
    // table order as long as there are fewer than 1,000 cases.
    for (size_t i = 0; i < cases.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "cases/%03zu", i);
        ASSERT_TRUE(temp.WriteFile(name, cases[i].bytes));
    }
    // Prints one line per file: "R" if plistlib raises anything, "N" if the root is not a
    // dictionary or the key does not hold a str, and otherwise "S" followed by the hex of the
    // value's UTF-8. The form is chosen by the bplist00 header.
    const char script[] =
        "import os, plistlib, sys\n"
        "folder = sys.argv[1]\n"
        "for name in sorted(os.listdir(folder)):\n"
        "    data = open(os.path.join(folder, name), 'rb').read()\n"
        "    form = plistlib.FMT_BINARY if data.startswith(b'bplist00') else plistlib.FMT_XML\n"
        "    try:\n"
        "        root = plistlib.loads(data, fmt=form)\n"
        "    except Exception:\n"
        "        print('R'); continue\n"
        "    value = root.get('CFBundleExecutable') if isinstance(root, dict) else None\n"
        "    print('S' + value.encode('utf-8').hex() if isinstance(value, str) else 'N')\n";
    ASSERT_TRUE(temp.WriteFile("check.py", script));
    // Paths are quoted for the shell, and stderr is merged into the output. A Python traceback
    // therefore adds lines, and the count check below fails.
    const std::string command = "python3 '" + temp.Path("check.py") + "' '" + temp.Path("cases") + "' 2>&1";
    std::vector<std::string> lines;
    FILE* output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof(line), output)) {
        std::string text(line);
        // Strips the newline so each entry is exactly what the script printed.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    // pclose returns the script's exit status, and it must be zero: a crash in the script fails
    // the test rather than cutting the comparison short.
    ASSERT_EQ(::pclose(output), 0);
    // The comparison is by position, so each case needs exactly one line.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Builds the line the script would print for this row, using the same letters it uses.
        std::string expected = cases[i].outcome == Outcome::kRefused  ? "R"
                               : cases[i].outcome == Outcome::kNoString ? "N"
                                                                        : "S";
        if (cases[i].outcome == Outcome::kString) {
            // Each byte becomes two lowercase hex digits, high half first, as Python's hex()
            // writes them. For example, "é" (C3 A9) gives "Sc3a9".
            static const char kDigits[] = "0123456789abcdef";
            for (unsigned char byte : cases[i].value) {
                expected += kDigits[byte >> 4];
                expected += kDigits[byte & 15];
            }
        }
        // Where the reader departs from plistlib on purpose, the row's reference is plistlib's own
        // line, and that is what is checked.
        EXPECT_EQ(lines[i], cases[i].reference ? cases[i].reference : expected) << cases[i].name;
    }
}

}  // namespace
}  // namespace bkit
