// JSONEscapeUTF8.cpp - UTF-16 text escaped for a JSON string, written as UTF-8.
//
// The bytes are those of the UTF-16 escaper's text converted to UTF-8, so
// that a writer can skip the UTF-16 text. Most text is 7-bit and needs no
// escape: such runs go sixteen units at a time.
#include <array>
#include <cstring>

#include "basekit/text/UTF8Encoding.h"
#include "basekit/text/VString.h"
#include "basekit/text/VTextConverterForms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bkit {

namespace {

// What a 7-bit unit becomes inside a JSON string: 0 for itself, the letter
// of its short escape, or 'u' for the "\u00XX" form; the second table also
// escapes '&' and the apostrophe.
constexpr std::array<char, 128> MakeEscapes(bool ampersand)
{
    std::array<char, 128> table{};
    for (int u = 0; u < 0x20; ++u)
        table[u] = 'u';
    table[0x08] = 'b';
    table[0x09] = 't';
    table[0x0A] = 'n';
    table[0x0C] = 'f';
    table[0x0D] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    table[0x7F] = 'u';
    if (ampersand) {
        table['&'] = 'u';
        table['\''] = 'u';
    }
    return table;
}
constexpr std::array<char, 128> kEscapes = MakeEscapes(false);
constexpr std::array<char, 128> kEscapesWithAmpersand = MakeEscapes(true);

constexpr char kHexDigits[] = "0123456789ABCDEF";

#if defined(__SSE2__)
// All ones in each unit that is not written as one byte of itself: controls,
// '"', '\\', DEL and beyond (and whatever ampersand and apostrophe hold).
inline __m128i Stops(__m128i units, __m128i ampersand, __m128i apostrophe)
{
    // Signed: units from U+8000 compare below 0x20 and stop too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)));
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                           _mm_cmpeq_epi16(units, _mm_set1_epi16('\\'))));
    return _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi16(units, ampersand), _mm_cmpeq_epi16(units, apostrophe)));
}
#endif

}  // namespace

size_t WriteJSONEscapedUTF8(const UniChar* p, VIndex count, char* w, uint32_t options, VIndex readable)
{
    char* const start = w;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const bool quotes = (options & kJSONWithQuotes) != 0;
    if (quotes)
        *w++ = '"';
    if (options & kJSONNoEscaping) {
        w = PutUTF16TextAsUTF8(p, n, w);
        if (quotes)
            *w++ = '"';
        return static_cast<size_t>(w - start);
    }
    const bool escapeAmpersand = (options & kJSONEscapeAmpersandAndApos) != 0;
    const char* const escapes = escapeAmpersand ? kEscapesWithAmpersand.data() : kEscapes.data();
#if defined(__SSE2__)
    const __m128i ampersand = _mm_set1_epi16(escapeAmpersand ? '&' : '"');
    const __m128i apostrophe = _mm_set1_epi16(escapeAmpersand ? '\'' : '"');
#endif
#if defined(__SSE2__)
    if (n >= 1 && n < 8 && (n >= 4 || readable >= 4)) {
        // A short text: its first and last four units (one block of four,
        // the lanes past its end ignored, when its string holds four), the
        // overlap written twice alike. Six bytes a unit hold the stores.
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const size_t last = n >= 4 ? n - 4 : 0;
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + last));
        const unsigned lanes = n >= 4 ? 0xF : (1u << n) - 1;
        const __m128i stops = _mm_or_si128(Stops(head, ampersand, apostrophe), Stops(tail, ampersand, apostrophe));
        if ((_mm_movemask_epi8(_mm_packs_epi16(stops, stops)) & lanes) == 0) {
            const int32_t headBytes = _mm_cvtsi128_si32(_mm_packus_epi16(head, head));
            const int32_t tailBytes = _mm_cvtsi128_si32(_mm_packus_epi16(tail, tail));
            std::memcpy(w, &headBytes, 4);
            std::memcpy(w + last, &tailBytes, 4);
            w += n;
            if (quotes)
                *w++ = '"';
            return static_cast<size_t>(w - start);
        }
    }
#endif
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Blocks of sixteen, then eight units. A packed block is stored whole:
        // what follows its first stop is written over next, and the room of
        // six bytes a unit holds the store from any unit with as many more
        // to come.
        bool afterBlock = false;
        for (;;) {
            if (n - i >= 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_packs_epi16(Stops(a, ampersand, apostrophe), Stops(b, ampersand, apostrophe))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, b));
                if (mask == 0) {
                    i += 16;
                    w += 16;
                    afterBlock = true;
                    continue;
                }
                const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
                i += plain;
                w += plain;
                break;
            }
            if (n - i >= 8) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const __m128i stops = Stops(a, ampersand, apostrophe);
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(stops, stops))) & 0xFF;
                _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(a, a));
                if (mask != 0) {
                    const unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
                    i += plain;
                    w += plain;
                    break;
                }
                i += 8;
                w += 8;
                afterBlock = true;
            }
            if (afterBlock && i < n) {
                // Fewer than eight units left: the last eight of the text,
                // the first of them plain ones already written as themselves.
                const size_t back = 8 - (n - i);
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 8));
                const __m128i stops = Stops(a, ampersand, apostrophe);
                if ((_mm_movemask_epi8(_mm_packs_epi16(stops, stops)) & 0xFF) == 0) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(w - back), _mm_packus_epi16(a, a));
                    w += n - i;
                    i = n;
                }
            }
            break;
        }
        if (i >= n)
            break;
#endif
        // One unit at a time from a stop, up to the next 7-bit unit that
        // needs no escape with a block's worth after it (or to the end).
        do {
            const char16_t u = p[i];
            if (u < 0x80) {
                const char escape = escapes[u];
                ++i;
                if (escape == 0) {
                    *w++ = static_cast<char>(u);
                    if (n - i >= 8)
                        break;
                    continue;
                }
                *w++ = '\\';
                if (escape != 'u') {
                    *w++ = escape;
                } else {
                    std::memcpy(w, "u00", 3);
                    w[3] = kHexDigits[(u >> 4) & 0xF];
                    w[4] = kHexDigits[u & 0xF];
                    w += 5;
                }
            } else if (u < 0x800) {
                w[0] = static_cast<char>(0xC0 | (u >> 6));
                w[1] = static_cast<char>(0x80 | (u & 0x3F));
                w += 2;
                ++i;
            } else if (u < 0xD800 || u > 0xDFFF) {
                w[0] = static_cast<char>(0xE0 | (u >> 12));
                w[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                w[2] = static_cast<char>(0x80 | (u & 0x3F));
                w += 3;
                ++i;
            } else {
                i += PutUTF16AsUTF8(p + i, n - i, w);
            }
        } while (i < n);
    }
    if (quotes)
        *w++ = '"';
    return static_cast<size_t>(w - start);
}

}  // namespace bkit
