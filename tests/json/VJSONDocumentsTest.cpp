// VJSONDocumentsTest.cpp - the three standard benchmark documents (text-heavy,
// mixed, number-heavy) read and written: the written text, compact and
// indented, and every value read (numbers bit for bit) must stay what they were
// when these digests were taken. A change in the reader or the writer that
// alters one byte of the output or one bit of a number fails here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basekit/files/VFile.h"
#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONImporter.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONPropertyIterator.h"
#include "basekit/json/VJSONWriter.h"
#include "json/JSONTextTestSupport.h"
#include "support/Sha256.h"
#include "support/WholeFile.h"

namespace bkit {
namespace {

std::string DocumentFolder()
{
    const char* env = std::getenv("BKIT_JSON_BENCH_DATA");
    return env && *env ? env : BKIT_SOURCE_DIR "/../shared/bench-data/json";
}

std::string Written(const VJSONValue& value, uint32_t flags)
{
    VJSONWriter writer(flags);
    VString text;
    EXPECT_EQ(writer.StringifyValue(value, text), 0u);
    return to_string(text);
}

// The same text from the writer that produces UTF-8 itself.
std::string WrittenAsUTF8(const VJSONValue& value, uint32_t flags)
{
    VJSONWriter writer(flags);
    std::string text;
    EXPECT_EQ(writer.StringifyValue(value, text), 0u);
    return text;
}

struct Expected {
    const char* name;
    const char* compact;   // SHA-256 of the compact text, as UTF-8
    const char* indented;  // the same, indented
    const char* values;    // SHA-256 of Dump
};

// Taken from the reader and writer before they were made faster.
const Expected kDocuments[] = {
    {"twitter", "2315d0bd6e980f49f4cb13f928c0efb6dce48f0da9df5e1962bf330f9a4196bd",
     "6518920de5daa3ac35d262d3cc135b72f2010970395549f301451053e58fab7b",
     "c7d6cb365a4bcf5dde66bd0e571e69437241f2cbf1e1df4da0e100e1c5e4b37b"},
    {"citm_catalog", "831f4a8f271d6650d49b87c3af6b6adaaea122e563dd85fa03dc62b03c3ab7ef",
     "8e857a440913d0d620e6712e2bdd420265a1805d163ad9f2e0b856b85e671508",
     "b311d7aefe8e85841f902a1017af2782f77ddaaea24826962babbba211ba55e3"},
    {"canada", "69f484017dc2d04c75b794012ecbf4066c81e4d4805bdcd5ab8c6b00ec8c56ef",
     "8f41d08c2a8566d88e38a92a3f123348ae23da812d0e30964ecff2fe38c0c8f2",
     "a4907bcb539516af1592152f16ea840438a991dcbb4b3bd9c4fff7e30116e254"},
};

// The digest itself, on the standard's examples (what sha256sum prints).
TEST(VJSONDocuments, DigestOfKnownTexts)
{
    EXPECT_EQ(test::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(VJSONDocuments, ReadAndWrittenAsBefore)
{
    const std::string folder = DocumentFolder();
    for (const Expected& expected : kDocuments) {
        SCOPED_TRACE(expected.name);
        const std::string path = folder + "/" + expected.name + ".json";
        std::string bytes;
        if (!test::ReadWhole(path, bytes))
            GTEST_SKIP() << "no document " << path;
        VFile file(VString(path.c_str()), FPS_POSIX);
        VJSONValue fromFile;
        ASSERT_EQ(VJSONImporter::ParseFile(&file, fromFile, VJSONImporter::kOption_Strict), 0u);
        const std::string dump = test::Dump(fromFile);
        EXPECT_EQ(test::Sha256Hex(dump), expected.values);

        const std::string compact = Written(fromFile, VJSONWriter::kFlag_Quoted);
        EXPECT_EQ(test::Sha256Hex(compact), expected.compact);
        EXPECT_EQ(test::Sha256Hex(Written(fromFile, VJSONWriter::kFlag_Quoted | VJSONWriter::kFlag_Indented)),
                  expected.indented);
        EXPECT_EQ(test::Sha256Hex(WrittenAsUTF8(fromFile, VJSONWriter::kFlag_Quoted)), expected.compact);
        EXPECT_EQ(test::Sha256Hex(WrittenAsUTF8(fromFile, VJSONWriter::kFlag_Quoted | VJSONWriter::kFlag_Indented)),
                  expected.indented);

        // The same text given as a string reads to the same values, and the
        // compact text read back writes itself again.
        VString text;
        text.FromBlock(bytes.data(), static_cast<VSize>(bytes.size()), VTC_UTF_8);
        VJSONValue fromString;
        ASSERT_EQ(VJSONImporter::ParseString(text, fromString, VJSONImporter::kOption_Strict), 0u);
        EXPECT_TRUE(test::Dump(fromString) == dump);
        VString writtenText;
        writtenText.FromBlock(compact.data(), static_cast<VSize>(compact.size()), VTC_UTF_8);
        VJSONValue reread;
        ASSERT_EQ(VJSONImporter::ParseString(writtenText, reread, VJSONImporter::kOption_Strict), 0u);
        EXPECT_TRUE(Written(reread, VJSONWriter::kFlag_Quoted) == compact);
    }
}

}  // namespace
}  // namespace bkit
