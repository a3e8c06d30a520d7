// VJSONBinaryTest.cpp - the binary JSON stream byte for byte, back-references,
// untrusted input, and revival through the text reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONBinary.h"
#include "basekit/json/VJSONBlob.h"
#include "basekit/json/VJSONClass.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONWriter.h"
#include "basekit/runtime/VErrorContext.h"
#include "json/JSONClassTestSupport.h"
#include "xml/ChildMemory.h"

namespace bkit {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns whatever bytes the writer put in the buffer even when StreamValue fails; callers that
// care about the failure pass err to get its code.
Bytes Write(const VJSONValue& value, VError* err = nullptr)
{
    VMemoryBuffer<> buffer;
    VJSONBinaryWriter writer;
    VError e = writer.StreamValue(value, buffer);
    if (err)
        *err = e;
    const uint8_t* p = static_cast<const uint8_t*>(buffer.GetDataPtr());
    return Bytes(p, p + buffer.GetDataSize());
}

// Reads the bytes back inside a silent error level, so a refused stream shows only as the returned
// code and the tests can compare that code with what they expect.
VError Read(const Bytes& bytes, VJSONValue& out)
{
    StErrorContextInstaller silent(false, true);
    VJSONBinaryImporter importer(bytes.data(), bytes.size());
    return importer.GetValue(out);
}

// Compact quoted text of a value, used to compare a value read back with the text it came from.
std::string Text(const VJSONValue& value)
{
    VString text;
    value.Stringify(text, VJSONWriter::kFlag_Quoted);
    return to_string(text);
}

// Takes ClassStoreTest as its base so that the class-instance test can add a class to Store().
class VJSONBinaryTest : public test::ClassStoreTest {};

TEST_F(VJSONBinaryTest, ScalarsAreWrittenByteForByte)
{
    struct Case {
        VJSONValue value;
        Bytes bytes;
    };
    // Each scalar is one tag byte and its payload. Strings give a four-byte little-endian count of
    // UTF-16 units, then two bytes per unit, so "Ab" is 3, 2,0,0,0, 'A',0, 'b',0. Numbers give the
    // double's eight little-endian bytes, and 1.0 ends in 0xF0, 0x3F.
    const Case cases[] = {
        {VJSONValue(JSON_null), {0}},
        {VJSONValue(JSON_false), {1}},
        {VJSONValue(JSON_true), {2}},
        {VJSONValue(), {7}},
        {VJSONValue(VString("")), {3, 0, 0, 0, 0}},
        {VJSONValue(VString("Ab")), {3, 2, 0, 0, 0, 'A', 0, 'b', 0}},
        {VJSONValue(1.0), {4, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    // The read is checked only by type, since each case's type is enough to pick out its value
    // apart from the string and the number.
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.value), c.bytes);
        VJSONValue back;
        EXPECT_EQ(Read(c.bytes, back), 0);
        EXPECT_EQ(back.GetType(), c.value.GetType());
    }
}

TEST_F(VJSONBinaryTest, ObjectsAndArraysWithTheirEndBlocks)
{
    VJSONValue root;
    ASSERT_EQ(root.ParseFromString(VString("{\"a\":[true]}")), 0);
    // The object tag 5 is followed by the name's two-byte length and its bytes ('a'), then the
    // value. Here that value is array tag 6 with a four-byte count of 1 and the true tag 2. The
    // pair 0xFF, 0xFF closes the object.
    const Bytes expected = {5, 1, 0, 'a', 0, 6, 1, 0, 0, 0, 2, 0xFF, 0xFF};
    EXPECT_EQ(Write(root), expected);
    VJSONValue back;
    ASSERT_EQ(Read(expected, back), 0);
    EXPECT_EQ(Text(back), "{\"a\":[true]}");
}

TEST_F(VJSONBinaryTest, SharedObjectIsWrittenOnceAndReadBackAsOne)
{
    // "shared" is put under two names and also points back at root, so the writer has to cope with
    // both a repeated object and a cycle.
    VJSONObject* root = new VJSONObject();
    VJSONObject* shared = new VJSONObject();
    shared->SetProperty(VString("x"), VJSONValue(1.0));
    root->SetProperty(VString("a~/"), VJSONValue(shared));
    root->SetProperty(VString("b"), VJSONValue(shared));
    shared->SetProperty(VString("self"), VJSONValue(root));  // a cycle too
    VJSONValue value(root);
    // The VJSONValue and the properties now hold the objects, so these local references are
    // dropped. The cycle is broken at the end of the test so that the objects can be freed.
    root->Release();
    shared->Release();

    const Bytes bytes = Write(value);
    // The second place holds tag 255 and the pointer "#/a~0~1".
    const std::u16string pointer = u"#/a~0~1";
    // Builds the back-reference as the test expects it: tag 255, a four-byte unit count, then the
    // pointer in UTF-16 little-endian. In the name "a~/", the '~' is written as ~0 and the '/' as
    // ~1.
    Bytes reference = {255, static_cast<uint8_t>(pointer.size()), 0, 0, 0};
    for (char16_t c : pointer) {
        reference.push_back(static_cast<uint8_t>(c));
        reference.push_back(0);
    }
    // The reference must turn up somewhere in the stream, which proves the second place was not
    // written out in full.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), reference.begin(), reference.end()), bytes.end());

    VJSONValue back;
    ASSERT_EQ(Read(bytes, back), 0);
    VJSONObject* a = back.GetObject()->GetProperty(VString("a~/")).GetObject();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, back.GetObject()->GetProperty(VString("b")).GetObject());
    EXPECT_EQ(a->GetProperty(VString("self")).GetObject(), back.GetObject());
    // Break the cycles the test made.
    a->RemoveProperty(VString("self"));
    // Removes the "self" links in both the read-back tree and the original tree, so that neither
    // cycle keeps its objects alive after the test.
    value.GetObject()->GetProperty(VString("b")).GetObject()->RemoveProperty(VString("self"));
}

TEST_F(VJSONBinaryTest, BackReferencesUnderNamesHoldingPercentFindTheirObject)
{
    // Each name holds the object first and "again" refers back to it; "aA"
    // and "a" are where a pointer read without its escapes would lead. A
    // decomposed name must not come back composed.
    const UniChar* const names[] = {u"a%41", u"a%2Fb", u"%", u"a%", u"100%25", u"%C3%A9", u"~%/", u"e\u0301",
                                    u"%65\u0301"};
    // For each name, a fresh root is built with decoys, the shared object is put under that name
    // and under "again", and then a write and read must lead "again" to the very object stored
    // under the name.
    for (const UniChar* name : names) {
        VJSONValue root;
        ASSERT_EQ(root.ParseFromString(VString("{\"aA\":{\"decoy\":1},\"a\":{\"b\":{\"decoy\":2}}}")), 0);
        VJSONObject* shared = new VJSONObject();
        shared->SetProperty(VString("x"), VJSONValue(1.0));
        root.GetObject()->SetProperty(VString(name), VJSONValue(shared));
        root.GetObject()->SetProperty(VString("again"), VJSONValue(shared));
        shared->Release();

        VJSONValue back;
        const std::string shown = to_string(VString(name));
        // Writes and reads back in one step. The name is streamed with each failure so that the
        // case that failed shows.
        ASSERT_EQ(Read(Write(root), back), 0) << shown;
        VJSONObject* first = back.GetProperty(VString(name)).GetObject();
        ASSERT_NE(first, nullptr) << shown;
        EXPECT_EQ(back.GetProperty(VString("again")).GetObject(), first) << shown;
        EXPECT_EQ(first->GetProperty(VString("x")).GetNumber(), 1.0) << shown;
    }
}

TEST_F(VJSONBinaryTest, BlobRecordIsItsSizeThenItsBytes)
{
    const uint8_t data[] = {1, 2, 3};
    VJSONObject* blob = VJSONBlob::Create(data, 3);
    VJSONValue value(blob);
    blob->Release();
    // The end block's length is the blob's size; its payload is the bytes.
    const Bytes expected = {5, 0xFD, 0xFF, 'b', 'l', 'B', 'J', 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    // The marker 0xFD, 0xFF and the four bytes 'b','l','B','J' come before an eight-byte size of
    // 3, and then the three data bytes follow.
    EXPECT_EQ(Write(value), expected);

    struct Case {
        const char* what;
        Bytes bytes;
        VError error;
        Bytes content;  // what the blob read back holds
    };
    // In the third case the size is 9, and all nine following bytes are content, even though the
    // first eight of them look like a size of 1.
    const Case cases[] = {
        {"three bytes", expected, 0, {1, 2, 3}},
        {"empty blob", {5, 0xFD, 0xFF, 'b', 'l', 'B', 'J', 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
        {"a blob that a size inside its payload would have cut",
         {5, 0xFD, 0xFF, 'b', 'l', 'B', 'J', 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7},
         0,
         {1, 0, 0, 0, 0, 0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        VJSONValue back;
        ASSERT_EQ(Read(c.bytes, back), c.error) << c.what;
        VJSONBlob* read = VJSONBlob::CastJSONObject(back.GetObject());
        ASSERT_NE(read, nullptr) << c.what;
        const uint8_t* bytes = static_cast<const uint8_t*>(read->GetData());
        EXPECT_EQ(Bytes(bytes, bytes + read->GetSize()), c.content) << c.what;
        EXPECT_TRUE(back.GetObject()->IsInstanceOf(VJSONBlob::GetClass())) << c.what;
    }

    // A length past the bytes is a cut stream, never an empty blob.
    const Bytes cut = {5, 0xFD, 0xFF, 'b', 'l', 'B', 'J', 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    // The size 5 asks for more bytes than the three that are left. The read must fail as cut and
    // must leave no blob in the value.
    VJSONValue back;
    EXPECT_EQ(Read(cut, back), VE_JSON_BINARY_CUT);
    EXPECT_EQ(VJSONBlob::CastJSONObject(back.GetObject()), nullptr);
}

TEST_F(VJSONBinaryTest, OnlyAValueReadOnItsOwnIsRevived)
{
    const uint8_t data[] = {1, 2, 3};
    VJSONObject* blob = VJSONBlob::Create(data, 3);
    VMemoryBuffer<> bytes;
    VJSONBinaryWriter writer;
    ASSERT_EQ(writer.StreamObject(blob, bytes), 0);
    blob->Release();
    VString base64;
    ASSERT_TRUE(base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize()));
    // The blob's stream in base64 under "__PRIVATE_BINARY_OBJECT" is what the text reader revives
    // when it reads the object that holds it.
    const std::string binary = "{\"__PRIVATE_BINARY_OBJECT\":\"" + to_string(base64) + "\"}";

    using Reach = VJSONValue (*)(const VJSONValue&);
    struct Case {
        std::string text;
        Reach reach;  // to where the object stands
        bool revived;
    };
    // The wrapper is revived at the root and as an object's property value, even when that object
    // sits inside an array. It is not revived when it is itself an array element.
    const Case cases[] = {
        {binary, [](const VJSONValue& v) { return v; }, true},
        {"{\"x\":" + binary + "}", [](const VJSONValue& v) { return v.GetProperty(VString("x")); }, true},
        {"[{\"x\":" + binary + "}]",
         [](const VJSONValue& v) { return v.GetArray()->GetAt(0).GetProperty(VString("x")); }, true},
        {"[" + binary + "]", [](const VJSONValue& v) { return v.GetArray()->GetAt(0); }, false},
        {"[1,[" + binary + "]]", [](const VJSONValue& v) { return v.GetArray()->GetAt(1).GetArray()->GetAt(0); },
         false},
    };
    for (const Case& c : cases) {
        VJSONValue root;
        ASSERT_EQ(root.ParseFromString(VString(c.text.c_str())), 0) << c.text;
        const VJSONValue found = c.reach(root);
        ASSERT_TRUE(found.IsObject()) << c.text;
        EXPECT_EQ(VJSONBlob::CastJSONObject(found.GetObject()) != nullptr, c.revived) << c.text;
        // A wrapper that is not revived stays a plain object and writes back as exactly the text
        // it was read from.
        if (!c.revived) {
            EXPECT_EQ(Text(found), binary) << c.text;
        }
    }
}

TEST_F(VJSONBinaryTest, CutAndForgedStreamsAreRefused)
{
    struct Case {
        const char* what;
        Bytes bytes;
        VError expected;
    };
    // Each case is a stream that ends early or carries a count or length that the bytes cannot
    // back up. The last two cases are accepted as they stand.
    const Case cases[] = {
        {"empty", {}, VE_JSON_BINARY_CUT},
        {"after a string's length", {3, 2, 0, 0, 0}, VE_JSON_BINARY_CUT},
        {"inside a number", {4, 0, 0}, VE_JSON_BINARY_CUT},
        {"inside a date", {8, 1}, VE_JSON_BINARY_CUT},
        {"huge array count", {6, 0xFF, 0xFF, 0xFF, 0x7F}, VE_JSON_BINARY_CUT},
        {"object without end", {5}, VE_JSON_BINARY_CUT},
        {"after the block marker", {5, 0xFD, 0xFF}, VE_JSON_BINARY_CUT},
        {"payload past the end", {5, 0xFD, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         VE_JSON_BINARY_CUT},
        {"reserved tag past the end", {9, 0xFF, 0xFF, 0xFF, 0xFF}, VE_JSON_BINARY_CUT},
        {"reserved tag skipped", {9, 4, 0, 0, 0}, 0},
        {"undefined array marker", {6, 0xFE, 0xFF, 0xFF, 0xFF}, 0},
    };
    for (const Case& c : cases) {
        VJSONValue out;
        EXPECT_EQ(Read(c.bytes, out), c.expected) << c.what;
    }
}

// Back-references that lead nowhere read as undefined; each failure is
// recorded by the importer's resolver, which keeps only the first ones. In a
// child process, so that a read that keeps them all fails the test, not the
// machine.
TEST_F(VJSONBinaryTest, ForgedBackReferencesKeepTheReadWithinBoundedMemory)
{
    // Forges an array of 200000 elements. Each element is tag 255 with the three-unit pointer
    // "#/x", which no object in the stream has, so every element is 11 bytes.
    constexpr uint32_t kReferences = 200000;
    Bytes bytes = {6};
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(kReferences >> shift));
    for (uint32_t i = 0; i < kReferences; ++i)
        bytes.insert(bytes.end(), {255, 3, 0, 0, 0, '#', 0, '/', 0, 'x', 0});
    constexpr size_t kMiB = 1024 * 1024;
    // Runs the read in a child process with a 768 MiB ceiling. The work answers true only if the
    // read succeeds, the count matches and the last element reads as undefined.
    const test::ChildOutcome outcome = test::RunInChild(
        [&] {
            VJSONValue out;
            if (Read(bytes, out) != 0 || !out.IsArray() || out.GetArray()->GetCount() != kReferences)
                return false;
            return out.GetArray()->GetAt(kReferences - 1).IsUndefined();
        },
        768 * kMiB);
    EXPECT_FALSE(outcome.overCeiling);
    EXPECT_FALSE(outcome.overDeadline);
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.workAnswer);
    // The child's growth must stay within 64 MiB, even though 200000 references failed.
    EXPECT_LE(outcome.growth, 64 * kMiB);
}

TEST_F(VJSONBinaryTest, DeepNestingIsRefusedNotFollowed)
{
    // Nests 5000 arrays, each with a count of 1, and ends with a null in the innermost array. The
    // reader has to stop with VE_STACK_TOO_SMALL instead of recursing through every level.
    Bytes bytes;
    for (int i = 0; i < 5000; ++i) {
        bytes.insert(bytes.end(), {6, 1, 0, 0, 0});
    }
    bytes.push_back(0);
    VJSONValue out;
    EXPECT_EQ(Read(bytes, out), VE_STACK_TOO_SMALL);
}

TEST_F(VJSONBinaryTest, TooLongNameIsAnErrorNotACorruptLength)
{
    VJSONObject* object = new VJSONObject();
    // A single property whose name is 32768 'n' characters.
    object->SetProperty(VString(std::string(32768, 'n').c_str()), VJSONValue(1.0));
    VJSONValue value(object);
    object->Release();
    StErrorContextInstaller silent(false, true);
    VError err = 0;
    // The bytes are thrown away: only the writer's error code is checked, under a silent level.
    Write(value, &err);
    EXPECT_EQ(err, VE_INVALID_PARAMETER);
}

TEST_F(VJSONBinaryTest, BlobTravelsThroughTextAndBack)
{
    const uint8_t bytes[] = {1, 2, 3};
    VJSONObject* blob = VJSONBlob::Create(bytes, 3);
    VJSONObject* root = new VJSONObject();
    root->SetProperty(VString("data"), VJSONValue(blob));
    VJSONValue value(root);
    root->Release();
    blob->Release();

    VString text;
    // With flag 0x800 the whole root, not just the blob, comes out as one wrapper, so the text
    // must start with it.
    ASSERT_EQ(value.Stringify(text, 0x800 | VJSONWriter::kFlag_Quoted), 0);
    EXPECT_EQ(to_string(text).rfind("{\"__PRIVATE_BINARY_OBJECT\":\"", 0), 0u) << to_string(text);

    VJSONValue back;
    // Reading the text revives the root, so "data" can be looked up on it and must be a VJSONBlob
    // holding the same three bytes.
    ASSERT_EQ(back.ParseFromString(text), 0);
    VJSONObject* data = back.GetProperty(VString("data")).GetObject();
    VJSONBlob* revived = VJSONBlob::CastJSONObject(data);
    ASSERT_NE(revived, nullptr);
    ASSERT_EQ(revived->GetSize(), 3u);
    EXPECT_EQ(std::memcmp(revived->GetData(), bytes, 3), 0);
    EXPECT_TRUE(data->IsInstanceOf(VJSONBlob::GetClass()));
}

TEST_F(VJSONBinaryTest, ClassInstanceKeepsItsClassThroughTheStream)
{
    // Registers a class named Point in the test's store with the generic instantiator, then makes
    // an instance of it with "x" set to 2.
    VJSONObject* classObject = Store()->AddClass(VString("Point"), {}, nullptr, nullptr,
                                                 &VJSONClass::GenericInstantiator, 0);
    VJSONObject* instance = VJSONClass::FromClassObject(classObject)->CreateInstance(classObject, nullptr);
    instance->SetProperty(VString("x"), VJSONValue(2.0));
    VJSONValue value(instance);
    instance->Release();

    VString text;
    ASSERT_EQ(value.Stringify(text, 0x800 | VJSONWriter::kFlag_Quoted), 0);
    VJSONValue back;
    ASSERT_EQ(back.ParseFromString(text), 0);
    ASSERT_TRUE(back.IsObject());
    // The instance read back must point to the very class object that was registered, not to a
    // copy of it.
    EXPECT_EQ(back.GetObject()->GetClassObject(), classObject);
    EXPECT_EQ(back.GetProperty(VString("x")).GetNumber(), 2.0);
    // Drops the test's reference to the class object that AddClass returned.
    classObject->Release();
}

TEST_F(VJSONBinaryTest, BrokenBase64OrBytesFailTheTextRead)
{
    VJSONValue out;
    // The silent level keeps the failed read from reporting its error, and the test checks only
    // that the result is non-zero.
    StErrorContextInstaller silent(false, true);
    EXPECT_NE(out.ParseFromString(VString("{\"__PRIVATE_BINARY_OBJECT\":\"BA==\"}")), 0);  // a cut number
}

}  // namespace
}  // namespace bkit
