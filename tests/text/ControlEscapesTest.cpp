// ControlEscapesTest.cpp - text written with visible escapes, one way only.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "basekit/text/ControlEscapes.h"

namespace bkit {
namespace {

// text with each backslash written twice: the escape of a text that holds
// nothing else to escape.
std::string BackslashesDoubled(const std::string& text)
{
    // Copies text byte by byte and adds a second backslash after each one, so a, backslash, n, b
    // becomes a, backslash, backslash, n, b; this is what escaping an already escaped text must
    // give.
    std::string out;
    for (char c : text) {
        out += c;
        // Only the backslash is doubled and every other byte passes through unchanged, so the
        // helper models a second escape only for texts that have nothing else left to escape.
        if (c == '\\')
            out += '\\';
    }
    return out;
}

// Each row checks four things about one input: the exact escape, HasControls being true exactly
// when the escape differs from the input, a second escape doubling only backslashes, and no raw
// newline, carriage return, tab or ESC byte left in the expected text.
TEST(ControlEscapes, ControlsBackslashesAndStrayBytesAreEscapedAndEverythingElseStays)
{
    // what is shown by SCOPED_TRACE, so a failing expectation names its row instead of only an
    // index.
    struct Case {
        const char* what;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text", "/Apps/App.app/", "/Apps/App.app/"},
        {"a forged log line", "New\n1 2026-01-01T00:00:00.000 [X] INFO - x",
         "New\\n1 2026-01-01T00:00:00.000 [X] INFO - x"},
        {"tab and carriage return", "a\tb\rc", "a\\tb\\rc"},
        {"other C0 controls and DEL", std::string("\x1B[2J\x01\x7F", 6) + std::string(1, '\0') + "z",
         "\\x1B[2J\\x01\\x7F\\x00z"},
        {"C1 controls (NEL)", "a\xC2\x85" "b\xC2\x9F", "a\\u{85}b\\u{9F}"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u{2028}b\\u{2029}"},
        {"a right-to-left override and an isolate", "ppa.\xE2\x80\xAE" "exe\xE2\x81\xA6",
         "ppa.\\u{202E}exe\\u{2066}"},
        {"the marks that reorder text", "a\xD8\x9C" "b\xE2\x80\x8E" "c\xE2\x80\x8F" "d",
         "a\\u{61C}b\\u{200E}c\\u{200F}d"},
        {"every embedding, override and isolate",
         "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u{202A}\\u{202B}\\u{202C}\\u{202D}\\u{2067}\\u{2068}\\u{2069}"},
        {"letters beside them stay",
         "\xC3\xA9\xC2\xA0\xE2\x80\x94\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B\xE2\x80\x8D\xF0\x9F\x98\x80",
         "\xC3\xA9\xC2\xA0\xE2\x80\x94\xE2\x80\xAF\xE2\x81\xAA\xD8\x9B\xE2\x80\x8D\xF0\x9F\x98\x80"},
        {"a backslash", "a\\nb", "a\\\\nb"},
        {"a byte that is not UTF-8 against its Latin-1 letter", "Apps\xFF/Apps\xC3\xBF", "Apps\\xFF/Apps\xC3\xBF"},
        {"cut sequences", "\xC2\xE2\x80\xFF", "\\xC2\\xE2\\x80\\xFF"},
        {"a lead byte takes no letter", "\xE2" "@" "\xA8", "\\xE2@\\xA8"},
        {"nor a control after it", "\xE2\x01\xA8", "\\xE2\\x01\\xA8"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF\\xF0\\x80\\x80\\xAF"},
        {"an encoded surrogate and a code above U+10FFFF", "\xED\xA0\x80\xF4\x90\x80\x80",
         "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80"},
    };
    std::set<std::string> outputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.escaped, EscapeControls(c.text));
        // The escape and HasControls must agree: for "/Apps/App.app/" the output equals the input,
        // so HasControls must be false; for the backslash row it must be true, since the output
        // gains a byte.
        EXPECT_EQ(c.escaped != c.text, HasControls(c.text));
        // Nothing is left to escape but the escapes' own backslashes.
        EXPECT_EQ(BackslashesDoubled(c.escaped), EscapeControls(c.escaped));
        // This runs on the table's expected text rather than on the call's result, so it catches a
        // row whose expected escape itself still holds one of these raw bytes.
        EXPECT_EQ(std::string::npos, c.escaped.find_first_of("\n\r\t\x1B"));
    }
}

// Escaping must keep distinct inputs distinct: a literal backslash followed by n escapes to two
// backslashes and an n, while a real newline escapes to one backslash and an n.
TEST(ControlEscapes, TextsThatDifferAreShownDifferently)
{
    // Each pair read the same before the backslash and stray bytes were
    // escaped, or would once escaped twice.
    const std::pair<std::string, std::string> pairs[] = {
        {"a\\nb", "a\nb"},
        {"a\\x1Bb", "a\x1B" "b"},
        {"Apps\\xFF", "Apps\xFF"},
        {"Apps\xFF", "Apps\xC3\xBF"},
        {"a\\u{202E}b", "a\xE2\x80\xAE" "b"},
        {"a\\\\nb", "a\\nb"},
    };
    for (const auto& [one, other] : pairs) {
        SCOPED_TRACE(one);
        EXPECT_NE(EscapeControls(one), EscapeControls(other));
    }
}

// The VString overload escapes UTF-16 units and returns a VString, so to_string converts each
// result to UTF-8 for comparison with the byte-string escapes.
TEST(ControlEscapes, StringsAreEscapedUnitByUnitWithTheirKeptBytes)
{
    VString plain("/Apps/App.app/");
    EXPECT_EQ(plain, EscapeControls(plain));
    VString path("/Apps/New\n\x1B" "App\\n.app/");
    // The newline becomes \n and ESC becomes \x1B, while the path's own backslash before n is
    // doubled, so the result cannot be mistaken for the escaped newline.
    EXPECT_EQ("/Apps/New\\n\\x1BApp\\\\n.app/", to_string(EscapeControls(path)));

    struct Case {
        const char* what;
        std::u16string units;
        std::string escaped;
    };
    const Case cases[] = {
        {"separators, C1 and reordering marks", u"a\u2028\u0085\u061C\u200F", "a\\u{2028}\\u{85}\\u{61C}\\u{200F}"},
        // A path keeps a byte that is not UTF-8 as the lone unit U+DC00 + byte.
        {"kept bytes", u"Apps\xDCFF/\xDC80", "Apps\\xFF/\\x80"},
        {"their look-alike letter stays", u"Apps\u00FF", "Apps\xC3\xBF"},
        {"a pair stays", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"other lone surrogates", u"a\xD800" "b\xDC00", "a\\u{D800}b\\u{DC00}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VString text;
        // AppendUniChars takes the units as they are, so lone surrogates and kept-byte units reach
        // EscapeControls unpaired, exactly as the table lists them.
        text.AppendUniChars(reinterpret_cast<const UniChar*>(c.units.data()), static_cast<VIndex>(c.units.size()));
        EXPECT_EQ(c.escaped, to_string(EscapeControls(text)));
    }
}

}  // namespace
}  // namespace bkit
