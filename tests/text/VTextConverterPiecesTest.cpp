// VTextConverterPiecesTest.cpp - text read in pieces by one converter, and
// converters used by many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "basekit/text/VString.h"
#include "basekit/text/VTextConverter.h"
#include "basekit/text/VTextConverters.h"
#include "support/EncodedText.h"

namespace bkit {
namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Text(const VString& s)
{
    return std::u16string(s.GetCPointer(), static_cast<size_t>(s.GetLength()));
}

Bytes Encode(const std::u16string& text, CharSet charSet)
{
    bool ok = false;
    Bytes bytes = test::EncodedByRegistry(text, charSet, &ok);
    EXPECT_TRUE(ok);
    return bytes;
}

// Japanese with runs of ASCII between runs of two-byte characters (so that
// ISO-2022-JP shifts in and out and UTF-7 opens and closes base64 runs).
const std::u16string kJapanese = u"ab\u65e5\u672c\u8a9e c\u3042\u3044\u3046 d\u30a2\u30a4 e\u4e2d";
// The same with characters above U+FFFF, for the charsets that hold them.
const std::u16string kWithPairs = kJapanese + u"\U0001F600x\U00020B9F\u00e9";

struct PieceCase {
    const char* what;
    CharSet charSet;
    std::u16string text;
};

const PieceCase kPieceCases[] = {
    {"ISO-2022-JP", 1001, kJapanese},
    {"UTF-7", 8, kWithPairs},
    {"UTF-16 little-endian", VTC_UTF_16_SMALLENDIAN, kWithPairs},
    {"UTF-16 big-endian", VTC_UTF_16_BIGENDIAN, kWithPairs},
    {"UTF-32 little-endian", VTC_UTF_32_SMALLENDIAN, kWithPairs},
    {"UTF-32 big-endian", VTC_UTF_32_BIGENDIAN, kWithPairs},
    {"UTF-8", VTC_UTF_8, kWithPairs},
    {"Shift_JIS", 1000, kJapanese},
    {"EUC-KR", 1003, u"ab\uac00\ub098 c\ub2e4 d"},
    {"GBK", 117, u"ab\u4e2d\u6587 c\u6c49\u5b57 d"},
};

// One converter fed a text in two calls, cut at every byte: the second call
// starts with the bytes the first did not consume, and the two give the text
// of the whole, every byte consumed.
TEST(VTextConverterPieces, TextCutAnywhereReadsAsTheWholeInTwoCalls)
{
    for (const PieceCase& c : kPieceCases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = Encode(c.text, c.charSet);
        ASSERT_FALSE(bytes.empty());
        int wrong = 0;
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            VToUnicodeConverter* converter = VTextConverters::Get()->RetainToUnicodeConverter(c.charSet);
            VString text;
            size_t first = 0;
            size_t second = 0;
            EXPECT_TRUE(converter->ConvertString(bytes.data(), cut, &first, text));
            EXPECT_TRUE(converter->ConvertString(bytes.data() + first, bytes.size() - first, &second, text));
            converter->Release();
            if (Text(text) != c.text || first + second != bytes.size()) {
                ++wrong;
                ADD_FAILURE() << "cut at " << cut << " of " << bytes.size() << ": " << first << " + " << second
                              << " bytes consumed, " << text.GetLength() << " units";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Reset, or a conversion of a whole text (no consumed count asked for),
// starts from the initial state: what a piece left shifted does not leak
// into the next text.
TEST(VTextConverterPieces, ANewTextStartsInTheInitialState)
{
    // ESC $ B shifts into JIS X 0208, where "F|" is U+65E5; the piece ends
    // there, still shifted.
    const Bytes shifted = {0x1B, '$', 'B', 'F', '|'};
    const Bytes ascii = {'F', '|'};
    VToUnicodeConverter* converter = VTextConverters::Get()->RetainToUnicodeConverter(1001);
    VString text;
    size_t consumed = 0;
    ASSERT_TRUE(converter->ConvertString(shifted.data(), shifted.size(), &consumed, text));
    EXPECT_EQ(u"\u65e5", Text(text));
    EXPECT_EQ(shifted.size(), consumed);
    // The same piece goes on in the shift.
    text.Clear();
    ASSERT_TRUE(converter->ConvertString(ascii.data(), ascii.size(), &consumed, text));
    EXPECT_EQ(u"\u65e5", Text(text));

    converter->Reset();
    text.Clear();
    ASSERT_TRUE(converter->ConvertString(ascii.data(), ascii.size(), &consumed, text));
    EXPECT_EQ(u"F|", Text(text));

    // A whole text leaves the converter as it found it: in the initial state.
    text.Clear();
    ASSERT_TRUE(converter->ConvertString(shifted.data(), shifted.size(), nullptr, text));
    EXPECT_EQ(u"\u65e5", Text(text));
    text.Clear();
    ASSERT_TRUE(converter->ConvertString(ascii.data(), ascii.size(), &consumed, text));
    EXPECT_EQ(u"F|", Text(text));
    converter->Release();
}

// The registry's shared converters (the platform default and the Unicode
// forms) and converters of their own, used by many threads at once, each
// thread reading and writing texts of its own.
TEST(VTextConverterPieces, ManyThreadsUseTheSharedConvertersAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    const std::u16string latin = u"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e ";
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            VTextConverters* registry = VTextConverters::Get();
            std::u16string text;
            for (int k = 0; k <= t; ++k)
                text += latin;
            const std::u16string japanese = kJapanese + (t % 2 ? u"x" : u"");
            for (int round = 0; round < kRounds; ++round) {
                for (CharSet charSet : {VTC_DefaultTextExport, VTC_UTF_8, VTC_UTF_16_BIGENDIAN, VTC_UTF_32_SMALLENDIAN}) {
                    char bytes[4096];
                    size_t produced = 0;
                    int consumed = 0;
                    VString source(text.data(), static_cast<VIndex>(text.size()));
                    registry->ConvertFromVString(source, &consumed, bytes, sizeof(bytes), &produced, charSet);
                    VString back;
                    registry->ConvertToVString(bytes, produced, charSet, back);
                    if (Text(back) != text)
                        ++failures[t];
                }
                // A reading in pieces of its own, in a stateful charset.
                VToUnicodeConverter* own = registry->RetainToUnicodeConverter(1001);
                const Bytes bytes = Encode(japanese, 1001);
                const size_t cut = static_cast<size_t>(round) % (bytes.size() + 1);
                VString read;
                size_t first = 0, second = 0;
                own->ConvertString(bytes.data(), cut, &first, read);
                own->ConvertString(bytes.data() + first, bytes.size() - first, &second, read);
                own->Release();
                if (Text(read) != japanese)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace bkit
