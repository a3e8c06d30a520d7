// VUpdateEngineErrorText.cpp - the words the updater shows and logs for its error records.
#include "updater/VUpdateEngineErrorText.h"

#include "basekit/files/VFilePath.h"
#include "basekit/json/VJSONCloner.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/platform/PosixError.h"
#include "basekit/process/VProcess.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"

using namespace bkit;

namespace {

// The parameters that hold a path, each with the sentence that adds it to a
// text that does not name it.
struct PathKey {
    const char* name;
    const char* sentenceKey;
    const char* sentence;
};
const PathKey kPathKeys[] = {
    {"path", "ErrorWithPath", "{error} Path: {path}."},
    {"srcPath", "ErrorWithSource", "{error} Source: {path}."},
    {"from", "ErrorWithSource", "{error} Source: {path}."},
    {"dstPath", "ErrorWithDestination", "{error} Destination: {path}."},
    {"to", "ErrorWithDestination", "{error} Destination: {path}."},
    // The folder a folder copy copied into.
    {"destination", "ErrorWithDestination", "{error} Destination: {path}."},
};

// A path of a record as the user reads it, with its parameter.
struct UserPath {
    const PathKey* key;
    VString text;
};

// The POSIX form of a path text in the internal form; false for any other
// text (already POSIX, "n/a", or no valid path).
bool PosixForm(const VString& text, VString& posix)
{
    if (text.IsEmpty() || text[0] == u'/' || text.FindUniChar(u':') == 0)
        return false;
    VFilePath path(text, FPS_SYSTEM);
    if (!path.IsValid())
        return false;
    path.GetPosixPath(posix);
    return !posix.IsEmpty();
}

// A copy of the record's parameters with its paths in POSIX form; paths
// receives those paths, each once ("n/a" is no path).
VRefPtr<VJSONObject> ParametersForUser(const VErrorBase& error, std::vector<UserPath>& paths)
{
    VJSONCloner cloner;
    VJSONValue clone;
    cloner.CloneObject(error.GetParameters(), clone);
    VRefPtr<VJSONObject> parameters = VRefPtr<VJSONObject>::Adopt(clone.IsObject() ? clone.RetainObject() : nullptr);
    if (!parameters)
        parameters = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
    for (const PathKey& key : kPathKeys) {
        VJSONValue value = parameters->GetProperty(VString(key.name));
        if (!value.IsString())
            continue;
        VString text, posix;
        value.GetString(text);
        if (PosixForm(text, posix))
            text = posix;
        parameters->SetPropertyAsString(VString(key.name), text);
        bool known = false;
        for (const UserPath& path : paths)
            known = known || path.text == text;
        if (!text.IsEmpty() && text != VString("n/a") && !known)
            paths.push_back({&key, text});
    }
    return parameters;
}

// The localized text of key (default given) with its {name} placeholders
// filled from names and values.
VString Sentence(const char* key, const char* defaultText,
                 std::initializer_list<std::pair<const char*, const VString*>> values)
{
    VString text = LocalizeString(VString(key), VString(defaultText));
    VRefPtr<VJSONObject> object = VRefPtr<VJSONObject>::Adopt(new VJSONObject());
    for (const auto& [name, value] : values)
        object->SetPropertyAsString(VString(name), *value);
    text.Format(object.Get(), false);
    return text;
}

// The record's own words, from the parameters given: its description, or for
// a code that has none a sentence with its component and number.
VString OwnWords(const VErrorBase& error, VJSONObject* parameters)
{
    VString text;
    if (dynamic_cast<const VErrorUserGenerated*>(&error) != nullptr ||
        dynamic_cast<const VErrorImported*>(&error) != nullptr) {
        // Their text is their creator's: no parameter goes into it.
        error.GetErrorDescription(text);
    } else {
        VRefPtr<VErrorBase> shown = VRefPtr<VErrorBase>::Adopt(new VErrorBase(error.GetError(), parameters));
        shown->GetErrorDescription(text);
    }
    VString numbers;
    error.GetErrorString(numbers);
    if (!text.IsNull() && !text.IsEmpty() && text != numbers) {
        // Native texts ("Permission denied") come without the full stop that
        // the sentences after them need.
        UniChar last = text[text.GetLength() - 1];
        if (last != u'.' && last != u'!' && last != u'?')
            text.AppendUniChar(u'.');
        return text;
    }
    char signature[5];
    OsTypeToChars(error.GetComponentSignature(), signature);
    VString component(signature);
    VString number;
    number.FromLong(error.GetErrorNumber());
    return Sentence("ErrorWithoutText", "An unexpected error occurred ({component} error {number}).",
                    {{"component", &component}, {"number", &number}});
}

// text followed by each of paths it does not name yet.
VString WithPaths(const VString& text, const std::vector<UserPath>& paths)
{
    VString out(text);
    for (const UserPath& path : paths) {
        if (out.FindRawString(path.text) > 0)
            continue;
        VString quoted("'");
        quoted.AppendString(path.text).AppendUniChar(u'\'');
        out = Sentence(path.key->sentenceKey, path.key->sentence, {{"error", &out}, {"path", &quoted}});
    }
    return out;
}

// True when below is a native record that raising put beneath above: a
// native code, with no parameter besides its code, its signature, the
// platform's own words for it ("message") when it gave some, and the error it
// carries beneath it.
bool IsReasonOf(const VErrorBase* below, const VErrorBase& above)
{
    if (below == nullptr || !VErrorBase::IsNativeError(below->GetError()) ||
        VErrorBase::IsNativeError(above.GetError()))
        return false;
    VRefPtr<VErrorBase> underlying = VRefPtr<VErrorBase>::Adopt(below->RetainUnderlyingError());
    const bool described = below->GetParameters()->GetProperty(VString("message")).IsString();
    return below->GetParameters()->GetPropertyCount() <= 2u + (underlying ? 1u : 0u) + (described ? 1u : 0u);
}

// The words of a native reason. The file manager's generic failure ("The file
// couldn't be saved.") does not say why; the error it carries beneath it does
// ("File too large."), and those are its words here, unless the platform
// described the failure itself (which Trash was wrong, and how).
VString ReasonWords(const VErrorBase& reason)
{
    std::vector<UserPath> none;
    const bool described = reason.GetParameters()->GetProperty(VString("message")).IsString();
    if (!described && reason.GetError() == MakeVError(kCOCO_SIGNATURE, kCocoaFileWriteUnknown)) {
        VRefPtr<VErrorBase> underlying = VRefPtr<VErrorBase>::Adopt(reason.RetainUnderlyingError());
        if (underlying)
            return OwnWords(*underlying, ParametersForUser(*underlying, none).Get());
    }
    return OwnWords(reason, ParametersForUser(reason, none).Get());
}

// The text of a reason told on its own: its words and the paths of the record
// it lies beneath.
VString ReasonText(const VErrorBase& reason, const VErrorBase& above)
{
    std::vector<UserPath> paths;
    VString text = ReasonWords(reason);
    ParametersForUser(above, paths);
    return WithPaths(text, paths);
}

// text followed by because as its reason (without its final full stop).
VString WithReasonWords(const VString& text, VString because)
{
    while (because.GetLength() > 0 && because[because.GetLength() - 1] == u'.')
        because.Truncate(because.GetLength() - 1);
    return Sentence("ErrorWithReason", "{error} Reason: {reason}.", {{"error", &text}, {"reason", &because}});
}

// text followed by the words of reason. With owner, the record the reason
// lies beneath when that is not the record text tells, the reason names the
// paths of owner that text does not: "permission denied" must say of what.
VString WithReason(const VString& text, const VErrorBase& reason, const VErrorBase* owner = nullptr)
{
    std::vector<UserPath> ownerPaths, unnamed;
    VString because = ReasonWords(reason);
    if (owner != nullptr) {
        ParametersForUser(*owner, ownerPaths);
        for (const UserPath& path : ownerPaths) {
            if (text.FindRawString(path.text) <= 0)
                unnamed.push_back(path);
        }
        because = WithPaths(because, unnamed);
    }
    return WithReasonWords(text, because);
}

// ErrorTextForUser, the reason lying beneath owner.
VString TextWithReason(const VErrorBase& error, const VErrorBase* reason, const VErrorBase* owner)
{
    std::vector<UserPath> paths;
    VString text = WithPaths(OwnWords(error, ParametersForUser(error, paths).Get()), paths);
    // A code that only translates its reason already says it.
    if (reason != nullptr && VErrorBase::EncodedNativeErrorToVError(reason->GetError(), 0) != error.GetError()) {
        text = WithReason(text, *reason, owner != &error ? owner : nullptr);
    } else if (reason == nullptr) {
        VString words;
        VJSONValue given = error.GetParameters() != nullptr
                               ? error.GetParameters()->GetProperty(VString(kReasonParameter))
                               : VJSONValue();
        if (given.IsString())
            given.GetString(words);
        if (!words.IsEmpty())
            text = WithReasonWords(text, words);
    }
    return text;
}

}  // namespace

VString ErrorTextForUser(const VErrorBase& error, const VErrorBase* reason)
{
    return TextWithReason(error, reason, &error);
}

std::vector<ToldError> TellErrors(const VErrorContext* context)
{
    std::vector<ToldError> told;
    if (context == nullptr)
        return told;
    const VErrorContext::ErrorList& errors = context->GetErrors();
    for (size_t i = 0; i < errors.size(); ++i) {
        VErrorBase* error = errors[i];
        VErrorBase* above = i + 1 < errors.size() ? errors[i + 1] : nullptr;
        VErrorBase* below = i > 0 ? errors[i - 1] : nullptr;
        if (above != nullptr && IsReasonOf(error, *above))
            told.push_back({error, ReasonText(*error, *above), true});
        else
            told.push_back({error, ErrorTextForUser(*error, IsReasonOf(below, *error) ? below : nullptr), false});
    }
    return told;
}

VString FailureText(const VErrorContext* context)
{
    if (context == nullptr || context->IsEmpty())
        return VString();
    const VErrorContext::ErrorList& errors = context->GetErrors();
    const VErrorBase& newest = *errors.back();
    const VErrorBase* reason = nullptr;
    const VErrorBase* owner = nullptr;
    for (size_t i = errors.size() - 1; i > 0 && reason == nullptr && !VErrorBase::IsNativeError(newest.GetError());
         --i) {
        if (VErrorBase::IsNativeError(errors[i - 1]->GetError())) {
            reason = errors[i - 1];
            owner = errors[i];
        }
    }
    return TextWithReason(newest, reason, owner);
}

VString LogNotWrittenText(const VString& posixPath, int errnum)
{
    VString text =
        Sentence("LogFileNotWritten", "The log file '{path}' could not be written.", {{"path", &posixPath}});
    VRefPtr<VErrorBase> reason = VRefPtr<VErrorBase>::Adopt(new VErrorBase(PosixErrorFromErrno(errnum)));
    return WithReason(text, *reason);
}

VString LogNotOpenedText(const VString& posixPath, const VString& reason)
{
    VString text =
        Sentence("LogFileNotOpened", "The log file '{path}' could not be opened.", {{"path", &posixPath}});
    return WithReasonWords(text, reason);
}

void KeepErrorTexts(VErrorContext* context)
{
    for (ToldError& told : TellErrors(context))
        told.error->SetDescription(told.text);
}
