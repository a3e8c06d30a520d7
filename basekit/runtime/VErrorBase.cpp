// VErrorBase.cpp - error records, localizers, native codes and raising.
#include "basekit/runtime/VErrorBase.h"

#include <cstdio>
#include <cstring>

#include "basekit/json/VJSONCloner.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/platform/NativeErrorText.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/ILocalizer.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTask.h"

namespace bkit {

// Keyed by component signature; holds raw pointers that are neither retained nor locked.
std::map<OsType, ILocalizer*> VErrorBase::sLocalizers;

namespace {

// The keys of the error path hold their text inside them: building one takes
// no memory, so a failed allocation, which raises an error, can never come
// back into the initialisation of the key that is being built.
using ErrorKey = VStr31;
const VString& ErrCodeKey() { static const ErrorKey key("errCode"); return key; }
const VString& SignatureKey() { static const ErrorKey key("componentSignature"); return key; }
const VString& MessageKey() { static const ErrorKey key("message"); return key; }
const VString& ActionKey() { static const ErrorKey key("action_description"); return key; }
const VString& UnderlyingKey() { static const ErrorKey key("underlyingError"); return key; }

// The four characters of a signature as text; trailing NULs are left out so
// that a zero signature is the empty text.
void SignatureToString(OsType signature, VString& out)
{
    out.Clear();
    // Counts down past zero bytes from the low end: 0x61620000 ('ab' and two NULs) gives count 2
    // and the text "ab"; an inner zero byte, as in 0x61006200, is kept as a NUL character.
    int count = 4;
    while (count > 0 && ((signature >> (8 * (4 - count))) & 0xFF) == 0)
        --count;
    for (int i = 0; i < count; ++i)
        out.AppendUniChar(static_cast<UniChar>((signature >> (24 - 8 * i)) & 0xFF));
}

// The signature read from the first four characters of a text (missing ones 0).
OsType SignatureFromString(const VString& text)
{
    OsType signature = 0;
    for (VIndex i = 0; i < 4; ++i) {
        // Only each character's low byte is used, missing ones count 0: "ab" gives 0x61620000, the
        // inverse of SignatureToString for one-byte characters.
        UniChar c = (i < text.GetLength()) ? text[i] : 0;
        signature = (signature << 8) | (static_cast<OsType>(c) & 0xFF);
    }
    return signature;
}

// Appends the signature's characters up to the first NUL, as "%.4s" would.
void AppendSignatureChars(VString& out, OsType signature)
{
    char chars[5];
    OsTypeToChars(signature, chars);
    // Stops at the first NUL, unlike GetLocation, which emits all four bytes.
    for (int i = 0; i < 4 && chars[i] != 0; ++i)
        out.AppendUniChar(static_cast<UniChar>(static_cast<unsigned char>(chars[i])));
}

void FillTaskInfo(int32_t& taskID, VString& taskName)
{
    // On a thread that is no task the id and name keep their defaults, 0 and empty.
    if (VTask* task = VTask::GetCurrent()) {
        taskID = task->GetID();
        task->GetName(taskName);
    }
}

// Native code -> toolbox code, searched in order.
struct NativeMapping {
    VError native;
    VError toolbox;
};

// Searched from the top and the first match wins; several native codes share one toolbox code.
constexpr NativeMapping kNativeTable[] = {
    {0, 0},
    {MakeCarbonVError(-108), MakeBKitError(100)},
    {MakeCarbonVError(-39), MakeBKitError(200)},
    {MakeCarbonVError(-34), MakeBKitError(658)},
    {MakeCarbonVError(-43), MakeBKitError(600)},
    {MakeCarbonVError(-120), MakeBKitError(650)},
    {MakeCarbonVError(-45), MakeBKitError(5)},
    {MakeCarbonVError(-46), MakeBKitError(5)},
    {MakeCarbonVError(-192), MakeBKitError(401)},
    {MakeCarbonVError(-37), MakeBKitError(614)},
    {MakeCarbonVError(-54), MakeBKitError(5)},
    {MakeCarbonVError(-128), MakeBKitError(6)},
    {MakePOSIXVError(2), MakeBKitError(600)},
    {MakePOSIXVError(13), MakeBKitError(5)},
};

bool LookUpNative(VError native, VError& toolbox)
{
    for (const NativeMapping& row : kNativeTable) {
        if (row.native == native) {
            // On a miss toolbox is left unset; callers read it only when true is answered.
            toolbox = row.toolbox;
            return true;
        }
    }
    return false;
}

}  // namespace

// --- construction ---

VErrorBase::VErrorBase() : fParameters(new VJSONObject()) {}

VErrorBase::VErrorBase(VError code) : fError(code), fParameters(new VJSONObject())
{
    FillTaskInfo(fTaskID, fTaskName);
    // Stored so that a record rebuilt from this JSON by Create gets the same number and signature
    // back.
    SetLong(ErrCodeKey(), ERRCODE_FROM_VERROR(code));
    VString signature;
    SignatureToString(COMPONENT_FROM_VERROR(code), signature);
    SetString(SignatureKey(), signature);
}

VErrorBase::VErrorBase(VError code, VJSONObject* parameters)
    : fError(code), fParameters(parameters ? RetainRefCountable(parameters) : new VJSONObject())
{
    // The shared object is retained and left unwritten, so errCode and componentSignature are
    // present only if the caller put them there.
    FillTaskInfo(fTaskID, fTaskName);
}

VErrorBase::VErrorBase(const VErrorBase& other)
    : VObject(), IRefCountable(), fError(other.fError), fTaskID(other.fTaskID), fTaskName(other.fTaskName)
{
    VJSONCloner cloner;
    VJSONValue clone;
    // A deep clone, so writes to either record's parameters never reach the other; a clone that is
    // no object falls back to a new empty one.
    cloner.CloneObject(other.fParameters, clone);
    fParameters = clone.IsObject() ? clone.RetainObject() : nullptr;
    if (fParameters == nullptr)
        fParameters = new VJSONObject();
}

VErrorBase::~VErrorBase()
{
    // Drops the reference the record took on its parameters.
    ReleaseRefCountable(&fParameters);
}

VErrorBase* VErrorBase::Create(VJSONObject* parameters, OsType signature)
{
    VRefPtr<VJSONObject> object(parameters);
    // A null object is replaced by a new one adopted here; the record's constructor takes its own
    // reference, so it outlives this scope.
    if (!object)
        object = VRefPtr<VJSONObject>::Adopt(new VJSONObject());

    VJSONValue signatureValue = object->GetProperty(SignatureKey());
    // A signature text already in the object wins over the argument; otherwise the argument is
    // written into the shared object.
    if (signatureValue.IsString()) {
        VString text;
        signatureValue.GetString(text);
        signature = SignatureFromString(text);
    } else {
        VString text;
        SignatureToString(signature, text);
        object->SetPropertyAsString(SignatureKey(), text);
    }

    int32_t number;
    VJSONValue numberValue = object->GetProperty(ErrCodeKey());
    if (numberValue.IsNumber()) {
        // Truncated to the low 32 bits, as a cast of the integer would.
        double d = numberValue.GetNumber();
        // The range check keeps the cast to int64 defined; NaN fails both comparisons and gives 0.
        // Then the low 32 bits are kept: 4294967297.0 gives 1, and -1.5 gives -1 through
        // 0xFFFFFFFF.
        int64_t whole = (d >= -9.2e18 && d <= 9.2e18) ? static_cast<int64_t>(d) : 0;
        number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
    } else {
        number = -1;
        // A missing or non-numeric errCode is written as -1 into the shared object.
        object->SetPropertyAsNumber(ErrCodeKey(), -1);
    }

    VError code = MakeVError(signature, number);
    // A code MakeVError answers as 0 is replaced, so Create never yields a record of code 0.
    if (code == 0)
        code = VE_UNKNOWN_ERROR;
    return new VErrorBase(code, object.Get());
}

// --- descriptions ---

CharSet VErrorBase::DebugDump(char* buffer, int& size)
{
    // With the process object present, VString and the localizers may be used.
    if (VProcess::sInstance != nullptr) {
        VString dump;
        DumpToString(dump);
        VIndex units = dump.GetLength();
        if (size < 0)
            size = 0;
        // size counts bytes and each UTF-16 unit takes two, written low byte first: size 7 and a
        // dump of 10 units write 3 units, and size becomes 6. No terminator is written.
        if (units > size / 2)
            units = size / 2;
        const UniChar* text = dump.GetCPointer();
        for (VIndex i = 0; i < units; ++i) {
            buffer[2 * i] = static_cast<char>(text[i] & 0xFF);
            buffer[2 * i + 1] = static_cast<char>((text[i] >> 8) & 0xFF);
        }
        size = units * 2;
        return VTC_UTF_16_SMALLENDIAN;
    }
    // Without the process object no string service may be relied on: a plain
    // byte summary, which is what the answer says it is.
    char signature[5];
    OsTypeToChars(GetComponentSignature(), signature);
    // A zero or negative size writes nothing and reports 0 bytes.
    if (size <= 0) {
        size = 0;
        return VTC_UTF_8;
    }
    int written = snprintf(buffer, static_cast<size_t>(size), "Error code: %ld, component: '%.4s', task ID: %d",
                           static_cast<long>(GetErrorNumber()), signature, fTaskID);
    if (written < 0)
        written = 0;
    // snprintf answers the untruncated length; clamping to size - 1 reports only the bytes in
    // buffer, not the NUL: size 10 and a 50-character line leave 9 bytes and size 9.
    if (written >= size)
        written = size - 1;
    size = written;
    return VTC_UTF_8;
}

void VErrorBase::GetErrorString(VString& out) const
{
    out.FromCString("Error code: ");
    out.AppendLong(GetErrorNumber());
    out.AppendCString(" (");
    AppendSignatureChars(out, GetComponentSignature());
    out.AppendUniChar(u')');
}

void VErrorBase::FormatWithParameters(VString& out) const
{
    out.Format(fParameters, false);
}

void VErrorBase::GetErrorDescription(VString& out) const
{
    // An explicit "message" wins over the localizer and the native texts.
    VJSONValue message = fParameters->GetProperty(MessageKey());
    if (message.IsString()) {
        message.GetString(out);
        return;
    }

    // Code 0 skips the localizer and goes straight to the fallbacks.
    if (fError != 0) {
        ILocalizer* localizer = GetLocalizer(GetComponentSignature());
        if (localizer != nullptr && localizer->LocalizeErrorMessage(fError, out)) {
            FormatWithParameters(out);
            return;
        }
    }

    // Cleared because a localizer that answered false may have written into out.
    out.Clear();
    OsType signature = GetComponentSignature();
    int32_t number = GetErrorNumber();
    if (signature == kCARB_SIGNATURE) {
        const char* comment = nullptr;
        const char* name = nullptr;
        // A Carbon status gives text only when its lookup succeeds, as "comment (name).".
        if (GetCarbonStatusTexts(number, &comment, &name)) {
            out.FromCString(comment);
            out.AppendCString(" (");
            out.AppendCString(name);
            out.AppendCString(").");
        }
    } else if (signature == kCOCO_SIGNATURE) {
        char buffer[256];
        out.FromCString(GetCocoaErrorText(number, buffer, sizeof(buffer)));
    } else if (signature == kMACH_SIGNATURE) {
        out.FromCString(GetMachErrorText(number));
    } else if (signature == kPOSX_SIGNATURE) {
        char buffer[1024];
        if (GetPOSIXErrorText(number, buffer, sizeof(buffer)))
            out.FromCString(buffer);
    }

    if (out.IsEmpty())
        GetErrorString(out);
}

void VErrorBase::GetActionDescription(VString& out) const
{
    VJSONValue action = fParameters->GetProperty(ActionKey());
    if (action.IsString())
        action.GetString(out);
    FormatWithParameters(out);
}

void VErrorBase::GetLocation(VString& out) const
{
    OsType signature = GetComponentSignature();
    if (signature == kBKIT_SIGNATURE) {
        out.FromCString("basekit");
        return;
    }
    out.FromCString("component: '");
    // All four bytes are emitted, NULs included, unlike GetErrorString.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.AppendUniChar(static_cast<UniChar>((signature >> shift) & 0xFF));
    out.AppendUniChar(u'\'');
}

void VErrorBase::GetTaskName(VString& out, int32_t* taskID) const
{
    out.FromString(fTaskName);
    if (taskID)
        *taskID = fTaskID;
}

void VErrorBase::DumpToString(VString& out) const
{
    // Overwrites out; every later part is appended.
    GetErrorString(out);
    out.AppendUniChar(u'\n');

    VString part;
    GetErrorDescription(part);
    if (!part.IsEmpty())
        out.AppendString(part).AppendUniChar(u'\n');

    // One buffer is reused and cleared before each part, since GetActionDescription keeps what it
    // is given.
    part.Clear();
    GetLocation(part);
    if (!part.IsEmpty())
        out.AppendString(part).AppendUniChar(u'\n');

    part.Clear();
    GetActionDescription(part);
    if (!part.IsEmpty())
        out.AppendString(part).AppendUniChar(u'\n');

    // The task line is always written, even for task 0 with no name.
    out.AppendCString("task ");
    out.AppendLong(fTaskID);
    if (!fTaskName.IsEmpty())
        out.AppendCString(", name: '").AppendString(fTaskName).AppendUniChar(u'\'');
    out.AppendUniChar(u'\n');
}

// --- parameters ---

void VErrorBase::SetString(const VString& name, const VString& text)
{
    fParameters->SetPropertyAsString(name, text);
}

void VErrorBase::SetLong(const VString& name, int32_t value)
{
    fParameters->SetPropertyAsNumber(name, value);
}

void VErrorBase::SetLong8(const VString& name, int64_t value)
{
    // Stored as a double: values beyond 2^53 lose their low bits.
    fParameters->SetPropertyAsNumber(name, static_cast<double>(value));
}

void VErrorBase::SetDescription(const VString& text)
{
    SetString(MessageKey(), text);
}

void VErrorBase::FreezeDescription()
{
    // An existing "message", even an empty one, is kept.
    if (fParameters->HasOwnProperty(MessageKey()))
        return;
    VString description;
    GetErrorDescription(description);
    SetDescription(description);
}

VJSONObject* VErrorBase::CreateJSONObject() const
{
    VJSONObject* object = new VJSONObject();
    object->SetPropertyAsNumber(ErrCodeKey(), GetErrorNumber());
    VString text;
    SignatureToString(GetComponentSignature(), text);
    object->SetPropertyAsString(SignatureKey(), text);
    GetErrorDescription(text);
    object->SetPropertyAsString(MessageKey(), text);
    return object;
}

void VErrorBase::SetUnderlyingError(VError underlying)
{
    // 0 means no underlying error: nothing is stored.
    if (underlying == 0)
        return;
    // A throwaway record on the calling task; only its JSON is kept, and both references go at
    // scope end.
    VRefPtr<VErrorBase> record = VRefPtr<VErrorBase>::Adopt(new VErrorBase(underlying));
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(record->CreateJSONObject());
    // Replaces any earlier underlying error.
    fParameters->SetProperty(UnderlyingKey(), VJSONValue(object.Get()));
}

VErrorBase* VErrorBase::RetainUnderlyingError() const
{
    VJSONValue value = fParameters->GetProperty(UnderlyingKey());
    if (!value.IsObject())
        return nullptr;
    // The record shares a copy, so that nothing written to it reaches ours.
    VJSONCloner cloner;
    VJSONValue clone;
    cloner.CloneObject(value.GetObject(), clone);
    if (!clone.IsObject())
        return nullptr;
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(clone.RetainObject());
    // Signature 0 lets Create read the signature from the clone's "componentSignature"; without
    // one the empty text is written into it.
    return Create(object.Get(), 0);
}

bool VErrorBase::CallLocalizer(ILocalizer* localizer, VError code, VString& out) const
{
    // Code 0 answers true and leaves out untouched.
    if (code == 0)
        return true;
    if (localizer != nullptr && localizer->LocalizeErrorMessage(code, out)) {
        FormatWithParameters(out);
        return true;
    }
    // Cleared because a localizer answering false may have written part of a text.
    out.Clear();
    return false;
}

// --- localizers ---

void VErrorBase::RegisterLocalizer(OsType signature, ILocalizer* localizer)
{
    // Replaces any localizer registered for the same signature.
    sLocalizers[signature] = localizer;
}

void VErrorBase::UnregisterLocalizer(OsType signature)
{
    sLocalizers.erase(signature);
}

ILocalizer* VErrorBase::GetLocalizer(OsType signature)
{
    auto found = sLocalizers.find(signature);
    return (found == sLocalizers.end()) ? nullptr : found->second;
}

// --- native codes ---

VError VErrorBase::MAC_MapCarbonErrorToVError(int32_t status)
{
    // A zero status stays 0 instead of becoming a 'CARB' code.
    if (status == 0)
        return 0;
    VError native = MakeCarbonVError(status);
    VError toolbox;
    // A table miss answers the 'CARB' code itself, unlike EncodedNativeErrorToVError.
    return LookUpNative(native, toolbox) ? toolbox : native;
}

VError VErrorBase::EncodedNativeErrorToVError(VError native, VError defaultError)
{
    OsType signature = COMPONENT_FROM_VERROR(native);
    if (signature == kCARB_SIGNATURE || signature == kPOSX_SIGNATURE) {
        VError toolbox;
        return LookUpNative(native, toolbox) ? toolbox : defaultError;
    }
    if (signature == kCOCO_SIGNATURE || signature == kMACH_SIGNATURE)
        return (ERRCODE_FROM_VERROR(native) != 0) ? defaultError : native;
    // Toolbox codes pass through; only VE_UNKNOWN_ERROR is replaced.
    return (native == VE_UNKNOWN_ERROR) ? defaultError : native;
}

// --- subclasses ---

VErrorUserGenerated::VErrorUserGenerated(VError code, const VString& description)
    : VErrorBase(code), fDescription(description)
{
}

// Both answer only the given text: no code, location or task lines.
void VErrorUserGenerated::GetErrorDescription(VString& out) const { out.FromString(fDescription); }
void VErrorUserGenerated::DumpToString(VString& out) const { out.FromString(fDescription); }

VErrorImported::VErrorImported(VError code, const VString& description) : VErrorBase(code), fDescription(description) {}

void VErrorImported::GetErrorDescription(VString& out) const { out.FromString(fDescription); }
// A fixed location, whatever the code's signature.
void VErrorImported::GetLocation(VString& out) const { out.FromCString("REST Imported Error"); }
void VErrorImported::DumpToString(VString& out) const { out.FromString(fDescription); }

// --- raising ---

VError _ThrowError(VError code, const VString* p1, const VString* p2, const VString* p3)
{
    // Before the process object exists nothing is recorded, but the code is still returned so
    // callers can pass it on.
    if (VProcess::sInstance == nullptr)
        return code;
    VErrorBase* error = new VErrorBase(code);
    // Built once on first raise and then shared by every later call.
    static const ErrorKey kP1("p1"), kP2("p2"), kP3("p3");
    if (p1)
        error->SetString(kP1, *p1);
    if (p2)
        error->SetString(kP2, *p2);
    if (p3)
        error->SetString(kP3, *p3);
    // The task's stack keeps its own reference; Release drops the creator's.
    VTask::PushError(error);
    error->Release();
    return code;
}

VError _PushRetainedError(VErrorBase* error, VError native, VError underlying)
{
    return _PushRetainedError(error, native, VString(), underlying);
}

VError _PushRetainedError(VErrorBase* error, VError native, const VString& nativeWords, VError underlying)
{
    // A null error pushes nothing and answers 0.
    if (error == nullptr)
        return 0;
    VError code = error->GetError();
    if (native != 0) {
        VErrorTaskContext* context = VTask::GetErrorContext(false);
        // Without an error context the native record is always pushed; with one, a filtered code
        // suppresses only the native record, never the error itself.
        if (context == nullptr || !context->IsErrorFiltered(code)) {
            // Pushed before the error so the cause lies beneath it: StThrowError<>
            // err(MakeBKitError(600), MakePOSIXVError(2)) pushes the 'POSX' 2 record, then the 600
            // record.
            VErrorBase* record = new VErrorBase(native);
            if (!nativeWords.IsEmpty())
                record->SetDescription(nativeWords);
            record->SetUnderlyingError(underlying);
            // The stack takes over the reference from new.
            VTask::PushRetainedError(record);
        }
    }
    // Takes over the caller's reference, as the header's contract states.
    VTask::PushRetainedError(error);
    return code;
}

VError vThrowUserGeneratedError(VError code, const VString& message)
{
    // The one reference from new goes to the task's stack.
    VTask::PushRetainedError(new VErrorUserGenerated(code, message));
    return code;
}

}  // namespace bkit
