// VArrayStreamTest.cpp - the stream form of every array kind, and damaged input.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "basekit/files/VMemoryStream.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/VString.h"
#include "basekit/values/VArrayBlob.h"
#include "basekit/values/VArrayBoolean.h"
#include "basekit/values/VArrayImage.h"
#include "basekit/values/VArrayNumeric.h"
#include "basekit/values/VArrayString.h"
#include "basekit/values/VBlob.h"

namespace bkit {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes StreamContent(const VPtrStream& stream)
{
    VStreamUnderlyingData data = stream.GetUnderlyingData();
    const auto* p = static_cast<const uint8_t*>(data.fData);
    return p ? Bytes(p, p + data.fSize) : Bytes();
}

Bytes Written(const VArrayValue& array, bool swap, int32_t tag)
{
    VPtrStream stream;
    // The byte-order flag is set before opening, so every write made through this stream uses it.
    stream.SetNeedSwap(swap);
    // EXPECT rather than ASSERT, so the bytes are still returned after a failure and the caller's
    // comparison shows what was written.
    EXPECT_EQ(VE_OK, stream.OpenWriting());
    EXPECT_EQ(VE_OK, array.WriteToStream(&stream, tag));
    stream.CloseWriting();
    return StreamContent(stream);
}

// A 32-bit number as the stream holds it.
Bytes Long(uint32_t v, bool swap)
{
    // The bytes are built low byte first and reversed for a swapped stream; for example Long(2,
    // false) is {2, 0, 0, 0} and Long(2, true) is {0, 0, 0, 2}.
    Bytes le = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)};
    return swap ? Bytes(le.rbegin(), le.rend()) : le;
}

// Joins the parts in the order given, so the expected streams read left to right as they are
// written.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One array kind to check: make returns a new array that the caller owns, and size is the expected
// length of the untagged form, the 4-byte count included.
struct KindCase {
    const char* name;
    std::function<VArrayValue*()> make;
    size_t size;  // bytes of the form without the kind header
};

// Each size is the 4-byte count plus the element bytes: two longs give 4 + 8, two reals 4 + 16,
// and an empty array only its count.
const KindCase kKinds[] = {
    {"boolean",
     [] {
         auto* a = new VArrayBoolean();
         for (int v : {1, 0, 1, 1, 0, 0, 0, 1})
             a->AppendBoolean(static_cast<uint8_t>(v));
         return a;
     },
     4 + 2},
    {"empty boolean", [] { return new VArrayBoolean(); }, 4},
    {"byte",
     [] {
         auto* a = new VArrayByte();
         a->AppendByte(-2);
         a->AppendByte(100);
         return a;
     },
     4 + 2},
    {"word",
     [] {
         auto* a = new VArrayWord();
         a->AppendWord(-300);
         a->AppendWord(7);
         return a;
     },
     4 + 4},
    {"long",
     [] {
         auto* a = new VArrayLong();
         a->AppendLong(1);
         a->AppendLong(-2);
         return a;
     },
     4 + 8},
    {"long8",
     [] {
         auto* a = new VArrayLong8();
         a->AppendLong8(int64_t{1} << 40);
         return a;
     },
     4 + 8},
    {"real",
     [] {
         auto* a = new VArrayReal();
         a->AppendReal(-0.5);
         a->AppendReal(1e300);
         return a;
     },
     4 + 16},
    {"time",
     [] {
         auto* a = new VArrayTime();
         a->AppendTime(VTime(uint64_t{0x07E4060F00000010}));
         return a;
     },
     4 + 8},
    {"duration",
     [] {
         auto* a = new VArrayDuration();
         a->AppendDuration(VDuration(-1234));
         a->AppendDuration(VDuration(86400000));
         return a;
     },
     4 + 16},
    {"string with a null",
     [] {
         // Three slots: slot 1 gets "ab", slot 2 is never set and so is written as the null marker
         // alone, and slot 3 holds an empty string.
         auto* a = new VArrayString(3);
         a->FromString(VString("ab"), 1);
         a->FromString(VString(""), 3);
         return a;
     },
     // count, then marker + form of "ab" (length and two units), 'NULL',
     // marker + form of "" (its length).
     4 + (4 + 8) + 4 + (4 + 4)},
    {"blob with an empty slot",
     [] {
         // Two slots: slot 1 holds three bytes, which are written after a 4-byte field, and slot 2
         // is never set yet still takes four bytes in the form.
         auto* a = new VArrayBlob(2);
         a->FromValue(VBlobWithPtr("xyz", 3), 1);
         return a;
     },
     4 + (4 + 3) + 4},
    {"empty image", [] { return new VArrayImage(); }, 4},
};

// For each kind in both byte orders, this checks the untagged size and leading count, checks that
// the tagged form is the kind followed by the untagged form, and then reads the tagged form back.
TEST(VArrayStream, EveryKindRoundTripsInBothByteOrders)
{
    for (const KindCase& c : kKinds) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (swap ? " swapped" : " host order"));
            std::unique_ptr<VArrayValue> array(c.make());
            // Image arrays never write a kind, even with the tag, so for them the reader below
            // must not consume one.
            const bool image = array->GetValueKind() == VK_ARRAY_IMAGE;

            Bytes plain = Written(*array, swap, 0);
            EXPECT_EQ(c.size, plain.size());
            EXPECT_EQ(Long(static_cast<uint32_t>(array->GetCount()), swap), Bytes(plain.begin(), plain.begin() + 4));

            // With the tag, the kind comes first (never for images).
            Bytes tagged = Written(*array, swap, kArrayStreamTag_VVAL);
            Bytes expected = image ? plain : Concat({Long(array->GetValueKind(), swap), plain});
            EXPECT_EQ(expected, tagged);

            // Read back through the registry, into an array that held something.
            VConstPtrStream in(tagged.data(), tagged.size());
            in.SetNeedSwap(swap);
            ASSERT_EQ(VE_OK, in.OpenReading());
            ValueKind kind = array->GetValueKind();
            // The kind is taken from the stream itself, so the kind the array wrote is the one
            // used to create the copy.
            if (!image) {
                uint32_t k = 0;
                ASSERT_EQ(VE_OK, in.GetLong(k));
                kind = static_cast<ValueKind>(k);
            }
            // The copy is created from that kind alone; the dynamic_cast fails, and the test
            // stops, if the kind does not name an array.
            std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
            auto* copy = dynamic_cast<VArrayValue*>(value.get());
            ASSERT_NE(nullptr, copy);
            // The copy starts with five elements, so ReadFromStream must replace the count rather
            // than append; the image copy starts empty.
            if (!image)
                copy->SetCount(5);
            EXPECT_EQ(VE_OK, copy->ReadFromStream(&in));
            // The read must consume exactly the tagged bytes, neither stopping early nor reading
            // past them.
            EXPECT_EQ(tagged.size(), static_cast<size_t>(in.GetPos()));
            EXPECT_EQ(array->GetCount(), copy->GetCount());
            // Writing the copy again and comparing bytes checks every element without per-kind
            // getters.
            EXPECT_EQ(plain, Written(*copy, swap, 0));
        }
    }
}

// An array grown one value at a time reserves room ahead, but its count,
// its data and its stream form are those of an array sized once to the same
// count: byte for byte, also after shrinking again.
TEST(VArrayStream, ArraysGrownOneValueAtATimeWriteTheFormOfTheirCount)
{
    // append adds the value for i at the end; set writes the value for i at a 1-based position;
    // formSize gives the expected bytes after the count and is null for strings, whose size
    // varies.
    struct GrowCase {
        const char* name;
        std::function<VArrayValue*()> make;
        std::function<void(VArrayValue&, int)> append;
        std::function<void(VArrayValue&, int, int32_t)> set;
        std::function<size_t(int32_t)> formSize;  // without the count
    };
    const GrowCase cases[] = {
        {"boolean", [] { return new VArrayBoolean(); },
         [](VArrayValue& a, int i) { a.AppendBoolean(static_cast<uint8_t>(i % 3 == 0)); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromBoolean(static_cast<uint8_t>(i % 3 == 0), pos); },
         [](int32_t n) { return n == 0 ? size_t{0} : static_cast<size_t>((n + 8) / 8); }},
        {"byte", [] { return new VArrayByte(); }, [](VArrayValue& a, int i) { a.AppendByte(static_cast<int8_t>(i)); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromByte(static_cast<int8_t>(i), pos); },
         [](int32_t n) { return static_cast<size_t>(n); }},
        {"word", [] { return new VArrayWord(); }, [](VArrayValue& a, int i) { a.AppendWord(static_cast<int16_t>(-i)); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromWord(static_cast<int16_t>(-i), pos); },
         [](int32_t n) { return 2 * static_cast<size_t>(n); }},
        {"long", [] { return new VArrayLong(); }, [](VArrayValue& a, int i) { a.AppendLong(i * 7); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromLong(i * 7, pos); },
         [](int32_t n) { return 4 * static_cast<size_t>(n); }},
        {"real", [] { return new VArrayReal(); }, [](VArrayValue& a, int i) { a.AppendReal(i / 4.0); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromReal(i / 4.0, pos); },
         [](int32_t n) { return 8 * static_cast<size_t>(n); }},
        {"string", [] { return new VArrayString(); },
         [](VArrayValue& a, int i) { a.AppendString(VString(std::to_string(i).c_str())); },
         [](VArrayValue& a, int i, int32_t pos) { a.FromString(VString(std::to_string(i).c_str()), pos); },
         nullptr},
    };
    for (const GrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VArrayValue> grown(c.make());
        for (int n = 1; n <= 300; ++n) {
            c.append(*grown, n);
            // Counts 1 to 70 are all compared; above 70 only multiples of 37 are (74, 111, ...,
            // 296), which keeps the quadratic rebuild cheap.
            if (n % 37 != 0 && n > 70)
                continue;
            // The reference array is sized in one call and then filled at 1-based positions, so it
            // must end up holding the same values as the grown one.
            std::unique_ptr<VArrayValue> sized(c.make());
            ASSERT_TRUE(sized->SetCount(n));
            for (int i = 1; i <= n; ++i)
                c.set(*sized, i, i);
            ASSERT_EQ(grown->GetCount(), n);
            const Bytes form = Written(*grown, false, 0);
            EXPECT_EQ(form, Written(*sized, false, 0)) << n << " values";
            if (c.formSize) {
                EXPECT_EQ(form.size(), 4 + c.formSize(n)) << n << " values";
            }
        }
        // Deleting back down gives the form of the array sized to what is left.
        grown->Delete(11, 280);
        std::unique_ptr<VArrayValue> left(c.make());
        ASSERT_TRUE(left->SetCount(20));
        for (int i = 1; i <= 20; ++i)
            c.set(*left, i <= 10 ? i : i + 280, i);
        EXPECT_EQ(Written(*grown, false, 0), Written(*left, false, 0));
        // New elements after the shrink read as zero, whatever the room held.
        ASSERT_TRUE(grown->SetCount(40));
        ASSERT_TRUE(left->SetCount(40));
        EXPECT_EQ(Written(*grown, false, 0), Written(*left, false, 0));
    }
}

TEST(VArrayStream, ElementBytesAndMarkers)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "host order");
        VArrayLong longs;
        longs.AppendLong(1);
        longs.AppendLong(-2);
        // The count 2 comes first, then each long; -2 appears as its two's-complement bits
        // 0xFFFFFFFE.
        EXPECT_EQ(Concat({Long(2, swap), Long(1, swap), Long(0xFFFFFFFE, swap)}), Written(longs, swap, 0));

        VArrayString strings(1);
        // A string array whose only slot was never set writes just its count and the null marker.
        EXPECT_EQ(Concat({Long(1, swap), Long(0x4E554C4C, swap)}), Written(strings, swap, 0));
        strings.FromString(VString("q"), 1);
        Bytes form = Written(strings, swap, 0);
        // Once the slot holds a string, the marker at offset 4 becomes 2, the value that marks a
        // present string.
        EXPECT_EQ(Long(2, swap), Bytes(form.begin() + 4, form.begin() + 8));
    }
    VArrayBoolean bits;
    for (int v : {1, 0, 0, 0, 0, 0, 0, 1, 1})
        bits.AppendBoolean(static_cast<uint8_t>(v));
    // The first eight values fill the byte 0x81 and the ninth starts a second byte; this is
    // checked in host order only.
    EXPECT_EQ(Concat({Long(9, false), Bytes{0x81, 0x01}}), Written(bits, false, 0));

    // The slot without a blob is read back as an empty blob, and the blob
    // after it is still found.
    VArrayBlob blobs(3);
    // Only slot 3 gets a blob; slots 1 and 2 are never set.
    blobs.FromValue(VBlobWithPtr("pq", 2), 3);
    Bytes written = Written(blobs, false, 0);
    VConstPtrStream in(written.data(), written.size());
    ASSERT_EQ(VE_OK, in.OpenReading());
    // The target starts empty, so its count of 3 can come only from the stream.
    VArrayBlob back;
    EXPECT_EQ(VE_OK, back.ReadFromStream(&in));
    ASSERT_EQ(3, back.GetCount());
    EXPECT_EQ(0u, back.GetBlobPtr(1)->GetSize());
    EXPECT_EQ(2u, back.GetBlobPtr(3)->GetSize());
}

TEST(VArrayStream, DamagedInputLeavesAnEmptyArrayAndReportsTheError)
{
    struct Case {
        const char* name;
        std::function<VArrayValue*()> make;
        Bytes bytes;
        VError expected;
        int32_t count;
    };
    const Case cases[] = {
        {"negative count", [] { return new VArrayLong(3); }, Long(0xFFFFFFFF, false), VE_STREAM_BAD_SIGNATURE, 0},
        {"negative string count", [] { return new VArrayString(2); }, Long(0x80000000, false),
         VE_STREAM_BAD_SIGNATURE, 0},
        {"count too big to hold", [] { return new VArrayLong(3); }, Long(0x7FFFFFFF, false), VE_MEMORY_FULL, 0},
        {"no count", [] { return new VArrayReal(2); }, Bytes{1, 0}, VE_STREAM_EOF, 0},
        {"missing elements", [] { return new VArrayLong(); }, Concat({Long(3, false), Long(7, false)}),
         VE_STREAM_EOF, 3},
        {"image elements without an image kind", [] { return new VArrayImage(2); },
         Concat({Long(1, false), Bytes(8, 0)}), VE_UNIMPLEMENTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VArrayValue> array(c.make());
        VConstPtrStream in(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(VE_OK, in.OpenReading());
        // An error context is installed for this case only, so GetLastError reports the error
        // raised by this read.
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(c.expected, array->ReadFromStream(&in));
        EXPECT_EQ(c.expected, errors.GetLastError());
        EXPECT_EQ(c.count, array->GetCount());
    }

    // Any marker other than 2 is a null element, and replaces the string there.
    VArrayString strings(1);
    strings.FromString(VString("old"), 1);
    // A count of 1, then the marker 7 in place of 2.
    Bytes bytes = Concat({Long(1, false), Long(7, false)});
    VConstPtrStream in(bytes.data(), bytes.size());
    ASSERT_EQ(VE_OK, in.OpenReading());
    EXPECT_EQ(VE_OK, strings.ReadFromStream(&in));
    ASSERT_EQ(1, strings.GetCount());
    EXPECT_EQ(nullptr, strings.GetStringPtr(1));
}

}  // namespace
}  // namespace bkit
