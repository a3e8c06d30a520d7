// VJSONValue.cpp - the tagged JSON value and its packed string.
#include "basekit/json/VJSONValue.h"
#include "basekit/text/HexDigits.h"

#include <atomic>

#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/text/VString.h"
#include "basekit/values/VScalars.h"
#include "basekit/values/VTime.h"

namespace bkit {

// The counter that NextTag bumps and reads.
uint32_t __VInlineString_tag = 0;

// The constants are built by constant initialisation, so that statics of other
// files may read them whatever the order of dynamic initialisers.
uint32_t VJSONValue::sStamp = 5;
// The constants carry fixed stamps 1 to 5, and sStamp starts at 5. The first NextStamp therefore
// gives 6, and no made value shares a constant's stamp until the counter wraps.
constinit const VJSONValue VJSONValue::sUndefined(JSON_undefined, 1, 0);
constinit const VJSONValue VJSONValue::sNull(JSON_null, 2, 0);
constinit const VJSONValue VJSONValue::sTrue(JSON_true, 3, 0);
constinit const VJSONValue VJSONValue::sFalse(JSON_false, 4, 0);
constinit const VJSONValue VJSONValue::sLastType(static_cast<JSONType>(9), 5, 0);

// These strings need dynamic initialisation, so unlike the constants above they are not promised
// ready for other files' static initialisers.
const VString VJSONValue::sUndefinedString("undefined");
const VString VJSONValue::sNullString("null");
const VString VJSONValue::sTrueString("true");
const VString VJSONValue::sFalseString("false");
const VString VJSONValue::sObjectString("[object Object]");

namespace {

// The counters are plain numbers by design (their uniqueness is not promised
// across tasks), but they are bumped atomically so that values made on several
// threads at once are no data race.

uint32_t NextTag() { return std::atomic_ref<uint32_t>(__VInlineString_tag).fetch_add(1, std::memory_order_relaxed) + 1; }

// The share count of a counted string block sits after room for
// (capacity | 1) + 1 units, as in every VString heap block.
uint32_t& ShareCountOf(UniChar* block, uint32_t capacity)
{
    // Worked example: capacity 10 or 11 both give (11)+1 = 12, so the count sits 12 units past the
    // block start; capacity 12 gives 14.
    return *reinterpret_cast<uint32_t*>(block + ((capacity | 1) + 1));
}

}  // namespace

uint32_t VJSONValue::NextStamp()
{
    // fetch_add returns the old value, so adding 1 yields the new one. Starting from 5, the first
    // call gives 6.
    return std::atomic_ref<uint32_t>(sStamp).fetch_add(1, std::memory_order_relaxed) + 1;
}

// --- VInlineString ---

void VInlineString::Init()
{
    fLength = 0;
    fString = nullptr;
    fCapacity = 0;
    // Each initialised string gets a new tag from the shared counter.
    fTag = NextTag();
}

void VInlineString::InitWithString(const VString& text)
{
    VIndex length = 0;
    VIndex capacity = 0;
    // RetainBuffer takes a share of text's buffer instead of copying the units. Without a buffer,
    // length and capacity are stored as 0.
    fString = text.RetainBuffer(&length, &capacity);
    fLength = fString ? static_cast<uint32_t>(length) : 0;
    fCapacity = fString ? static_cast<uint32_t>(capacity) : 0;
    fTag = NextTag();
}

void VInlineString::InitCopy(const VInlineString& other)
{
    fString = other.fString;
    fLength = other.fLength;
    fCapacity = other.fCapacity;
    if (fString)
        std::atomic_ref<uint32_t>(ShareCountOf(fString, fCapacity)).fetch_add(1, std::memory_order_relaxed);
    // The copy gets its own tag, not other's.
    fTag = NextTag();
}

void VInlineString::Dispose()
{
    // One share is released and the fields are zeroed, so a second Dispose releases nothing. The
    // tag is left as it is.
    if (fString)
        VString::ReleaseSharedBuffer(fString, static_cast<VIndex>(fCapacity));
    fString = nullptr;
    fLength = 0;
    fCapacity = 0;
}

// --- construction ---

VJSONValue::VJSONValue(JSONType type) : fType(type), fStamp(NextStamp()), fNumber(0)
{
    // Each kind starts with its empty payload. An object or array is created here, and this value
    // holds the creator's reference without an extra Retain.
    switch (type) {
        case JSON_string:
            fString.Init();
            break;
        case JSON_date:
            fDate = 0;
            break;
        case JSON_object:
            fObject = new VJSONObject();
            break;
        case JSON_array:
            fArray = new VJSONArray();
            break;
        default:
            break;
    }
}

VJSONValue::VJSONValue(VJSONObject* object) : fType(object ? JSON_object : JSON_null), fStamp(NextStamp()), fNumber(0)
{
    // A null pointer gives a null value. Otherwise the value takes its own reference, and the
    // caller keeps theirs.
    if (object) {
        object->Retain();
        fObject = object;
    }
}

VJSONValue::VJSONValue(VJSONArray* array) : fType(array ? JSON_array : JSON_null), fStamp(NextStamp()), fNumber(0)
{
    if (array) {
        array->Retain();
        fArray = array;
    }
}

// A null VString gives JSON null. An empty but non-null one gives an empty string.
VJSONValue::VJSONValue(const VString& text) : fType(text.IsNull() ? JSON_null : JSON_string), fStamp(NextStamp()), fNumber(0)
{
    if (fType == JSON_string)
        fString.InitWithString(text);
}

VJSONValue::VJSONValue(const VInlineString& text) : fType(JSON_string), fStamp(NextStamp()), fNumber(0)
{
    fString.InitCopy(text);
}

VJSONValue::VJSONValue(double number) : fType(JSON_number), fStamp(NextStamp()), fNumber(number) {}

// The value starts as null so that SetTime's _Dispose has nothing to release.
VJSONValue::VJSONValue(const VTime& time) : fType(JSON_null), fStamp(NextStamp()), fNumber(0)
{
    SetTime(time);
}

VJSONValue::VJSONValue(const VJSONValue& other) : fType(other.fType), fStamp(NextStamp()), fNumber(0)
{
    // The copy gets a fresh stamp from the constructor; only the payload is shared.
    _CopyPayload(other);
}

VJSONValue& VJSONValue::operator=(const VJSONValue& other)
{
    if (this != &other) {
        // Share the new content before dropping the old, which may own it.
        VJSONValue copy(other);
        _Dispose();
        fType = copy.fType;
        _TakePayload(copy);
        // copy was given a fresh stamp, so copy assignment stamps the target anew instead of
        // taking other's stamp.
        fStamp = copy.fStamp;
    }
    return *this;
}

VJSONValue& VJSONValue::operator=(VJSONValue&& other) noexcept
{
    if (this != &other) {
        _Dispose();
        fType = other.fType;
        // Move assignment takes other's stamp as it is. other keeps its kind with an emptied
        // string or a null container.
        fStamp = other.fStamp;
        _TakePayload(other);
    }
    return *this;
}

void VJSONValue::_CopyPayload(const VJSONValue& other)
{
    // Numbers and dates are copied, a string shares its block, and a container is retained. Null,
    // undefined, true and false carry no payload.
    switch (other.fType) {
        case JSON_number:
            fNumber = other.fNumber;
            break;
        case JSON_date:
            fDate = other.fDate;
            break;
        case JSON_string:
            fString.InitCopy(other.fString);
            break;
        case JSON_object:
            fObject = other.fObject;
            if (fObject)
                fObject->Retain();
            break;
        case JSON_array:
            fArray = other.fArray;
            if (fArray)
                fArray->Retain();
            break;
        default:
            break;
    }
}

// Takes the payload of other, whose kind equals ours; other keeps its kind with
// an empty string or a null container.
void VJSONValue::_TakePayload(VJSONValue& other)
{
    switch (fType) {
        case JSON_number:
            fNumber = other.fNumber;
            break;
        case JSON_date:
            fDate = other.fDate;
            break;
        case JSON_string:
            // Both values keep the same tag. Zeroing other's buffer fields keeps its Dispose from
            // releasing the share that moved here.
            fString = other.fString;
            other.fString.fString = nullptr;
            other.fString.fLength = 0;
            other.fString.fCapacity = 0;
            break;
        case JSON_object:
            // The pointer moves without any change to the reference count.
            fObject = other.fObject;
            other.fObject = nullptr;
            break;
        case JSON_array:
            fArray = other.fArray;
            other.fArray = nullptr;
            break;
        default:
            break;
    }
}

void VJSONValue::_Dispose()
{
    switch (fType) {
        case JSON_string:
            fString.Dispose();
            break;
        case JSON_object:
            if (fObject) {
                VJSONObject* object = fObject;
                // The field is cleared before Release, which may free the object, so nothing
                // reached during the release finds a pointer to it.
                fObject = nullptr;
                object->Release();
            }
            break;
        case JSON_array:
            if (fArray) {
                VJSONArray* array = fArray;
                fArray = nullptr;
                array->Release();
            }
            break;
        default:
            break;
    }
}

// --- setters ---

void VJSONValue::SetNull()
{
    // Like the other setters, this releases the old payload but keeps the value's stamp.
    _Dispose();
    fType = JSON_null;
}

void VJSONValue::SetUndefined()
{
    _Dispose();
    fType = JSON_undefined;
}

void VJSONValue::SetBool(bool value)
{
    _Dispose();
    // A boolean lives entirely in the kind.
    fType = value ? JSON_true : JSON_false;
}

void VJSONValue::SetNumber(double number)
{
    _Dispose();
    fType = JSON_number;
    fNumber = number;
}

void VJSONValue::SetString(const VString& text)
{
    if (text.IsNull()) {
        SetNull();
        return;
    }
    VInlineString shared;
    // The new share is taken before the old string is released, so text that shares this value's
    // own buffer keeps it alive.
    shared.InitWithString(text);
    _Dispose();
    fType = JSON_string;
    fString = shared;
}

void VJSONValue::SetString(const VInlineString& text)
{
    VInlineString shared;
    shared.InitCopy(text);
    _Dispose();
    fType = JSON_string;
    fString = shared;
}

void VJSONValue::SetObject(VJSONObject* object)
{
    if (object == nullptr) {
        SetNull();
        return;
    }
    // Storing the object already held changes nothing.
    if (fType == JSON_object && fObject == object)
        return;
    // Retaining before _Dispose keeps alive an object reachable only through the old payload.
    object->Retain();
    _Dispose();
    fType = JSON_object;
    fObject = object;
}

void VJSONValue::SetArray(VJSONArray* array)
{
    if (array == nullptr) {
        SetNull();
        return;
    }
    if (fType == JSON_array && fArray == array)
        return;
    array->Retain();
    _Dispose();
    fType = JSON_array;
    fArray = array;
}

void VJSONValue::AdoptObject(VJSONObject* object)
{
    if (object == nullptr) {
        SetNull();
        return;
    }
    // Adopting takes over the caller's reference: there is no Retain, unlike SetObject.
    _Dispose();
    fType = JSON_object;
    fObject = object;
}

void VJSONValue::AdoptArray(VJSONArray* array)
{
    if (array == nullptr) {
        SetNull();
        return;
    }
    _Dispose();
    fType = JSON_array;
    fArray = array;
}

void VJSONValue::SetDate(int16_t year, int16_t month, int16_t day)
{
    _Dispose();
    fType = JSON_date;
    // The year goes in the upper 16 bits, the month in bits 8 to 15 and the day in the low 8.
    // Worked example: 1, 2, 3 gives 65536 + 512 + 3 = 66051.
    fDate = (static_cast<uint32_t>(static_cast<uint16_t>(year)) << 16) + (static_cast<uint32_t>(month) << 8) +
            static_cast<uint32_t>(day);
}

void VJSONValue::SetTime(const VTime& time)
{
    if (time.IsNull()) {
        SetNull();
        return;
    }
    int16_t year, month, day, hour, minute, second, millisecond;
    // Only the UTC date is kept; the hour and smaller parts are dropped.
    time.GetUTCTime(year, month, day, hour, minute, second, millisecond);
    SetDate(year, month, day);
}

void VJSONValue::Clear()
{
    // The stamp is kept. Null, undefined and false stay as they are.
    switch (fType) {
        case JSON_true:
            fType = JSON_false;
            break;
        case JSON_string:
            // The old share is released and an empty string with a new tag takes its place.
            fString.Dispose();
            fString.Init();
            break;
        case JSON_number:
            fNumber = 0;
            break;
        case JSON_date:
            fDate = 0;
            break;
        case JSON_object:
        case JSON_array:
            SetNull();
            break;
        default:
            break;
    }
}

// --- readers ---

VJSONObject* VJSONValue::RetainObject() const
{
    // The caller receives a reference it must release. Any other kind gives null.
    return (fType == JSON_object) ? RetainRefCountable(fObject) : nullptr;
}

VJSONArray* VJSONValue::RetainArray() const
{
    return (fType == JSON_array) ? RetainRefCountable(fArray) : nullptr;
}

VJSONValue VJSONValue::GetProperty(const VString& name) const
{
    // Only an object value forwards the read; every other kind gives undefined.
    if (fType == JSON_object && fObject)
        return fObject->GetProperty(name);
    return VJSONValue(sUndefined);
}

void VJSONValue::SetProperty(const VString& name, const VJSONValue& value) const
{
    // On any other kind the write is ignored, and SetProperty's result is not passed on.
    if (fType == JSON_object && fObject)
        fObject->SetProperty(name, value);
}

namespace {

// Reads hexadecimal digits after the "0x" prefix until the first other unit.
double ReadHexNumber(const UniChar* units, VIndex length)
{
    uint64_t result = 0;
    // Digits start after the two prefix units and stop at the first non-hex unit. Worked example:
    // "0x1F" gives 1 then 31, and "0x" alone gives 0.
    for (VIndex i = 2; i < length; ++i) {
        int digit = HexDigitValue(units[i]);
        if (digit < 0)
            break;
        result = (result << 4) | static_cast<unsigned>(digit);
    }
    // The conversion to double rounds integers above 2^53.
    return static_cast<double>(result);
}

}  // namespace

double VJSONValue::_GetNumberOfOtherKind() const
{
    switch (fType) {
        case JSON_number:
            return fNumber;
        case JSON_true:
            return 1.0;
        case JSON_string: {
            // A string without buffer or with no units reads as 0.
            if (fString.fString == nullptr || fString.fLength == 0)
                return 0.0;
            const UniChar* units = fString.fString;
            VIndex length = fString.GetLength();
            // A "0x" or "0X" prefix is read as hexadecimal; any other text goes through
            // VString::GetReal.
            if (length >= 2 && units[0] == u'0' && (units[1] == u'x' || units[1] == u'X'))
                return ReadHexNumber(units, length);
            VString text(fString);
            return text.GetReal();
        }
        default:
            // Null, undefined, false, dates and containers read as 0.
            return 0.0;
    }
}

bool VJSONValue::GetBool() const
{
    switch (fType) {
        case JSON_true:
        case JSON_object:
        case JSON_array:
            return true;
        case JSON_string:
            // Any non-empty string is true, "0" and "false" included.
            return fString.fString != nullptr && fString.fLength > 0;
        case JSON_number:
            // NaN compares unequal to 0, so a NaN number is true.
            return fNumber != 0.0;
        case JSON_date:
            return fDate != 0;
        default:
            return false;
    }
}

VError VJSONValue::GetString(VString& out, std::set<const VJSONArray*>* visited) const
{
    switch (fType) {
        case JSON_false:
            out.FromCString("false");
            return 0;
        case JSON_true:
            out.FromCString("true");
            return 0;
        case JSON_string:
            // A string without buffer clears out, as null does.
            if (fString.fString == nullptr)
                out.Clear();
            else
                out.FromString(fString);
            return 0;
        case JSON_number:
            VReal::RealToJSONString(fNumber, out);
            return 0;
        case JSON_object:
            out.FromCString("[object Object]");
            return 0;
        case JSON_array:
            if (fArray == nullptr) {
                out.Clear();
                return 0;
            }
            // visited is passed down to the array's own conversion.
            return fArray->GetString(out, visited);
        case JSON_date: {
            VTime time;
            // The packed date goes through VTime, which writes a date-only text.
            GetTime(time);
            return time.GetJSONString(out, kTimeJSON_DateOnlyAtMidnight);
        }
        default:  // null, undefined
            out.Clear();
            return 0;
    }
}

bool VJSONValue::GetDate(int16_t* year, int16_t* month, int16_t* day) const
{
    bool isDate = (fType == JSON_date);
    // Any other kind reads as 0 in every field and returns false. Each output pointer may be null.
    uint32_t packed = isDate ? fDate : 0;
    if (year)
        *year = static_cast<int16_t>(packed >> 16);
    if (month)
        *month = static_cast<int16_t>((packed >> 8) & 0xFF);
    if (day)
        *day = static_cast<int16_t>(packed & 0xFF);
    return isDate;
}

}  // namespace bkit
