// VJSONImporterNumbersTest.cpp - the reader's number shortcuts against its
// general conversion: every word a shortcut takes must give the same double,
// bit for bit, as the general conversion gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONImporterWords.h"

namespace bkit {
namespace {

using json_reader::GeneralNumberValue;
using json_reader::NumberParts;
using json_reader::NumberValue;
using json_reader::ScanNumberWord;

uint64_t Bits(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// A random word of the number grammar: sign, integer digits, decimals and an
// exponent of every length the shortcuts tell apart (up to 19 digits and past
// them, exponents that leave the normal range).
std::u16string RandomWord(std::mt19937_64& random)
{
    auto below = [&random](uint64_t n) { return random() % n; };
    std::u16string word;
    if (below(2))
        word += u'-';
    const size_t integerDigits = below(4) == 0 ? 0 : 1 + below(below(3) == 0 ? 24 : 10);
    if (integerDigits == 0) {
        word += u'0';
    } else {
        word += static_cast<char16_t>(u'1' + below(9));
        for (size_t i = 1; i < integerDigits; ++i)
            word += static_cast<char16_t>(u'0' + below(10));
    }
    const size_t decimals = below(3) == 0 ? 0 : 1 + below(below(3) == 0 ? 30 : 18);
    if (decimals > 0) {
        word += u'.';
        for (size_t i = 0; i < decimals; ++i)
            word += static_cast<char16_t>(u'0' + below(10));
    }
    if (below(3) == 0) {
        word += below(2) ? u'e' : u'E';
        switch (below(4)) {
            case 0: word += u'-'; break;
            case 1: word += u'+'; break;
            case 2: word += static_cast<char16_t>(json_reader::kUnicodeMinus); break;
            default: break;
        }
        const uint64_t exponent = below(4) == 0 ? below(400) : below(30);
        for (char c : std::to_string(exponent))
            word += static_cast<char16_t>(c);
    }
    return word;
}

// The shortest and longer spellings of random doubles: the digits printf
// gives are the ones close to halfway between two doubles.
std::u16string PrintedWord(std::mt19937_64& random)
{
    double value = 0;
    do {
        const uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof(value));
    } while (!std::isfinite(value));
    static const char* const kFormats[] = {"%.15g", "%.16g", "%.17g", "%.19g", "%.25g", "%.17e"};
    char text[64];
    snprintf(text, sizeof(text), kFormats[random() % std::size(kFormats)], value);
    std::u16string word;
    for (const char* p = text; *p; ++p)
        word += static_cast<char16_t>(*p);
    return word;
}

TEST(VJSONImporterNumbers, ShortcutsEqualTheGeneralConversion)
{
    std::mt19937_64 random(20261212);
    size_t checked = 0;
    for (int i = 0; i < 400000; ++i) {
        const std::u16string word = (i % 2) ? RandomWord(random) : PrintedWord(random);
        const UniChar* p = reinterpret_cast<const UniChar*>(word.data());
        const UniChar* end = p + word.size();
        NumberParts parts;
        ASSERT_TRUE(ScanNumberWord(p, end, parts)) << std::string(word.begin(), word.end());
        // The scan over bytes (eight digits at a time) meets the same parts.
        if (word.find(static_cast<char16_t>(json_reader::kUnicodeMinus)) == std::u16string::npos) {
            const std::string bytes(word.begin(), word.end());
            NumberParts byteParts;
            ASSERT_TRUE(ScanNumberWord(bytes.data(), bytes.data() + bytes.size(), byteParts)) << bytes;
            ASSERT_TRUE(byteParts.mantissa == parts.mantissa && byteParts.exponent == parts.exponent &&
                        byteParts.digits == parts.digits && byteParts.decimals == parts.decimals &&
                        byteParts.plain == parts.plain && byteParts.scaled == parts.scaled)
                << bytes;
        }
        const double fast = NumberValue(p, end, parts);
        const double general = GeneralNumberValue(p, end);
        if (Bits(fast) != Bits(general)) {
            ADD_FAILURE() << std::string(word.begin(), word.end()) << ": " << fast << " vs " << general;
            if (++checked > 20)
                return;
        }
    }
}

// Words at the edges: range limits, subnormals, halfway cases, the longest
// mantissa that fits in 64 bits and the shortest that does not.
TEST(VJSONImporterNumbers, EdgeWordsEqualTheGeneralConversion)
{
    const char* const words[] = {
        "0", "-0", "0.0", "-0.0", "0e5", "0e-400", "1e308", "1.7976931348623157e308", "1.7976931348623159e308",
        "2e308", "-2e308", "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324",
        "5e-324", "2e-324", "1e-400", "9007199254740993", "9007199254740993.0", "9007199254740992.5",
        "18446744073709551615", "18446744073709551616", "9999999999999999999", "9999999999999999999e-19",
        "1.0000000000000000001", "0.1", "0.30000000000000004", "123456789012345678e-3", "1e22", "1e23",
        "8.988465674311579e307", "-65.613616999999977", "1e\u22125", "7.0e-10", "1E+2", "-.5", "-",
        "0.000000000000000000000000000001", "4.940656458412465441765687928682213723651e-324",
        "100000000000000000000000000000000000000000000000000000000000e-40",
    };
    for (const char* text : words) {
        std::u16string word;
        for (const char* c = text; *c; ++c)
            word += static_cast<unsigned char>(*c) < 0x80 ? static_cast<char16_t>(*c) : u'?';
        if (std::strstr(text, "\u2212") != nullptr)
            word = u"1e\u22125";
        const UniChar* p = reinterpret_cast<const UniChar*>(word.data());
        const UniChar* end = p + word.size();
        NumberParts parts;
        ASSERT_TRUE(ScanNumberWord(p, end, parts)) << text;
        EXPECT_EQ(Bits(NumberValue(p, end, parts)), Bits(GeneralNumberValue(p, end))) << text;
    }
}

// The parser gives the shortcut's values: an array of such words reads to
// the doubles the general conversion gives each.
TEST(VJSONImporterNumbers, ParsedArraysHoldTheSameDoubles)
{
    std::mt19937_64 random(7);
    std::string text = "[";
    std::vector<std::u16string> words;
    for (int i = 0; i < 2000; ++i) {
        words.push_back((i % 2) ? RandomWord(random) : PrintedWord(random));
        if (i > 0)
            text += ',';
        for (char16_t c : words.back())
            text += c == json_reader::kUnicodeMinus ? std::string("\xE2\x88\x92") : std::string(1, static_cast<char>(c));
    }
    text += "]";
    VString source;
    source.FromBlock(text.data(), static_cast<VSize>(text.size()), VTC_UTF_8);
    // Read as text and as its UTF-8 bytes, whose numbers are read apart.
    VJSONValue fromText;
    ASSERT_EQ(VJSONImporter::ParseString(source, fromText, 0), 0u);
    VJSONValue fromBytes;
    ASSERT_EQ(VJSONImporter::ParseString(text.data(), text.size(), fromBytes, 0), 0u);
    for (const VJSONValue* value : {&fromText, &fromBytes}) {
        const VJSONArray* array = value->GetArray();
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->GetCount(), words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            const UniChar* p = reinterpret_cast<const UniChar*>(words[i].data());
            EXPECT_EQ(Bits(array->GetAt(i).GetNumber()), Bits(GeneralNumberValue(p, p + words[i].size())))
                << std::string(words[i].begin(), words[i].end());
        }
    }
}

}  // namespace
}  // namespace bkit
