// VJSONImporterUTF8Test.cpp - the reader over UTF-8 bytes (the ParseString
// over bytes and ParseFile) against the reader over the UTF-16 text the same
// bytes convert to: every value, the result code, and every error raised with
// its parameters (line and position in UTF-16 units) must be the same, for
// every escape, every kind of invalid byte and every error the reader reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basekit/files/VFile.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/text/VTextConverters.h"
#include "json/JSONTextTestSupport.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

using test::Parsed;

// The text the bytes spell, as a file's content is read.
VString TextOf(const std::string& bytes)
{
    size_t bomBytes = 0;
    CharSet charSet = VTC_UTF_8;
    CharSet marked = charSet;
    if (VTextConverters::ParseBOM(bytes.data(), bytes.size(), &bomBytes, &marked))
        charSet = marked;
    VString text;
    VTextConverters::Get()->ConvertToVString(bytes.data() + bomBytes, bytes.size() - bomBytes, charSet, text);
    return text;
}

void ParseBytes(Parsed& parsed, const std::string& bytes, uint32_t options)
{
    StErrorContextInstaller level(false, true);
    parsed.err = VJSONImporter::ParseString(bytes.data(), bytes.size(), parsed.value, options);
    parsed.errors.Take(level.GetContext());
}

// Both reads of bytes agree in every respect.
void ExpectSameRead(const Parsed& fromBytes, const Parsed& fromText, const std::string& what)
{
    EXPECT_EQ(fromBytes.err, fromText.err) << what;
    EXPECT_EQ(test::Dump(fromBytes.value), test::Dump(fromText.value)) << what;
    EXPECT_EQ(fromBytes.value.GetType(), fromText.value.GetType()) << what;
    ASSERT_EQ(fromBytes.errors.Numbers(), fromText.errors.Numbers()) << what;
    for (size_t i = 0; i < fromText.errors.list.size(); ++i) {
        for (const char* param : {"found", "expected", "token", "source", "line", "position", "message"})
            EXPECT_EQ(fromBytes.errors.list[i].Param(param), fromText.errors.list[i].Param(param))
                << what << " error " << i << " " << param;
    }
}

std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Enough names, each met twice, that the tables of names grow.
std::string ManyNamesTwice()
{
    std::string text = "[";
    for (int round = 0; round < 2; ++round) {
        text += round ? ",{" : "{";
        for (int i = 0; i < 700; ++i)
            text += (i ? ",\"n" : "\"n") + std::to_string(i) + "\":" + std::to_string(round);
        text += "}";
    }
    return text + "]";
}

const std::vector<std::string>& Cases()
{
    using namespace std::string_literals;
    static const std::vector<std::string> cases = {
        // every escape, and escapes among multi-byte characters
        R"({"a":"\b\f\n\r\t\"\\\/","b":"\u0041\u00e9\u4E2D\uD83D\uDE00","c":"\q\x"})",
        R"(["\u12", "\u00", "\uZZZZ", "\u+1-2", "x\u0041y"])",
        R"(["\u)", R"(["\)", R"(["abc\)", R"(["\u004)",
        "[\"\\\xC3\xA9\"]"s,                          // a backslash before a two-byte character
        "[\"\\u00\xC3\xA9\"]"s,                       // \u digits among multi-byte characters
        "[\"\\u\xE4\xB8\xAD\xE6\x96\x87\"]"s,
        "[\"\\\xF0\x9F\x98\x80z\"]"s,                  // a backslash before a pair
        // multi-byte characters, well formed
        "{\"caf\xC3\xA9\":\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\",\"\xC3\xBC\":1}"s,
        // invalid bytes of every kind, in strings, names and bare words
        "[\"\x80\",\"a\xBF" "b\",\"\xC3\",\"\xC3x\",\"\xE4\xB8\"]"s,
        "[\"\xC0\xAF\",\"\xE0\x80\x80\",\"\xED\xA0\x80\",\"\xED\xBF\xBF\",\"\xF4\x90\x80\x80\"]"s,
        "[\"\xF5\",\"\xFE\xFF\",\"\xF8\x88\x80\x80\x80\",\"\xFC\x84\x80\x80\x80\x80\"]"s,
        "[\"\xF0\x9F\x98\",\"\xF0\x9F\"]"s,             // cut short before the quote
        "{\xC3\xA9t\xC3\xA9:\xE4\xB8\xAD,x\x80y:\xFF}"s,    // bare names and words
        "[\xC3]"s, "[ab\xE4\xB8]"s, "\"\xE4\xB8"s, "[\"abc\xE4\xB8"s,  // cut short at the end
        // NULs in strings and between tokens
        "[\"a\0b\",\"\0\"]"s, "[1,\0 2]"s, "{\"a\0\":\"\\u0000\"}"s,
        // byte-order marks
        "\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}"s,
        "\xFF\xFE{\0\"\0a\0\"\0:\0\x31\0}\0"s,
        "\xFE\xFF\0[\0\x31\0]"s,
        // numbers and words
        "[0,-0,1.5,-1e-5,1e309,-1e400,4.9e-324,12345678901234567890123,1e\xE2\x88\x92" "5,-,-.5,01,1.2.3,.5]"s,
        "[true,false,null,True,nul,truex,undefined]"s,
        "{123:1,-5:[2],1e2:3,0.5:{},-:4}"s, "[1e5x,-x,12abc,1.,1e,--1,0x10,1Ã©]"s,
        // errors and their positions after multi-byte characters and line ends
        "{\"\xC3\xA9\xC3\xA9\":1,\n\"\xF0\x9F\x98\x80\":[1,2,],\n\"c\":3}"s,
        "{\"a\":1,}"s, "[1,2,]"s, "{\"a\" 1}"s, "{\"a\":1 \"b\":2}"s, "[1 2]"s, "{,}"s, "[,]"s, "{:}"s, "]"s, "}"s,
        ""s, "   "s, "[\r\n\xE4\xB8\xAD\r\n,,]"s, "\r\r\n\n[\xF0\x9F\x98\x80 :]"s, "{\"a\":"s, "[1,"s, "{\"a\""s,
        "\"unterminated"s, "[\"unterminated \xC3\xA9"s, "{\"k\":\"v"s,
        // binary-form objects (revived, and refused with their decoder's errors)
        R"({"__PRIVATE_BINARY_OBJECT":"!!!"})", R"({"a":{"__PRIVATE_BINARY_OBJECT":"AAAA"}})",
        R"([{"__PRIVATE_BINARY_OBJECT":"x"}])",
        // deep nesting past the limit
        std::string(1001, '[') + std::string(1001, ']'),
        std::string(999, '[') + std::string(999, ']'),
        // names met again: by their bytes, with escapes, invalid, as part of another
        R"({"ab":1,"a\u0062":2,"ab":3,"x":{"ab":4,"\u0061b":5},"abc":6,"a":7})",
        "[{\"a\x80\":1},{\"a\x80\":2}]"s,
        "[{\"caf\xC3\xA9\":1},{\"caf\xC3\xA9\":2,\"caf\\u00e9\":3}]"s,
        R"([{"__PRIVATE_BINARY_OBJECT":1},{"a":{"__PRIVATE_BINARY_OBJECT":"AAAA"}}])",
        R"({"a":{"__PRIVATE_BINARY_OBJECT":1},"__PRIVATE_BINARY_OBJECT":"AAAA"})",
        ManyNamesTwice(),
        // text after the value, several values
        "{\"a\":1} trailing \xC3\xA9"s, "1 2"s, "\"a\" \"b\""s,
    };
    return cases;
}

TEST(VJSONImporterUTF8, BytesReadAsTheirText)
{
    const uint32_t optionSets[] = {
        0,
        VJSONImporter::kOption_Strict,
        VJSONImporter::kOption_UndefinedOnError,
        VJSONImporter::kOption_Strict | VJSONImporter::kOption_NoInvalidTokenErrors,
        VJSONImporter::kOption_SharedStorage,
        VJSONImporter::kOption_RecordPositions,
        VJSONImporter::kOption_MarkedDates | VJSONImporter::kOption_ISODates,
    };
    for (const std::string& bytes : Cases()) {
        for (uint32_t options : optionSets) {
            const std::string what = Printable(bytes.size() > 80 ? bytes.substr(0, 80) + "..." : bytes) +
                                     " options " + std::to_string(options);
            Parsed fromBytes;
            ParseBytes(fromBytes, bytes, options);
            Parsed fromText;
            ParseInto(fromText, TextOf(bytes), options);
            ExpectSameRead(fromBytes, fromText, what);
        }
    }
}

// Dates and positions are read over the text; a document of dates reads the
// same either way.
TEST(VJSONImporterUTF8, DatesAndPositionsAsTheText)
{
    const std::string bytes = "{\"d\":\"!!2024-02-29!!\",\"e\":\"2024-03-01\",\"f\":[\"\xC3\xA9\",{\"g\":1}]}";
    const uint32_t optionSets[] = {VJSONImporter::kOption_MarkedDates, VJSONImporter::kOption_ISODates,
                                   VJSONImporter::kOption_MarkedDates | VJSONImporter::kOption_NonAmbiguousDates};
    for (uint32_t options : optionSets) {
        Parsed fromBytes;
        ParseBytes(fromBytes, bytes, options);
        Parsed fromText;
        ParseInto(fromText, TextOf(bytes), options);
        ExpectSameRead(fromBytes, fromText, std::to_string(options));
        EXPECT_EQ(test::Compact(fromBytes.value), test::Compact(fromText.value));
    }
}

// Every length of a string around the sixteen-byte scans, with a multi-byte
// character or an escape at every place in it.
TEST(VJSONImporterUTF8, EveryPlaceInTheScans)
{
    const std::string inserts[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\n", "\\u00E9", "\x80", " "};
    for (size_t length = 0; length < 40; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            for (const std::string& insert : inserts) {
                std::string body(length, 'a');
                body.insert(at, insert);
                const std::string bytes = "[\"" + body + "\"," + body.substr(0, at) + "]";
                Parsed fromBytes;
                ParseBytes(fromBytes, bytes, 0);
                Parsed fromText;
                ParseInto(fromText, TextOf(bytes), 0);
                ExpectSameRead(fromBytes, fromText, Printable(bytes));
                if (HasFailure())
                    return;
            }
        }
    }
}

class VJSONImporterUTF8Files : public test::TempFolderTest {};

// A file reads as the same bytes given as a buffer do, its path naming the
// source of an error.
TEST_F(VJSONImporterUTF8Files, FilesReadAsTheirBytes)
{
    const std::string cases[] = {"{\"caf\xC3\xA9\":[1,2,{\"x\":\"\\u00e9\"}]}", "{\"a\":1,\n\"b\":[1,,2]}",
                                 "\xEF\xBB\xBF[\"bom\"]", "[\"\xE4\xB8\"]"};
    int index = 0;
    for (const std::string& bytes : cases) {
        const std::string name = "doc" + std::to_string(index++) + ".json";
        ASSERT_TRUE(fTemp.WriteFile(name, bytes));
        const std::string path = fTemp.Path(name);
        VFile file(VString(path.c_str()), FPS_POSIX);
        Parsed fromFile;
        {
            StErrorContextInstaller level(false, true);
            fromFile.err = VJSONImporter::ParseFile(&file, fromFile.value, 0);
            fromFile.errors.Take(level.GetContext());
        }
        VString text;
        ASSERT_EQ(file.GetContentAsString(text, VTC_UTF_8, eCRM_NONE), 0u);
        Parsed fromText;
        {
            StErrorContextInstaller level(false, true);
            VJSONImporter importer(text, 0);
            VString posix;
            file.GetPlatformPath(posix, FPS_POSIX);
            importer.SetSourceName(posix);
            fromText.err = importer.Parse(fromText.value);
            fromText.errors.Take(level.GetContext());
        }
        ExpectSameRead(fromFile, fromText, Printable(bytes));
    }
}

}  // namespace
}  // namespace bkit
