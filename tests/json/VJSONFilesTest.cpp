// VJSONFilesTest.cpp - JSON text in files: values loaded and saved, file
// content as JSON, the source name of parse errors, and the spin-lock
// settings file.
#include <gtest/gtest.h>

#include "basekit/files/VFile.h"
#include "basekit/json/VJSONArray.h"
#include "basekit/runtime/VSpinLock.h"
#include "json/JSONTextTestSupport.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

using test::Compact;

class VJSONFilesTest : public test::TempFolderTest {
protected:
    VFile File(const char* name) const { return VFile(fTemp.FilePath(name)); }
};

TEST_F(VJSONFilesTest, ValuesSaveAndLoad)
{
    VJSONValue value;
    ASSERT_EQ(value.ParseFromString(VString("{\"a\":[1,\"\xC3\xA9\"],\"d\":\"!!2024-03-05!!\"}"), true, true), 0u);
    ASSERT_TRUE(value.GetProperty(VString("d")).IsDate());

    VFile file = File("v.json");
    ASSERT_EQ(value.SaveToFile(&file, 9), 0u);
    EXPECT_EQ(fTemp.ReadFile("v.json"), "{\n\t\"a\": [\n\t\t1,\n\t\t\"\xC3\xA9\"\n\t],\n\t\"d\": \"2024-03-05T00:00:00.000Z\"\n}");

    VJSONValue loaded;
    ASSERT_EQ(loaded.LoadFromFile(&file, true), 0u);
    EXPECT_EQ(Compact(loaded), "{\"a\":[1,\"\xC3\xA9\"],\"d\":\"2024-03-05T00:00:00.000Z\"}");
    EXPECT_EQ(loaded.LoadFromFile(nullptr), 0u);
    EXPECT_TRUE(loaded.IsUndefined());
    EXPECT_EQ(value.SaveToFile(nullptr, 1), 0u);
}

// A saved file holds the UTF-16 text as the converter writes it, byte for
// byte: lone surrogates alone, one that ends the text left out.
TEST_F(VJSONFilesTest, SavedFileHoldsTheConvertedText)
{
    const std::u16string texts[] = {u"\u00e9\u6f22\xd83d\xde00 \xdc00 \xd800", u"ends high \xd800", u""};
    VFile file = File("t.json");
    for (const std::u16string& units : texts) {
        VJSONValue list(JSON_array);
        list.GetArray()->Push(VJSONValue(VString(units.data(), static_cast<VIndex>(units.size()))));
        for (uint32_t flags : {0u, 1u, 9u}) {
            for (const VJSONValue& value : {list, list.GetArray()->GetAt(0)}) {
                VString text;
                ASSERT_EQ(value.Stringify(text, flags), 0u);
                ASSERT_EQ(VJSONWriter::StringifyValueToFile(&file, value, flags), 0u);
                EXPECT_TRUE(fTemp.ReadFile("t.json") == to_string(text)) << "flags " << flags;
            }
        }
    }
}

TEST_F(VJSONFilesTest, ParseErrorsNameTheFile)
{
    ASSERT_TRUE(fTemp.WriteFile("bad.json", "{\n  \"a\": 1,\n}"));
    VFile file = File("bad.json");
    test::CapturedErrors errors;
    VJSONValue value;
    {
        StErrorContextInstaller level(false, true);
        EXPECT_EQ(value.LoadFromFile(&file), VE_JSON_MALFORMED);
        errors.Take(level.GetContext());
    }
    ASSERT_EQ(errors.Numbers(), (std::vector<int32_t>{553, 550}));
    EXPECT_EQ(errors.list[1].Param("source"), fTemp.Path("bad.json") + ", ");
    EXPECT_EQ(errors.list[1].Param("line"), "3");
    EXPECT_EQ(errors.list[1].Param("position"), "1");
    // What was read before the error is kept.
    EXPECT_EQ(Compact(value), "{\"a\":1}");

    // A file that cannot be read gives the file error, not a parse error.
    VFile missing = File("missing.json");
    StErrorContextInstaller level(false, true);
    VError err = value.LoadFromFile(&missing);
    EXPECT_NE(err, 0u);
    EXPECT_NE(err, VE_JSON_MALFORMED);
}

TEST_F(VJSONFilesTest, FileContentAsJSON)
{
    VFile file = File("c.json");
    VJSONValue value;
    ASSERT_EQ(value.ParseFromString(VString("{\"k\":[true,null]}")), 0u);
    ASSERT_EQ(file.SetContentAsJSON(value, VTC_UTF_8, eCRM_CRLF, true), 0u);
    EXPECT_EQ(fTemp.ReadFile("c.json"), "\xEF\xBB\xBF{\r\n\t\"k\": [\r\n\t\ttrue,\r\n\t\tnull\r\n\t]\r\n}");

    VJSONValue read;
    ASSERT_EQ(file.GetContentAsJSON(read, VTC_UTF_8), 0u);
    EXPECT_EQ(Compact(read), "{\"k\":[true,null]}");

    // File content reads no dates: the unambiguous-date option alone only
    // narrows the marked-date test, which is not asked for.
    ASSERT_TRUE(fTemp.WriteFile("d.json", "[\"!!2024-03-05!!\",\"2024-03-05\"]"));
    VFile dates = File("d.json");
    ASSERT_EQ(dates.GetContentAsJSON(read, VTC_UTF_8), 0u);
    EXPECT_EQ(Compact(read), "[\"!!2024-03-05!!\",\"2024-03-05\"]");
}

TEST_F(VJSONFilesTest, FailedWriterLeavesTheFileAlone)
{
    ASSERT_TRUE(fTemp.WriteFile("keep.json", "[\"old\"]"));
    VFile file = File("keep.json");
    VJSONValue cycle(JSON_array);
    cycle.GetArray()->Push(cycle);
    {
        StErrorContextInstaller level(false, true);
        EXPECT_EQ(file.SetContentAsJSON(cycle, VTC_UTF_8, eCRM_NONE, false), VE_JSON_CYCLE);
        EXPECT_EQ(cycle.SaveToFile(&file, 1), VE_JSON_CYCLE);
    }
    EXPECT_EQ(fTemp.ReadFile("keep.json"), "[\"old\"]");
    cycle.GetArray()->Clear();
}

// The file is written as UTF-8 under the limit of the UTF-16 text: a
// document of non-ASCII text that the string form refuses is refused for the
// file with the same error, and one just under it is written.
TEST_F(VJSONFilesTest, FileTakesWhatTheStringFormTakes)
{
    constexpr int64_t kLimit = 400;
    test::StWriterTextLimit limit(kLimit);
    VFile file = File("limit.json");
    int written = 0;
    int refused = 0;
    for (int count = 20; count < 60; ++count) {
        // Two units of text a character (a pair), four bytes of UTF-8.
        std::string smiles;
        for (int i = 0; i < count; ++i)
            smiles += "\xF0\x9F\x98\x80";
        VJSONValue table(JSON_array);
        table.GetArray()->Push(VJSONValue(VString(smiles.c_str())));
        table.GetArray()->Push(VJSONValue(VString("\xC3\xA9\xE6\xBC\xA2")));
        ASSERT_TRUE(fTemp.WriteFile("limit.json", "[\"old\"]"));
        StErrorContextInstaller level(false, true);
        VJSONWriter writer(1);
        VString text;
        const VError expected = writer.StringifyValue(table, text);
        EXPECT_EQ(VJSONWriter::StringifyValueToFile(&file, table, 1), expected) << count;
        if (expected == 0) {
            ++written;
            EXPECT_EQ(fTemp.ReadFile("limit.json"), to_string(text)) << count;
        } else {
            ++refused;
            EXPECT_EQ(expected, VE_STRING_ALLOC_FAILED);
            EXPECT_EQ(fTemp.ReadFile("limit.json"), "[\"old\"]") << count;
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(VJSONFilesTest, SpinLockSettingsFile)
{
    ASSERT_TRUE(SpinLock::ResetToDefaults());
    struct Case {
        const char* content;
        bool applied;
        SpinLock::LockFunction lock;
        int maxSpins;
        bool yield;
    };
    const Case cases[] = {
        {"{\"mode\":\"ALWAYSSLEEP\",\"maxSpins\":7.9,\"yieldAfterCheckEvent\":true}", true, &SpinLock::AlwaysSleep, 7,
         true},
        // Wrong types and unknown modes change nothing of their own.
        {"{\"mode\":\"fastest\",\"maxSpins\":\"3\",\"yieldAfterCheckEvent\":1}", true, &SpinLock::AlwaysSleep, 7, true},
        {"{\"mode\":\"loopMaxSpinsAndYields\",\"maxSpins\":2}", true, &SpinLock::LoopMaxSpinsAndYields, 2, true},
        // Not an object, or not JSON: nothing at all.
        {"[\"alwaysSleep\"]", false, &SpinLock::LoopMaxSpinsAndYields, 2, true},
        {"{mode: ", false, &SpinLock::LoopMaxSpinsAndYields, 2, true},
    };
    VFile file = File(SpinLock::kSettingsFileName);
    for (const Case& c : cases) {
        ASSERT_TRUE(fTemp.WriteFile(SpinLock::kSettingsFileName, c.content));
        StErrorContextInstaller level(false, false);
        EXPECT_EQ(SpinLock::ConfigureFromFile(file), c.applied) << c.content;
        EXPECT_EQ(level.GetLastError(), 0u) << c.content;
        EXPECT_EQ(SpinLock::Lock, c.lock) << c.content;
        EXPECT_EQ(SpinLock::Unlock, &SpinLock::ClearBit);
        EXPECT_EQ(SpinLock::maxSpins, c.maxSpins) << c.content;
        EXPECT_EQ(SpinLock::yieldAfterCheckEvent, c.yield) << c.content;
    }
    EXPECT_FALSE(SpinLock::ConfigureFromFile(File("absent.prm")));
    EXPECT_TRUE(SpinLock::ResetToDefaults());
}

}  // namespace
}  // namespace bkit
