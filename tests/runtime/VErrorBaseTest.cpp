// VErrorBaseTest.cpp - error records, native codes, descriptions and localizers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "basekit/bags/VValueBag.h"
#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/ILocalizer.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/VString.h"

namespace bkit {
namespace {

// Tests how error records are built, described, copied and serialized. The areas covered are
// throwing onto the current task's error context, mapping encoded native codes to toolbox codes,
// building records from JSON parameters, dumping, and localizing descriptions through registered
// localizers. Small helpers turn descriptions and string parameters into std::string so
// expectations compare plain text. Tests that throw use a fixture that installs a fresh error
// context level for each test, so their records land there. Localizer tests register through an
// RAII helper, so a registration lasts only for the scope that made it.
const OsType kUPQN = MakeOsType("UPQN");

std::string Text(const VString& s) { return to_string(s); }

// Asks the record for its full description, which the tests below show can come from a localizer,
// a set message or the default "Error code" text.
std::string Description(const VErrorBase& error)
{
    VString text;
    error.GetErrorDescription(text);
    return Text(text);
}

// Reads one named property of the record's parameter object as text. This covers both values a
// test set and ones the record filled in itself, such as componentSignature.
std::string Parameter(const VErrorBase& error, const char* name)
{
    VString text;
    error.GetParameters()->GetProperty(name).GetString(text);
    return Text(text);
}

// A localizer that knows one code, with a text that may hold placeholders.
class TestLocalizer : public ILocalizer {
public:
    // The text pointer is kept as given, not copied, so the string must outlive the localizer; the
    // tests pass literals.
    TestLocalizer(VError code, const char* text) : fCode(code), fText(text) {}
    uint32_t GetLocalizationLanguage() override { return 1033; }
    // Counts every call, misses included, so a test can tell whether a record consulted the
    // localizer at all. Only the one configured code is answered.
    bool LocalizeErrorMessage(VError code, VString& out) override
    {
        ++fCalls;
        if (code != fCode)
            return false;
        out.FromCString(fText);
        return true;
    }
    bool LocalizeStringWithKey(const VString&, VString&) override { return false; }
    bool LocalizeStringWithDotStringsKey(const VString&, VString&) override { return false; }
    const VValueBag* RetainGroupBag(const VString&) override { return nullptr; }

    // Public so a test can compare the count before and after reading a description.
    int fCalls = 0;

private:
    VError fCode;
    const char* fText;
};

// Registers a localizer for the life of the object.
struct StLocalizer {
    // Registering in the constructor makes the localizer visible to records of that signature
    // until the destructor unregisters by signature.
    StLocalizer(OsType signature, ILocalizer* localizer) : fSignature(signature)
    {
        VErrorBase::RegisterLocalizer(signature, localizer);
    }
    ~StLocalizer() { VErrorBase::UnregisterLocalizer(fSignature); }
    OsType fSignature;
};

// Each test gets a level of its own on the main task that drops its errors.
class VErrorBaseTest : public ::testing::Test {
protected:
    // As a member, the level is installed before each test body and removed after it, so records
    // never carry over between tests.
    StErrorContextInstaller fLevel{false, true};

    // Takes the newest record of the current task's context, which is the installed level while
    // the fixture lives.
    VErrorBase* LastError() const { return VTask::GetErrorContext(false)->GetLast(); }
};

TEST_F(VErrorBaseTest, ThrowErrorRecordsCodeTaskAndParameters)
{
    ASSERT_NE(VTask::GetCurrent(), nullptr) << "the test main adopts the main thread as a task";
    VString path("/tmp/missing");
    // _ThrowError returns the code it was given, so a caller can return its result directly; the
    // single parameter becomes p1.
    EXPECT_EQ(_ThrowError(MakeBKitError(600), &path), MakeBKitError(600));

    VErrorBase* error = LastError();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetError(), MakeBKitError(600));
    EXPECT_EQ(error->GetTaskID(), VTask::GetCurrentID());
    // The code is stored split into errCode 600 and the signature text "bkit". Only one parameter
    // was passed, so p2 stays undefined.
    EXPECT_EQ(error->GetParameters()->GetProperty("errCode").GetNumber(), 600);
    EXPECT_EQ(Parameter(*error, "componentSignature"), "bkit");
    EXPECT_EQ(Parameter(*error, "p1"), "/tmp/missing");
    EXPECT_TRUE(error->GetParameters()->GetProperty("p2").IsUndefined());
    // With no localizer and no message, the description falls back to "Error code: <number>
    // (<signature>)".
    EXPECT_EQ(Description(*error), "Error code: 600 (bkit)");
    EXPECT_TRUE(error->GetStackCrawl().IsEmpty());
}

TEST_F(VErrorBaseTest, ThrowErrorDoesNothingWithoutProcessObject)
{
    // Clearing the process singleton makes _ThrowError record nothing. It is restored before any
    // expectation, so a failing check cannot leave it null.
    VProcess* process = VProcess::sInstance;
    VProcess::sInstance = nullptr;
    VError result = _ThrowError(MakeBKitError(3));
    VProcess::sInstance = process;
    EXPECT_EQ(result, MakeBKitError(3));
    // A last error of 0 on the level shows nothing was pushed.
    EXPECT_EQ(fLevel.GetLastError(), 0u);
}

TEST(VErrorBaseNative, NativeCodesMapToToolboxCodes)
{
    // d is the default returned for any native code with no mapping.
    const VError d = MakeBKitError(999);
    struct Case {
        VError native;
        VError expected;
    };
    // Each code maps to a toolbox code, passes through unchanged, or yields d. Foreign signatures,
    // toolbox codes, Cocoa 0 and plain 0 pass through. EINVAL, Carbon -50, Mach, nonzero unmapped
    // Cocoa codes and VE_UNKNOWN_ERROR all yield d.
    const Case encoded[] = {
        {MakePOSIXVError(ENOENT), MakeBKitError(600)},
        {MakePOSIXVError(EACCES), MakeBKitError(5)},
        {MakePOSIXVError(EINVAL), d},
        {MakeCarbonVError(-108), MakeBKitError(100)},
        {MakeCarbonVError(-43), MakeBKitError(600)},
        {MakeCarbonVError(-128), MakeBKitError(6)},
        {MakeCarbonVError(-50), d},
        {MakeVError(kUPQN, 5), MakeVError(kUPQN, 5)},
        {VE_UNKNOWN_ERROR, d},
        {MakeBKitError(600), MakeBKitError(600)},
        {MakeVError(kMACH_SIGNATURE, 5), d},
        {MakeVError(kCOCO_SIGNATURE, 4), d},
        {MakeVError(kCOCO_SIGNATURE, 0), MakeVError(kCOCO_SIGNATURE, 0)},
        {0, 0},
    };
    for (const Case& c : encoded)
        EXPECT_EQ(VErrorBase::EncodedNativeErrorToVError(c.native, d), c.expected) << std::hex << c.native;

    // Only all 64 bits match: 'POSX' -43 is not 'CARB' -43.
    EXPECT_EQ(VErrorBase::EncodedNativeErrorToVError(MakePOSIXVError(-43), d), d);

    // The direct Carbon mapper behaves differently from the encoded form. An unmapped number comes
    // back wrapped as a Carbon VError rather than as a default, and 0 stays 0.
    EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-43), MakeBKitError(600));
    EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(-50), MakeCarbonVError(-50));
    EXPECT_EQ(VErrorBase::MAC_MapCarbonErrorToVError(0), 0u);
}

TEST(VErrorBaseNative, NativeRecordsDescribeThemselves)
{
    // Taken from strerror at run time, so the expectation matches the C library in use.
    std::string enoent = strerror(ENOENT);

    struct Case {
        VError code;
        std::string expected;
    };
    // Known native codes describe themselves with system text. An unknown Carbon code and a
    // foreign signature fall back to the generic "Error code" form with the signature.
    const Case cases[] = {
        {MakePOSIXVError(ENOENT), enoent},
        {MakeCarbonVError(-43), "File not found (fnfErr)."},
        {MakeCarbonVError(-12345), "Error code: -12345 (CARB)"},
        {MakeVError(kCOCO_SIGNATURE, 516),
         "The file couldn't be saved because a file with the same name already exists."},
        {MakeVError(kCOCO_SIGNATURE, 77), "The operation couldn't be completed. (Cocoa error 77.)"},
        {MakeVError(kMACH_SIGNATURE, 5), "(os/kern) failure"},
        {MakeVError(kUPQN, 7), "Error code: 7 (UPQN)"},
    };
    for (const Case& c : cases) {
        // Built directly rather than thrown, so no error context is involved.
        VErrorBase error(c.code);
        EXPECT_EQ(Description(error), c.expected) << std::hex << c.code;
    }
}

TEST(VErrorBaseNative, CreateReadsOrCompletesTheParameters)
{
    struct Case {
        const char* label;
        bool hasSignature;
        const char* signatureText;
        bool hasNumber;
        double number;
        OsType givenSignature;
        VError expected;
    };
    // An empty object takes the given signature and code -1, while values in the object beat the
    // given signature. A number beyond 32 bits is truncated: 4294967297 is 2^32 + 1 and becomes 1.
    // Negatives keep their value. A zero code with a zero signature becomes VE_UNKNOWN_ERROR, but
    // zero with a signature stays 0.
    const Case cases[] = {
        {"empty object", false, "", false, 0, kUPQN, MakeVError(kUPQN, -1)},
        {"object wins", true, "xmlc", true, 3, kUPQN, MakeVError(MakeOsType("xmlc"), 3)},
        {"number truncated", false, "", true, 4294967297.0, kUPQN, MakeVError(kUPQN, 1)},
        {"negative number", false, "", true, -10719, MakeOsType("QNRT"), MakeVError(MakeOsType("QNRT"), -10719)},
        {"zero code", false, "", true, 0, 0, VE_UNKNOWN_ERROR},
        {"zero number, signature", false, "", true, 0, kUPQN, MakeVError(kUPQN, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
        if (c.hasSignature)
            object->SetPropertyAsString("componentSignature", c.signatureText);
        if (c.hasNumber)
            object->SetPropertyAsNumber("errCode", c.number);
        // Create keeps the passed object as the record's parameters and writes any missing
        // componentSignature and errCode back into it. The checks after it rely on that.
        VRefPtr<VErrorBase> error = VRefPtr<VErrorBase>::Adopt(VErrorBase::Create(object.Get(), c.givenSignature));
        EXPECT_EQ(error->GetError(), c.expected);
        EXPECT_EQ(error->GetParameters(), object.Get()) << "shared, not copied";
        EXPECT_TRUE(object->GetProperty("componentSignature").IsString());
        EXPECT_TRUE(object->GetProperty("errCode").IsNumber());
    }

    // Shows the completed values themselves: the signature written as text and errCode -1.
    VRefPtr<VJSONObject> empty = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
    VRefPtr<VErrorBase> error = VRefPtr<VErrorBase>::Adopt(VErrorBase::Create(empty.Get(), kUPQN));
    EXPECT_EQ(Parameter(*error, "componentSignature"), "UPQN");
    EXPECT_EQ(empty->GetProperty("errCode").GetNumber(), -1);
}

TEST(VErrorBaseNative, DumpOfARecordMadeWithoutTask)
{
    VRefPtr<VErrorBase> error;
    // Made on a plain std::thread, which is no task, so the record's task id is 0.
    std::thread([&] { error = VRefPtr<VErrorBase>::Adopt(new VErrorBase(MakeVError(kUPQN, 5))); }).join();
    EXPECT_EQ(error->GetTaskID(), 0);
    VString dump;
    error->DumpToString(dump);
    // Dump lines run in this order: code line, description, component signature, an optional
    // action line, then task id. The description repeats the code line when nothing else describes
    // the record.
    EXPECT_EQ(Text(dump), "Error code: 5 (UPQN)\nError code: 5 (UPQN)\ncomponent: 'UPQN'\ntask 0\n");

    // Placeholders such as {p1} in action_description are filled from the record's own parameters,
    // giving "Retry later". SetDescription replaces the second line.
    error->SetString("action_description", "Retry {p1}");
    error->SetString("p1", "later");
    error->SetDescription("Broken");
    // DumpToString replaces the string's contents rather than appending, as the full expected text
    // shows.
    error->DumpToString(dump);
    EXPECT_EQ(Text(dump), "Error code: 5 (UPQN)\nBroken\ncomponent: 'UPQN'\nRetry later\ntask 0\n");
}

TEST(VErrorBaseNative, DebugDumpWritesUTF16WithinTheBuffer)
{
    ASSERT_NE(VProcess::sInstance, nullptr);
    VErrorBase error(MakeBKitError(600));
    // 20 bytes hold 10 UTF-16 units, so the dump is cut to "Error code" and size stays at the full
    // buffer.
    char buffer[20];
    int size = sizeof(buffer);
    EXPECT_EQ(error.DebugDump(buffer, size), VTC_UTF_16_SMALLENDIAN);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(Text(VString(buffer, size, VTC_UTF_16_SMALLENDIAN)), "Error code");

    VProcess* process = VProcess::sInstance;
    VProcess::sInstance = nullptr;
    size = sizeof(buffer);
    // Without the process object the dump is written as UTF-8 in a different format. Size is set
    // to the 19 bytes written, one less than the buffer.
    CharSet charset = error.DebugDump(buffer, size);
    VProcess::sInstance = process;
    EXPECT_EQ(charset, VTC_UTF_8);
    EXPECT_EQ(std::string(buffer, size), "Error code: 600, co");
}

TEST(VErrorBaseNative, LocalizerTextsAreFilledAndMessageWins)
{
    const VError code = MakeVError(kUPQN, 65);
    TestLocalizer localizer(code, "Cannot open {p1}.");
    StLocalizer registration(kUPQN, &localizer);
    // Lookup is by signature, and a signature with nothing registered gives null.
    EXPECT_EQ(VErrorBase::GetLocalizer(kUPQN), &localizer);
    EXPECT_EQ(VErrorBase::GetLocalizer(kBKIT_SIGNATURE), nullptr);

    VErrorBase error(code);
    error.SetString("p1", "the log");
    // The localizer's text replaces the default, and {p1} is filled from the record's parameter.
    EXPECT_EQ(Description(error), "Cannot open the log.");

    // A code the localizer does not know falls back to the record's own text.
    EXPECT_EQ(Description(VErrorBase(MakeVError(kUPQN, 66))), "Error code: 66 (UPQN)");

    // Once a message is set it is returned directly; the unchanged call count shows no localizer
    // was asked.
    error.SetDescription("Fixed text");
    int calls = localizer.fCalls;
    EXPECT_EQ(Description(error), "Fixed text");
    EXPECT_EQ(localizer.fCalls, calls) << "a message is used without asking the localizer";

    VString out("kept");
    // Code 0 returns true and leaves out alone. A code the localizer misses returns false and
    // clears out. A null localizer returns false.
    EXPECT_TRUE(error.CallLocalizer(&localizer, 0, out));
    EXPECT_EQ(Text(out), "kept");
    EXPECT_FALSE(error.CallLocalizer(&localizer, MakeVError(kUPQN, 1), out));
    EXPECT_EQ(Text(out), "");
    EXPECT_FALSE(error.CallLocalizer(nullptr, code, out));

    TestLocalizer replacement(code, "Other");
    // Registering again for the same signature replaces the entry. The scope's destructor then
    // unregisters the signature, removing the replacement rather than restoring the first
    // localizer.
    VErrorBase::RegisterLocalizer(kUPQN, &replacement);
    EXPECT_EQ(VErrorBase::GetLocalizer(kUPQN), &replacement);
}

TEST(VErrorBaseNative, FreezeDescriptionOutlivesTheLocalizer)
{
    const VError code = MakeVError(kUPQN, 12);
    TestLocalizer localizer(code, "Localized");
    VErrorBase error(code);
    {
        StLocalizer registration(kUPQN, &localizer);
        // Freezing asks the localizer now and stores the result as the "message" parameter, so
        // later descriptions need no localizer.
        error.FreezeDescription();
    }
    EXPECT_EQ(VErrorBase::GetLocalizer(kUPQN), nullptr);
    EXPECT_EQ(Description(error), "Localized");
    EXPECT_EQ(Parameter(error, "message"), "Localized");
}

TEST(VErrorBaseNative, CopiesAndJSONFormsAreIndependent)
{
    VErrorBase error(MakeBKitError(600));
    error.SetString("path", "/a");
    // The copy gets its own parameter object, so changing its path leaves the original's intact.
    VErrorBase copy(error);
    EXPECT_NE(copy.GetParameters(), error.GetParameters());
    copy.SetString("path", "/b");
    EXPECT_EQ(Parameter(error, "path"), "/a");
    EXPECT_EQ(copy.GetError(), error.GetError());

    // The JSON form has exactly errCode, componentSignature and message, in that order. The
    // message is the computed description, and the extra "path" parameter is not included.
    VRefPtr<VJSONObject> json = VRefPtr<VJSONObject>::Adopt(error.CreateJSONObject());
    ASSERT_EQ(json->GetPropertyCount(), 3u);
    EXPECT_EQ(to_string(json->GetNameAt(0)), "errCode");
    EXPECT_EQ(json->GetValueAt(0).GetNumber(), 600);
    EXPECT_EQ(to_string(json->GetNameAt(1)), "componentSignature");
    EXPECT_EQ(to_string(json->GetNameAt(2)), "message");
    VString message;
    json->GetValueAt(2).GetString(message);
    EXPECT_EQ(Text(message), "Error code: 600 (bkit)");
}

TEST_F(VErrorBaseTest, NativeRecordLiesUnderTheToolboxRecord)
{
    {
        // When it goes out of scope, StThrowError pushes the native POSIX record and then the
        // toolbox record, so the toolbox one is last. Parameters set through the object land on
        // the toolbox record.
        StThrowError<> error(MakeBKitError(600), MakePOSIXVError(ENOENT));
        error->SetString("path", "/x");
    }
    VErrorContext* level = fLevel.GetContext();
    ASSERT_EQ(level->GetErrorCount(), 2);
    EXPECT_EQ(level->GetFirst()->GetError(), MakePOSIXVError(ENOENT));
    EXPECT_EQ(level->GetLast()->GetError(), MakeBKitError(600));
    EXPECT_EQ(Parameter(*level->GetLast(), "path"), "/x");

    // A level that expects the toolbox code keeps the native record out.
    level->Flush();
    {
        // A level made with the toolbox code keeps only the toolbox record when that code is
        // pushed with a native cause.
        StErrorContextInstaller expecting(MakeBKitError(600));
        _PushRetainedError(new VErrorBase(MakeBKitError(600)), MakePOSIXVError(ENOENT));
        EXPECT_EQ(expecting.GetContext()->GetErrorCount(), 1);
        EXPECT_EQ(expecting.GetLastError(), MakeBKitError(600));
    }
}

// The file manager's generic failure carries the POSIX error that caused it,
// as its own record beneath the toolbox record; copies and bags keep it.
TEST_F(VErrorBaseTest, NativeRecordCarriesTheErrorBeneathIt)
{
    const VError generic = MakeVError(kCOCO_SIGNATURE, 512);
    // Each push adds a native record followed by a toolbox record, giving 4 in all. The POSIX
    // cause is no context record of its own but lives inside the first native record.
    _PushRetainedError(new VErrorBase(MakeBKitError(605)), generic, MakePOSIXVError(EFBIG));
    _PushRetainedError(new VErrorBase(MakeBKitError(605)), generic);
    VErrorContext* level = fLevel.GetContext();
    ASSERT_EQ(level->GetErrorCount(), 4);
    const VErrorBase& carrying = *level->GetErrors()[0];
    const VErrorBase& plain = *level->GetErrors()[2];
    EXPECT_EQ(carrying.GetError(), generic);
    // Its own words stay the file manager's.
    EXPECT_EQ(Description(carrying), Description(plain));
    // Without a cause, the native record holds only errCode and componentSignature.
    EXPECT_EQ(plain.GetParameters()->GetPropertyCount(), 2u);
    // No cause means RetainUnderlyingError gives null.
    EXPECT_EQ(VRefPtr<VErrorBase>::Adopt(plain.RetainUnderlyingError()).Get(), nullptr);

    // A standalone POSIX record supplies the description the cause is expected to have.
    VErrorBase posix(MakePOSIXVError(EFBIG));
    VErrorBase copy(carrying);
    VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
    // Saved and loaded through a bag to check the cause survives serialization.
    ASSERT_EQ(carrying.SaveToBag(*bag), VE_OK);
    VErrorBase loaded;
    ASSERT_EQ(loaded.LoadFromBag(*bag), VE_OK);
    // The original, a copy and a bag-loaded record must all hand out the same cause.
    for (const VErrorBase* record : std::vector<const VErrorBase*>{&carrying, &copy, &loaded}) {
        VRefPtr<VErrorBase> underlying = VRefPtr<VErrorBase>::Adopt(record->RetainUnderlyingError());
        ASSERT_NE(underlying.Get(), nullptr);
        EXPECT_EQ(underlying->GetError(), MakePOSIXVError(EFBIG));
        EXPECT_EQ(Description(*underlying), Description(posix));
        // What the caller does with the record it was handed changes nothing.
        underlying->SetDescription("changed");
        // A fresh retrieval is unaffected by the change made to the earlier one.
        VRefPtr<VErrorBase> again = VRefPtr<VErrorBase>::Adopt(record->RetainUnderlyingError());
        EXPECT_EQ(Description(*again), Description(posix));
    }
}

TEST_F(VErrorBaseTest, UserGeneratedErrorsDescribeThemselvesByTheirText)
{
    const VError code = MakeVError(kUPQN, 9);
    // Returns the code and records the given text as the record's description.
    EXPECT_EQ(vThrowUserGeneratedError(code, "Nothing to update"), code);
    VErrorBase* error = LastError();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetError(), code);
    EXPECT_EQ(Description(*error), "Nothing to update");
    VString dump;
    error->DumpToString(dump);
    // The dump of such a record is its text alone, without code, component or task lines.
    EXPECT_EQ(Text(dump), "Nothing to update");

    // An imported record reports the fixed location "REST Imported Error" and describes itself by
    // its text.
    VErrorImported imported(code, "Remote failure");
    VString location;
    imported.GetLocation(location);
    EXPECT_EQ(Text(location), "REST Imported Error");
    EXPECT_EQ(Description(imported), "Remote failure");
}

}  // namespace
}  // namespace bkit
