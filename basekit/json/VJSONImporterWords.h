// VJSONImporterWords.h - what the parts of the JSON text reader share about
// words: the "expected" texts of error reports, views of the text, and the
// number grammar of bare words. Internal to the reader's files.
#pragma once

#include <cstdint>

#include <fast_float/fast_float.h>

#include "basekit/BKitTypes.h"
#include "basekit/text/VString.h"

namespace bkit::json_reader {

// The "expected" texts of error reports.
inline constexpr const char* kExpectedValue = "\" 0-9 null true false { [";
inline constexpr const char* kExpectedElement = "\" 0-9 null true false { [ ]";
inline constexpr const char* kExpectedNumber = "+- 0-9 eE";

constexpr UniChar kUnicodeMinus = 0x2212;

inline bool IsDigit(UniChar c) { return c >= u'0' && c <= u'9'; }

// A view of units as a string, without copying them. The units must outlive
// the view; whoever keeps the text copies it.
inline VString View(const UniChar* units, VIndex length)
{
    return VString(const_cast<UniChar*>(units), length, VString::kConstantText);
}

inline bool SameWord(const UniChar* p, VIndex n, const char* word)
{
    for (VIndex i = 0; i < n; ++i) {
        if (word[i] == 0 || p[i] != static_cast<UniChar>(word[i]))
            return false;
    }
    return word[n] == 0;
}

// What the number grammar met in a word: its digits gathered into mantissa
// (meaningful up to 19 digits), how many digits there are in all and after
// the point, and whether the word is plain: a non-empty integer part and no
// exponent. A word with an exponent has its value in exponent (held at
// +-kExponentBound past that, where every value is zero or infinite anyway)
// and, when its integer part is not empty, scaled set.
struct NumberParts {
    static constexpr int64_t kExponentBound = 100000;
    uint64_t mantissa = 0;
    int64_t exponent = 0;
    uint32_t digits = 0;
    uint32_t decimals = 0;
    bool plain = true;
    bool scaled = false;
};

// The digits of a run from p on, gathered into mantissa (which wraps past 19
// digits, where it no longer counts); where the run ends. Bytes go eight at
// a time where eight digits stand together.
template <class Unit>
inline const Unit* TakeDigits(const Unit* p, const Unit* end, uint64_t& mantissa)
{
    if constexpr (sizeof(Unit) == 1) {
        while (end - p >= 8 && fast_float::is_made_of_eight_digits_fast(reinterpret_cast<const char*>(p))) {
            mantissa = mantissa * 100000000 + fast_float::parse_eight_digits_unrolled(reinterpret_cast<const char*>(p));
            p += 8;
        }
    }
    while (p < end && *p >= Unit('0') && *p <= Unit('9')) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - Unit('0'));
        ++p;
    }
    return p;
}

// The number grammar of bare words: -? (0 | digits)? (. digits+)? ([eE] [+-U+2212]? digits+)?
// The integer part may be empty (so "-" and "-.5" pass). Reads the longest
// start of [p, end) that the grammar takes and returns where it ends, with
// what it met in parts; nullptr where a point or an exponent lacks its
// digits. Over UTF-16 units or over UTF-8 bytes (where the U+2212 minus,
// three bytes, does not match). Works on locals: parts may share memory with
// the bytes as far as the compiler knows, which would reload it every digit.
template <class Unit>
inline const Unit* ScanNumberPrefix(const Unit* p, const Unit* end, NumberParts& parts)
{
    auto isDigit = [](Unit c) { return c >= Unit('0') && c <= Unit('9'); };
    uint64_t mantissa = 0;
    uint32_t digits = 0;
    uint32_t decimals = 0;
    bool plain = true;
    bool scaled = false;
    int64_t exponent = 0;
    if (p < end && *p == Unit('-'))
        ++p;
    if (p < end && *p == Unit('0')) {
        ++p;
        digits = 1;
    } else {
        const Unit* start = p;
        p = TakeDigits(p, end, mantissa);
        digits = static_cast<uint32_t>(p - start);
        if (p == start)
            plain = false;
    }
    if (p < end && *p == Unit('.')) {
        ++p;
        if (p == end || !isDigit(*p))
            return nullptr;
        const Unit* start = p;
        p = TakeDigits(p, end, mantissa);
        decimals = static_cast<uint32_t>(p - start);
        digits += decimals;
    }
    if (p < end && (*p == Unit('e') || *p == Unit('E'))) {
        scaled = plain;
        plain = false;
        ++p;
        bool negative = false;
        if (p < end && (*p == Unit('+') || *p == Unit('-') || static_cast<uint32_t>(*p) == kUnicodeMinus))
            negative = (*p++ != Unit('+'));
        if (p == end || !isDigit(*p))
            return nullptr;
        while (p < end && isDigit(*p)) {
            if (exponent < NumberParts::kExponentBound)
                exponent = exponent * 10 + static_cast<int64_t>(*p - Unit('0'));
            ++p;
        }
        if (negative)
            exponent = -exponent;
    }
    parts.mantissa = mantissa;
    parts.exponent = exponent;
    parts.digits = digits;
    parts.decimals = decimals;
    parts.plain = plain;
    parts.scaled = scaled;
    return p;
}

// True when the whole word [p, end) matches the number grammar, with what
// it met in parts.
template <class Unit>
inline bool ScanNumberWord(const Unit* p, const Unit* end, NumberParts& parts)
{
    return ScanNumberPrefix(p, end, parts) == end;
}

inline bool IsNumberWord(const UniChar* p, const UniChar* end)
{
    NumberParts parts;
    return ScanNumberWord(p, end, parts);
}

// The value of a word that passed ScanNumberWord with these parts, as the
// string reader gives it.
double NumberValue(const UniChar* p, const UniChar* end, const NumberParts& parts);

// The same when the shortcuts take the word (see NumberValue): true with
// *value; false when only the general conversion can tell.
bool ShortcutNumberValue(bool negative, const NumberParts& parts, double* value);

// The same through the general conversion alone, which NumberValue leaves
// to words its shortcuts do not take (more than 19 digits, out of range):
// what every shortcut must agree with.
double GeneralNumberValue(const UniChar* p, const UniChar* end);

// The same for a word that passed IsNumberWord.
inline double NumberValue(const UniChar* p, const UniChar* end)
{
    NumberParts parts;
    ScanNumberWord(p, end, parts);
    return NumberValue(p, end, parts);
}

}  // namespace bkit::json_reader
