// VJSONWriterTest.cpp - the JSON text writer: layouts byte for byte, numbers
// and escapes, cycles and repeats, the short form, dates, the stack check,
// round trips through the reader, and the UTF-8 form against the UTF-16 text
// converted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "basekit/json/IJSONObject.h"
#include "basekit/json/VJSONArray.h"
#include "basekit/runtime/VTask.h"
#include "basekit/values/VTime.h"
#include "json/JSONTextTestSupport.h"

namespace bkit {
namespace {

using test::Compact;
using test::Parsed;
using test::ParseInto;

constexpr uint32_t kCompact = VJSONWriter::kFlag_Quoted;
constexpr uint32_t kIndented = VJSONWriter::kFlag_Quoted | VJSONWriter::kFlag_Indented;
// Flags the writer passes on to the string escaper.
constexpr uint32_t kNoEscaping = kJSONNoEscaping;

// Writes with flags inside a silent level; the codes raised go to *raised.
VError Write(const VJSONValue& value, uint32_t flags, std::string& out, std::vector<int32_t>* raised = nullptr)
{
    // Errors raised inside this level are collected in its context rather than reported, so the
    // loop below can read their numbers after the write.
    StErrorContextInstaller level(false, true);
    VJSONWriter writer(flags);
    // The output starts with a seed so that a test can see the writer replaced it: after a failed
    // write the tests expect "", not this text.
    VString text("left over");
    VError err = writer.StringifyValue(value, text);
    // The UTF-16 result is converted to a std::string here; ExpectSameInUTF8 compares this
    // converted text with the bytes the UTF-8 overload writes directly.
    out = to_string(text);
    if (raised) {
        // The numbers are kept in the order the context holds them, so a test can require exactly
        // one error, such as {900} for a cycle.
        for (VErrorBase* e : level.GetContext()->GetErrors())
            raised->push_back(e->GetErrorNumber());
    }
    return err;
}

// The UTF-8 form of the same write, with its codes raised.
VError WriteUTF8(const VJSONValue& value, uint32_t flags, std::string& out, std::vector<int32_t>* raised = nullptr)
{
    StErrorContextInstaller level(false, true);
    VJSONWriter writer(flags);
    out = "left over";
    // This is the std::string overload of StringifyValue, which writes UTF-8 bytes directly
    // instead of a VString.
    VError err = writer.StringifyValue(value, out);
    if (raised) {
        for (VErrorBase* e : level.GetContext()->GetErrors())
            raised->push_back(e->GetErrorNumber());
    }
    return err;
}

// Both forms of one write agree: the same result, the same errors, and the
// UTF-8 bytes are the UTF-16 text converted (empty on failure).
void ExpectSameInUTF8(const VJSONValue& value, uint32_t flags, const std::string& label)
{
    std::string converted;
    std::string direct;
    std::vector<int32_t> raisedConverted;
    std::vector<int32_t> raisedDirect;
    // The UTF-16 write sets the expected result; the direct UTF-8 write must match its error code,
    // its raised numbers and its text.
    const VError err = Write(value, flags, converted, &raisedConverted);
    EXPECT_EQ(WriteUTF8(value, flags, direct, &raisedDirect), err) << label << " flags " << flags;
    EXPECT_EQ(raisedDirect, raisedConverted) << label << " flags " << flags;
    // EXPECT_TRUE on == is used so that a failure prints both texts on their own lines instead of
    // one long comparison.
    EXPECT_TRUE(direct == converted) << label << " flags " << flags << "\n  utf-8: " << direct
                                     << "\n  converted: " << converted;
}

// The length is passed explicitly, so a NUL inside the text, as in the 10-unit u"nul\0inside", or
// a lone surrogate is carried rather than ending the string.
VString Units(const std::u16string& units) { return VString(units.data(), static_cast<VIndex>(units.size())); }

VJSONValue Parse(const char* text)
{
    Parsed parsed;
    // Strict reading is used, and a failed parse is recorded as a test failure while the value
    // read so far is still returned.
    ParseInto(parsed, text, VJSONImporter::kOption_Strict);
    EXPECT_EQ(parsed.err, 0u) << text;
    return parsed.value;
}

TEST(VJSONWriter, LayoutsByteForByte)
{
    struct Case {
        const char* json;
        uint32_t flags;
        const char* text;
    };
    // Each case is parsed, then written with its flags; flags 0 leave names and strings bare,
    // giving "{a:[1,2]}" and "[s]", and empty containers stay "{}" and "[]" even when indented.
    const Case cases[] = {
        {"{\"a\":[1,2]}", kIndented, "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}"},
        {"{\"a\":[1,2]}", kCompact, "{\"a\":[1,2]}"},
        {"{\"a\":[1,2]}", 0, "{a:[1,2]}"},
        {"{\"a\":{},\"b\":[],\"c\":{\"d\":null}}", kIndented,
         "{\n\t\"a\": {},\n\t\"b\": [],\n\t\"c\": {\n\t\t\"d\": null\n\t}\n}"},
        {"[[],{}]", kIndented, "[\n\t[],\n\t{}\n]"},
        {"{}", kIndented, "{}"},
        {"[]", kIndented, "[]"},
        {"\"x\"", kIndented, "\"x\""},
        {"[true,false,null,\"s\"]", kCompact, "[true,false,null,\"s\"]"},
        {"[\"s\"]", 0, "[s]"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(Write(Parse(c.json), c.flags, text), 0u) << c.json;
        EXPECT_EQ(text, c.text) << c.json << " flags " << c.flags;
    }
}

TEST(VJSONWriter, NumbersAndEscapes)
{
    struct Case {
        VJSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {VJSONValue(0.0), "0"},
        {VJSONValue(-0.0), "0"},
        {VJSONValue(-42.0), "-42"},
        {VJSONValue(0.1), "0.1"},
        {VJSONValue(1.0 / 3.0), "0.33333333333333"},
        {VJSONValue(-65.613616999999977), "-65.613617"},
        {VJSONValue(1e20), "1E+20"},
        {VJSONValue(1.5e-7), "1.5E-07"},
        {VJSONValue(0.0001), "0.0001"},
        {VJSONValue(9007199254740991.0), "9007199254740991"},
        {VJSONValue(9007199254740992.0), "9.007199254741E+15"},
        {VJSONValue(std::numeric_limits<double>::quiet_NaN()), "null"},
        {VJSONValue(std::numeric_limits<double>::infinity()), "null"},
        {VJSONValue(VString("q\"b\\s/\x01\x1f\x7f\t\n\r\b\f\xC3\xA9")),
         "\"q\\\"b\\\\s/\\u0001\\u001F\\u007F\\t\\n\\r\\b\\f\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(Write(c.value, kCompact, text), 0u);
        EXPECT_EQ(text, c.text);
    }
}

TEST(VJSONWriter, MemberNamesAreEscaped)
{
    VJSONValue object(JSON_object);
    // The name holds a quote, a backslash and a line end, and the writer must escape each of these
    // as it does in string values.
    object.SetProperty(VString("a\"b\\c\n"), VJSONValue(1.0));
    std::string text;
    EXPECT_EQ(Write(object, kCompact, text), 0u);
    EXPECT_EQ(text, "{\"a\\\"b\\\\c\\n\":1}");
    // And read back to the same name.
    EXPECT_EQ(Compact(Parse(text.c_str())), text);
}

TEST(VJSONWriter, UndefinedAndMovedFromContainers)
{
    VJSONValue array(JSON_array);
    array.GetArray()->Push(VJSONValue());
    VJSONValue moved(JSON_object);
    // After the move, moved is what the writer prints as undefined, the second element, while the
    // default value pushed first prints as null.
    VJSONValue taken(std::move(moved));
    array.GetArray()->Push(moved);
    std::string text;
    EXPECT_EQ(Write(array, kCompact, text), 0u);
    EXPECT_EQ(text, "[null,undefined]");
}

TEST(VJSONWriter, CyclesAndRepeatedObjects)
{
    constexpr uint32_t kCircular = kCompact | VJSONWriter::kFlag_CircularText;
    // An object that holds itself, directly and through an array.
    VJSONValue object(JSON_object);
    object.SetProperty(VString("n"), VJSONValue(1.0));
    // The object now holds itself as "self", and through list it holds itself again one level
    // deeper.
    object.SetProperty(VString("self"), object);
    VJSONValue list(JSON_array);
    list.GetArray()->Push(object);
    object.SetProperty(VString("list"), list);

    std::string text;
    std::vector<int32_t> raised;
    EXPECT_EQ(Write(object, kCircular, text), 0u);
    // With kFlag_CircularText each reference back to an object still being written becomes the
    // string "[circular]", at any depth.
    EXPECT_EQ(text, "{\"n\":1,\"self\":\"[circular]\",\"list\":[\"[circular]\"]}");
    // Without that flag the same object fails with VE_JSON_CYCLE, the output is emptied and
    // exactly one error, 900, is raised.
    EXPECT_EQ(Write(object, kCompact, text, &raised), VE_JSON_CYCLE);
    EXPECT_EQ(text, "");
    EXPECT_EQ(raised, std::vector<int32_t>{900});

    // An array inside itself fails even with the circular text.
    VJSONValue array(JSON_array);
    array.GetArray()->Push(array);
    // An array that contains itself has no such replacement text, so it fails with the circular
    // flag too.
    EXPECT_EQ(Write(array, kCircular, text), VE_JSON_CYCLE);

    // One object reached twice without a cycle.
    VJSONValue shared = Parse("{\"x\":1}");
    VJSONValue twice(JSON_array);
    twice.GetArray()->Push(shared);
    twice.GetArray()->Push(shared);
    EXPECT_EQ(Write(twice, kCompact, text), 0u);
    EXPECT_EQ(text, "[{\"x\":1},{\"x\":1}]");
    raised.clear();
    // kFlag_RefuseRepeated fails on the second appearance of shared even though it is not a cycle,
    // raising 916.
    EXPECT_EQ(Write(twice, kCompact | VJSONWriter::kFlag_RefuseRepeated, text, &raised), VE_JSON_OBJECT_WRITTEN_TWICE);
    EXPECT_EQ(raised, std::vector<int32_t>{916});

    // Break the cycles so that the objects are freed.
    object.GetObject()->Clear();
    array.GetArray()->Clear();
}

// An implementation that lists one computed property, may claim a binary
// form, and may write its object itself (through the writer it is given).
class Implemented : public VObject, public IJSONObject {
public:
    // A nonzero signature marks the object as binary: it is still written normally, but refused
    // with 911 under kFlag_RefuseBinaryObjects.
    uint32_t signature = 0;
    // When false, IJSON_Stringify returns eJSON_notHandled and the writer writes the object
    // itself; when true, the implementation's text replaces it.
    bool writesItself = false;

    EJSONStatus IJSON_GetProperty(const VJSONObject*, const VString& name, VJSONValue& out,
                                  VDBLanguageContext*) override
    {
        // Only "computed" is answered; every other name returns eJSON_notHandled, so the stored
        // "own" property is still read as usual.
        if (!name.EqualToStringRaw(VString("computed")))
            return eJSON_notHandled;
        out = VJSONValue(42.0);
        return eJSON_done;
    }
    EJSONStatus IJSON_GetPropertyNames(const VJSONObject*, std::vector<VString>& names) override
    {
        names.push_back(VString("computed"));
        return eJSON_done;
    }
    uint32_t IJSON_GetBinarySignature(const VJSONObject*) override { return signature; }
    EJSONStatus IJSON_Stringify(const VJSONObject* object, VJSONWriter* writer, VString& out, VError* error) override
    {
        if (!writesItself)
            return eJSON_notHandled;
        // The nested value is written through the same writer the implementation was handed, and
        // its error is passed back through *error.
        VString inner;
        *error = writer->StringifyValue(object->GetProperty(VString("own")), inner);
        out.FromCString("{\"mine\":");
        out.AppendString(inner);
        out.AppendUniChar(u'}');
        return eJSON_done;
    }
};

TEST(VJSONWriter, ImplementedObjects)
{
    VRefPtr<Implemented> implementation = VRefPtr<Implemented>::Adopt(new Implemented());
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, implementation.Get(), false));
    object->SetProperty(VString("own"), Parse("[1]"));
    VJSONValue value(object.Get());
    std::string text;
    // The implementation's names come first, read through the object.
    EXPECT_EQ(Write(value, kCompact, text), 0u);
    // The implementation's name comes first, and the stored "own" member follows it.
    EXPECT_EQ(text, "{\"computed\":42,\"own\":[1]}");

    implementation->signature = MakeOsType("JBlb");
    EXPECT_EQ(Write(value, kCompact, text), 0u);
    std::vector<int32_t> raised;
    EXPECT_EQ(Write(value, kCompact | VJSONWriter::kFlag_RefuseBinaryObjects, text, &raised),
              VE_JSON_BINARY_OBJECT_REFUSED);
    EXPECT_EQ(raised, std::vector<int32_t>{911});

    implementation->signature = 0;
    implementation->writesItself = true;
    EXPECT_EQ(Write(value, kCompact, text), 0u);
    EXPECT_EQ(text, "{\"mine\":[1]}");
    // Inside a container the implementation's text takes the object's place.
    VJSONValue list(JSON_array);
    list.GetArray()->Push(value);
    EXPECT_EQ(Write(list, kCompact, text), 0u);
    EXPECT_EQ(text, "[{\"mine\":[1]}]");
}

TEST(VJSONWriter, ShortFormStopsPast512Characters)
{
    VJSONValue strings(JSON_array);
    for (int i = 0; i < 1000; ++i)
        strings.GetArray()->Push(VJSONValue(VString("ab")));
    // Each element "ab" counts 4; the element that finds the count above 512
    // is still written, then "..." instead of the bracket.
    std::string expected = "[";
    for (int written = 0, count = 0;; ++written) {
        expected += written ? ",\"ab\"" : "\"ab\"";
        // Trace: count is 4 times the elements already counted, so at the element with index 129
        // the count is 516 > 512; that makes 130 elements "ab" before the "...".
        if (count > 512)
            break;
        count += 4;
    }
    expected += "...";

    constexpr uint32_t kShort = kCompact | VJSONWriter::kFlag_ShortForm;
    std::string text;
    EXPECT_EQ(Write(strings, kShort, text), 0u);
    EXPECT_EQ(text, expected);

    // The enclosing container stops too, with no second "...".
    VJSONValue outer(JSON_array);
    outer.GetArray()->Push(strings);
    outer.GetArray()->Push(VJSONValue(1.0));
    EXPECT_EQ(Write(outer, kShort, text), 0u);
    // The outer array gets its "[" and the cut inner text, but neither its closing bracket nor the
    // element 1 that follows.
    EXPECT_EQ(text, "[" + expected);

    // Short texts are complete.
    EXPECT_EQ(Write(Parse("{\"a\":[1,2]}"), kShort, text), 0u);
    EXPECT_EQ(text, "{\"a\":[1,2]}");
}

TEST(VJSONWriter, DatesAtUTCOrLocalMidnight)
{
    VJSONValue date;
    date.SetDate(2024, 3, 5);
    std::string text;
    EXPECT_EQ(Write(date, kCompact, text), 0u);
    // A date with no time of day is written as midnight UTC in the ISO form with milliseconds.
    EXPECT_EQ(text, "\"2024-03-05T00:00:00.000Z\"");

    VTime local;
    local.FromLocalTime(2024, 3, 5, 0, 0, 0, 0);
    VString expected;
    local.GetJSONString(expected, kCompact);
    // kFlag_LocalDates writes the same day at local midnight, formatted as VTime writes it, so the
    // expected text depends on the machine's time zone.
    EXPECT_EQ(Write(date, kCompact | VJSONWriter::kFlag_LocalDates, text), 0u);
    EXPECT_EQ(text, to_string(expected));
}

TEST(VJSONWriter, IndentHelpersFollowTheLevel)
{
    VJSONWriter indented(kIndented);
    indented.IncrementLevel();
    indented.IncrementLevel();
    VString text("x");
    indented.InsertIndentString(text);
    indented.AppendIndentString(text);
    // At level 2 each helper adds a line end followed by one tab per level; InsertIndentString
    // puts them before the text and AppendIndentString puts them after it.
    EXPECT_EQ(to_string(text), "\n\t\tx\n\t\t");
    indented.DecrementLevel();
    EXPECT_EQ(indented.GetLevel(), 1u);

    VJSONWriter compact(kCompact);
    compact.IncrementLevel();
    VString plain("x");
    compact.InsertIndentString(plain);
    compact.AppendIndentString(plain);
    // Without kFlag_Indented both helpers leave the text unchanged, whatever the level is.
    EXPECT_EQ(to_string(plain), "x");
}

TEST(VJSONWriter, RefusesToGoDeeperThanTheStackAllows)
{
    // A chain of arrays far deeper than a small task stack can write.
    VJSONValue root(JSON_array);
    // current shares the innermost array, so each Push extends the chain that starts at root; this
    // gives 20000 levels below root.
    VJSONValue current = root;
    for (int i = 0; i < 20000; ++i) {
        VJSONValue next(JSON_array);
        current.GetArray()->Push(next);
        current = next;
    }
    VError err = 0;
    std::string text = "unset";
    std::vector<int32_t> raised;
    // The write runs on a task with a 256 KB stack, so the depth check has to trip there long
    // before the main thread's stack would.
    VTask* task = new VTask(256 * 1024, eTaskStylePreemptive, [&] { err = Write(root, kCompact, text, &raised); });
    ASSERT_TRUE(task->Run());
    EXPECT_TRUE(task->WaitForDeath(60000));
    task->Release();
    // The writer gives up with VE_STACK_TOO_SMALL, an emptied output and one error, 108, rather
    // than recursing until the stack is exhausted.
    EXPECT_EQ(err, VE_STACK_TOO_SMALL);
    EXPECT_EQ(text, "");
    EXPECT_EQ(raised, std::vector<int32_t>{108});
}

TEST(VJSONWriter, RoundTripsThroughTheReader)
{
    const char* texts[] = {
        "{\"a\":1,\"b\":[true,false,null,\"x\\ny\"],\"c\":{\"d\":-0.5,\"e\":\"\\u0001\"}}",
        "[[[[]]],{},\"\",1.2345678901234E+300,-1.5E-300]",
        "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\",\"q\\\"\":\"\\\\\"}",
    };
    for (const char* text : texts) {
        VJSONValue first = Parse(text);
        for (uint32_t flags : {kCompact, kIndented}) {
            std::string written;
            ASSERT_EQ(Write(first, flags, written), 0u);
            VJSONValue second = Parse(written.c_str());
            std::string again;
            ASSERT_EQ(Write(second, flags, again), 0u);
            // The text written from the reread value must equal the first text byte for byte, in
            // both layouts.
            EXPECT_EQ(again, written);
        }
        // The inputs are already in the compact form the writer produces, so the first parse
        // writes them back unchanged.
        EXPECT_EQ(Compact(first), text);
    }
}

// Every flag that changes the text, alone and together.
const uint32_t kFlagSets[] = {
    0,
    kCompact,
    kIndented,
    kCompact | VJSONWriter::kFlag_ShortForm,
    kIndented | VJSONWriter::kFlag_ShortForm,
    kCompact | VJSONWriter::kFlag_CircularText,
    kCompact | kJSONEscapeAmpersandAndApos,
    kCompact | kJSONNoEscaping,
    kNoEscaping,
    kIndented | VJSONWriter::kFlag_LocalDates,
};

TEST(VJSONWriter, UTF8FormIsTheConvertedText)
{
    std::vector<std::pair<std::string, VJSONValue>> values;
    auto add = [&](const std::string& label, VJSONValue value) { values.emplace_back(label, std::move(value)); };
    std::u16string controls;
    // All 32 control units from 0 to 0x1F, each of which the escaper has to turn into an escape
    // sequence.
    for (char16_t u = 0; u < 0x20; ++u)
        controls += u;
    const std::u16string specials[] = {
        u"q\"b\\s/&'\x7f",
        controls,
        u"caf\u00e9 \u07ff\u0800 \uffff \u6f22\u5b57",
        u"\xd83d\xde00 pair",
        u"\xd800" u"a lone high",
        u"a lone high at the end \xd800",
        u"\xdc00 lone low",
        u"\xdc00\xd800 reversed",
        u"\xd800\xd800\xdc00 high then pair",
        std::u16string(u"nul\0inside", 10),
        u"",
    };
    for (const std::u16string& text : specials) {
        add("string", VJSONValue(Units(text)));
        // Each special text at every place of a longer plain one, so that
        // the blocks of sixteen and eight units meet it at every offset.
        for (size_t at = 0; at <= 40; at += 3) {
            std::u16string longer(40, u'x');
            longer.insert(at, text);
            add("longer", VJSONValue(Units(longer)));
        }
        // The same text in a block with room to spare, read as one block
        // when short: so are its first units, whatever follows them.
        VString roomy = Units(text + u"0123456789abcdefghij");
        // The buffer holds 20 more units than the string's length, so a writer that reads past the
        // length would see digits and letters.
        roomy.Truncate(static_cast<VIndex>(text.size()));
        add("roomy string", VJSONValue(roomy));
        // Prefixes of 1 to 7 units are tested both with an exact buffer and with a roomy one, as
        // values and as member names.
        for (size_t length = 1; length < 8 && length <= text.size(); ++length) {
            add("short prefix", VJSONValue(Units(text.substr(0, length))));
            VString prefix = Units(text + u"0123456789abcdefghij");
            prefix.Truncate(static_cast<VIndex>(length));
            add("roomy prefix", VJSONValue(prefix));
            VJSONValue named(JSON_object);
            named.SetProperty(prefix, VJSONValue(1.0));
            add("roomy name", named);
        }
        VJSONValue object(JSON_object);
        object.SetProperty(roomy, VJSONValue(roomy));
        object.SetProperty(Units(text), VJSONValue(Units(text)));
        object.SetProperty(Units(text + u" plain name long enough for a block"), VJSONValue(1.5));
        add("names", object);
    }
    const char* documents[] = {
        "{\"a\":[1,2,{\"b\":[]},{}],\"c\":{\"d\":null,\"e\":true,\"f\":false},\"g\":\"\"}",
        "[[],{},[[[\"deep\"]]],-0.5,1E+300,123456789012,0.000123]",
        "{}",
        "[]",
        "\"just a string\"",
        "3.25",
    };
    for (const char* text : documents)
        add(text, Parse(text));
    VJSONValue date;
    date.SetDate(2024, 3, 5);
    VJSONValue withDate(JSON_array);
    withDate.GetArray()->Push(date);
    withDate.GetArray()->Push(VJSONValue(VString("\xC3\xA9")));
    add("date", withDate);
    // Long enough for the short form to cut, in texts of two-, three- and
    // four-byte characters, so that a count in bytes would cut elsewhere.
    for (const std::u16string& text : {std::u16string(u"\u00e9\u6f22\xd83d\xde00"), std::u16string(u"ab")}) {
        VJSONValue many(JSON_array);
        VJSONValue members(JSON_object);
        for (int i = 0; i < 300; ++i) {
            many.GetArray()->Push(VJSONValue(Units(text)));
            // Each name is the text, a letter A to Z and i/26 'x's, so all 300 names differ; for
            // example i=27 gives the letter B followed by one "x".
            members.SetProperty(Units(text + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                      std::u16string(static_cast<size_t>(i / 26), u'x')),
                                VJSONValue(Units(text)));
        }
        VJSONValue nested(JSON_array);
        nested.GetArray()->Push(many);
        nested.GetArray()->Push(members);
        add("short form", nested);
    }
    for (const auto& [label, value] : values) {
        for (uint32_t flags : kFlagSets)
            ExpectSameInUTF8(value, flags, label);
    }
}

TEST(VJSONWriter, UTF8FormFailsAsTheUTF16OneDoes)
{
    VJSONValue object(JSON_object);
    object.SetProperty(VString("\xC3\xA9"), VJSONValue(1.0));
    object.SetProperty(VString("self"), object);
    std::string text;
    std::vector<int32_t> raised;
    // The UTF-8 form fails like the UTF-16 form: VE_JSON_CYCLE, an emptied string and the single
    // error 900.
    EXPECT_EQ(WriteUTF8(object, kCompact, text, &raised), VE_JSON_CYCLE);
    EXPECT_EQ(text, "");
    EXPECT_EQ(raised, std::vector<int32_t>{900});
    EXPECT_EQ(WriteUTF8(object, kCompact | VJSONWriter::kFlag_CircularText, text), 0u);
    // The name é goes out as its two raw UTF-8 bytes, and "self" becomes the circular text.
    EXPECT_EQ(text, "{\"\xC3\xA9\":1,\"self\":\"[circular]\"}");
    ExpectSameInUTF8(object, kCompact, "cycle");
    ExpectSameInUTF8(object, kIndented | VJSONWriter::kFlag_CircularText, "circular");

    VJSONValue shared = Parse("{\"x\":1}");
    VJSONValue twice(JSON_array);
    twice.GetArray()->Push(shared);
    twice.GetArray()->Push(shared);
    ExpectSameInUTF8(twice, kCompact | VJSONWriter::kFlag_RefuseRepeated, "repeated");
    // Clearing removes the self-reference so the object can be freed.
    object.GetObject()->Clear();
}

// An implementation whose own text holds what only a converter can carry:
// non-ASCII text, a pair, and a lone high surrogate at its very end.
class WritesUnits : public VObject, public IJSONObject {
public:
    std::u16string text;
    EJSONStatus IJSON_Stringify(const VJSONObject*, VJSONWriter*, VString& out, VError*) override
    {
        // The units are returned as the object's text exactly as they are, so lone surrogates
        // reach the writer's output without passing through the escaper.
        out = Units(text);
        return eJSON_done;
    }
};

TEST(VJSONWriter, UTF8FormOfImplementedObjects)
{
    VRefPtr<Implemented> nested = VRefPtr<Implemented>::Adopt(new Implemented());
    nested->writesItself = true;
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, nested.Get(), false));
    object->SetProperty(VString("own"), Parse("[\"\xC3\xA9\",{\"k\":\"\xF0\x9F\x98\x80\"}]"));
    VJSONValue list(JSON_array);
    list.GetArray()->Push(VJSONValue(object.Get()));
    std::string text;
    EXPECT_EQ(WriteUTF8(list, kCompact, text), 0u);
    EXPECT_EQ(text, "[{\"mine\":[\"\xC3\xA9\",{\"k\":\"\xF0\x9F\x98\x80\"}]}]");

    VRefPtr<WritesUnits> units = VRefPtr<WritesUnits>::Adopt(new WritesUnits());
    VRefPtr<VJSONObject> raw = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, units.Get(), false));
    VJSONValue alone(raw.Get());
    VJSONValue inList(JSON_array);
    inList.GetArray()->Push(alone);
    // A lone low unit, a CJK character, a pair and a trailing lone high; then a lone high by
    // itself; then empty text.
    for (const std::u16string& own : {std::u16string(u"\xdc00\u6f22\xd83d\xde00\xd800"), std::u16string(u"\xd800"),
                                      std::u16string(u"")}) {
        units->text = own;
        for (uint32_t flags : kFlagSets) {
            ExpectSameInUTF8(alone, flags, "alone");
            ExpectSameInUTF8(inList, flags, "in a list");
        }
    }
}

// Random texts of every kind of unit, as values and names, in every form.
TEST(VJSONWriter, UTF8FormOfRandomTexts)
{
    // The fixed seed makes every run draw the same texts, so a failure can be reproduced.
    std::mt19937 random(20261212);
    // Each pair is an inclusive range of units; printable ASCII appears twice, so it is drawn
    // twice as often, and {'&','\''} covers & through the apostrophe.
    const char16_t kinds[][2] = {{0x20, 0x7E},     {0x00, 0x1F},     {u'"', u'"'},     {u'\\', u'\\'},
                                 {0x7F, 0x7F},     {u'&', u'\''},    {0x80, 0x7FF},    {0x800, 0xD7FF},
                                 {0xD800, 0xDBFF}, {0xDC00, 0xDFFF}, {0xE000, 0xFFFF}, {0x20, 0x7E}};
    auto text = [&] {
        std::u16string out;
        // Texts have from 0 to 47 units.
        const size_t length = random() % 48;
        // Mostly one kind with others sprinkled, as real text is.
        const auto& usual = kinds[random() % std::size(kinds)];
        for (size_t i = 0; i < length; ++i) {
            const auto& kind = random() % 4 == 0 ? kinds[random() % std::size(kinds)] : usual;
            // The modulus is the range's width plus one, so both ends of each range can be drawn.
            out += static_cast<char16_t>(kind[0] + random() % (kind[1] - kind[0] + 1));
        }
        return out;
    };
    for (int round = 0; round < 3000; ++round) {
        VJSONValue object(JSON_object);
        VJSONValue array(JSON_array);
        for (int i = 0; i < 4; ++i) {
            object.SetProperty(Units(text()), VJSONValue(Units(text())));
            array.GetArray()->Push(VJSONValue(Units(text())));
        }
        object.SetProperty(VString("list"), array);
        const uint32_t flags = kFlagSets[random() % std::size(kFlagSets)];
        ExpectSameInUTF8(object, flags, "object");
        ExpectSameInUTF8(VJSONValue(Units(text())), flags, "string");
    }
}

// The limit is one for both forms, counted in UTF-16 units: a table of 1-,
// 2-, 3- and 4-byte characters, walked across the limit by a pad, is refused
// by the UTF-8 form exactly where the UTF-16 form refuses it, with its error,
// also where an implemented object's own text is what crosses the limit.
TEST(VJSONWriter, UTF8FormHasTheLimitOfTheUTF16Form)
{
    constexpr int64_t kLimit = 600;
    test::StWriterTextLimit limit(kLimit);
    VRefPtr<WritesUnits> units = VRefPtr<WritesUnits>::Adopt(new WritesUnits());
    // The text is a quoted string of é, a CJK character and a pair, which take 1, 1 and 2 UTF-16
    // units but 2, 3 and 4 UTF-8 bytes.
    units->text = u"\"\u00e9\u6f22\xd83d\xde00\"";
    VRefPtr<VJSONObject> raw = VRefPtr<VJSONObject>::Adopt(new VJSONObject(nullptr, units.Get(), false));
    for (bool ownText : {false, true}) {
        for (uint32_t flags : {kCompact, kIndented}) {
            int written = 0;
            int refused = 0;
            for (int pad = 0; pad < 160; ++pad) {
                VJSONValue table(JSON_object);
                // Each step lengthens the pad by one unit, so the document grows one unit at a
                // time across the limit.
                table.SetProperty(VString("pad"), VJSONValue(VString(std::string(pad, 'p').c_str())));
                for (const char* character : {"a", "\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"}) {
                    std::string repeated;
                    for (int i = 0; i < 12; ++i)
                        repeated += character;
                    VJSONValue row(JSON_array);
                    row.GetArray()->Push(VJSONValue(VString(repeated.c_str())));
                    row.GetArray()->Push(VJSONValue(42.0));
                    table.SetProperty(VString(repeated.c_str()), row);
                }
                if (ownText)
                    table.SetProperty(VString("own"), VJSONValue(raw.Get()));
                const std::string label = "pad " + std::to_string(pad) + (ownText ? " own text" : "");
                // Both forms must agree at every pad, including the pads where the write is
                // refused.
                ExpectSameInUTF8(table, flags, label);
                std::string text;
                std::vector<int32_t> raised;
                if (Write(table, flags, text, &raised) == 0) {
                    ++written;
                    // A text that was written must stay within the limit, measured in UTF-16 units
                    // after converting the bytes back.
                    EXPECT_LE(static_cast<int64_t>(VString(text.c_str()).GetLength()), kLimit) << label;
                } else {
                    ++refused;
                    // A refusal must raise exactly one error, the string allocation failure.
                    EXPECT_EQ(raised, std::vector<int32_t>{ERRCODE_FROM_VERROR(VE_STRING_ALLOC_FAILED)})
                        << label;
                }
            }
            // The walk crossed the limit.
            EXPECT_GT(written, 0) << flags;
            EXPECT_GT(refused, 0) << flags;
        }
    }
}

}  // namespace
}  // namespace bkit
