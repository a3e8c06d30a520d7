// PathBytesTest.cpp - names of the system keep every byte through text and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"

namespace bkit {
namespace {

// Copies GetLength units from the VString's buffer, so zero units inside the text are kept and
// EXPECT_EQ compares every unit.
std::u16string Units(const VString& text)
{
    return std::u16string(text.GetCPointer(), static_cast<size_t>(text.GetLength()));
}

// Each row is checked both ways: the bytes must give exactly the table's units, and those units
// must convert back to the original bytes.
TEST(PathBytes, EveryByteStringConvertsToTextAndBack)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"empty", "", u""},
        {"plain", "/Apps/App.app", u"/Apps/App.app"},
        {"a NUL byte is a unit", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"0xFF", "Apps\xFF", u"Apps\xDCFF"},
        {"the look-alike stays a letter", "Apps\xC3\xBF", u"Apps\u00FF"},
        {"a stray continuation byte", "\x80", u"\xDC80"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        {"an encoded low surrogate", "\xED\xB3\xBF", u"\xDCED\xDCB3\xDCBF"},
        {"an overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"lead bytes that start nothing", "\xC1\xF5\xFE", u"\xDCC1\xDCF5\xDCFE"},
        {"a truncated sequence at the end", "\xE2\x82", u"\xDCE2\xDC82"},
        {"a truncated sequence before a letter", "\xE2\x82" "A", u"\xDCE2\xDC82" u"A"},
        {"a lead byte before a valid character", "\xE2\xC3\xA9", u"\xDCE2\u00E9"},
        {"valid multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         u"\u00E9\u20AC\U0001F600\U0010FFFF"},
        {"precomposed and decomposed stay as they are", "e\xCC\x81\xC3\xA9", u"e\u0301\u00E9"},
        {"a mix", "a\xFF\xC3\xA9\x80/\xF0\x9F\x98\x80\xED\xBF\xBF" "z",
         u"a\xDCFF\u00E9\xDC80/\U0001F600\xDCED\xDCBF\xDCBF" u"z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VString text = PathTextFromBytes(c.bytes);
        EXPECT_EQ(c.text, Units(text));
        // The reverse conversion takes the converted VString, not the table's units, so a wrong
        // forward result cannot pass here unnoticed.
        EXPECT_EQ(c.bytes, PathBytesFromText(text));
    }
}

// Covers all 256 one-byte and 65,536 two-byte strings, then every four-byte string built from the
// 24 listed byte values, 24 to the fourth or 331,776 strings.
TEST(PathBytes, EveryShortByteStringRoundTrips)
{
    // All one- and two-byte strings, and three-byte ones built from the bytes
    // where the forms of UTF-8 change.
    const std::vector<unsigned> edges = {0x00, 0x2F, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                         0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    // ASSERT_EQ inside the lambda returns only from the lambda, so one failing string is reported
    // and the loops go on to the rest.
    auto check = [](const std::string& bytes) {
        VString text = PathTextFromBytes(bytes);
        ASSERT_EQ(bytes, PathBytesFromText(text));
    };
    for (unsigned a = 0; a < 256; ++a) {
        // std::string(1, c) keeps a zero byte as a real one-byte string, so 0x00 is tested like
        // every other byte.
        check(std::string(1, static_cast<char>(a)));
        for (unsigned b = 0; b < 256; ++b)
            check({static_cast<char>(a), static_cast<char>(b)});
    }
    for (unsigned a : edges)
        for (unsigned b : edges)
            for (unsigned c : edges)
                for (unsigned d : edges)
                    check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
}

// Covers units that PathTextFromBytes never produces, such as surrogate pairs and lone surrogates
// outside the kept range, which must still become defined bytes.
TEST(PathBytes, TextBecomesUTF8ExceptForKeptBytes)
{
    struct Case {
        const char* what;
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"a kept byte", u"a\xDCFF", "a\xFF"},
        {"the first and last kept byte", u"\xDC80\xDCFF", "\x80\xFF"},
        {"a pair is one character, not kept bytes", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a high surrogate before a kept byte forms a pair", u"\xDBFF\xDCFF", "\xF4\x8F\xB3\xBF"},
        {"a lone high surrogate", u"\xD800" u"a", "\xED\xA0\x80" "a"},
        {"a lone low surrogate outside the kept range", u"\xDC7F\xDD00", "\xED\xB1\xBF\xED\xB4\x80"},
        {"a letter of the same value as a kept byte", u"\u00FF", "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VString text;
        // FromUniString builds the text from raw units, so each row's units reach
        // PathBytesFromText unchanged.
        text.FromUniString(c.text.data(), static_cast<VIndex>(c.text.size()));
        EXPECT_EQ(c.bytes, PathBytesFromText(text));
    }
    // The cast makes the argument a const char*, so the pointer form is called with null and must
    // give an empty text.
    EXPECT_TRUE(PathTextFromBytes(static_cast<const char*>(nullptr)).IsEmpty());
}

TEST(PathBytes, TextConvertersKeepTheirReadingOfStrayBytes)
{
    // Streams, JSON and XML read a stray byte as the unit of its value; only
    // names of the system keep it as a byte.
    VString text;
    // FromBlock with VTC_UTF_8 reads the stray 0x80 as U+0080, where PathTextFromBytes gives
    // U+DC80 for the same byte, so the same bytes give different units depending on the reader.
    text.FromBlock("a\x80z", 3, VTC_UTF_8);
    EXPECT_EQ(u"a\u0080z", Units(text));
}

}  // namespace
}  // namespace bkit
