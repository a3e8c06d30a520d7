// VJSONWriter.cpp - the JSON text writer.
#include "basekit/json/VJSONWriter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "basekit/files/IFile.h"
#include "basekit/json/VJSONArray.h"
#include "basekit/json/VJSONClass.h"
#include "basekit/json/IJSONObject.h"
#include "basekit/json/VJSONErrors.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONPropertyIterator.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VTaskMgr.h"
#include "basekit/text/UTF8Encoding.h"
#include "basekit/text/VTextConverterForms.h"
#include "basekit/values/VScalars.h"
#include "basekit/values/VTime.h"

namespace bkit {

namespace {

// The short form stops a container once this many characters were counted.
constexpr uint32_t kShortFormLimit = 512;

constexpr int64_t kFirstRoom = 256;
// The most units a string holds, its terminator and count included.
constexpr int64_t kMaxUnits = 0x7FFFFFF0;
// The most units of text a writer makes: kMaxUnits, unless a test lowered it.
std::atomic<int64_t> sTextLimit{kMaxUnits};
// Room for any number or literal.
constexpr int64_t kScalarRoom = VReal::kRealTextRoom;

// Starts loading the container a value holds (a pointer in the value), so
// that it is in cache by the time the walk reaches it.
inline void PrefetchContainer(const VJSONValue& value)
{
    const void* container = value.GetObject();
    if (container == nullptr)
        container = value.GetArray();
    if (container != nullptr) {
        // A container's fields span a few cache lines.
        __builtin_prefetch(container);
        __builtin_prefetch(static_cast<const char*>(container) + 64);
        __builtin_prefetch(static_cast<const char*>(container) + 128);
    }
}

}  // namespace

VJSONWriter::VJSONWriter(VDBLanguageContext* languageContext, uint32_t flags)
    : fLanguageContext(languageContext), fFlags(flags), fIndentUnit(u"\t")
{
    if (fFlags & kFlag_Indented)
        fIndent.AppendUniChar(u'\n');
}

VJSONWriter::VJSONWriter(uint32_t flags) : VJSONWriter(nullptr, flags) {}

VJSONWriter::~VJSONWriter() = default;

void VJSONWriter::SetTextLimitForTesting(int64_t units)
{
    sTextLimit.store(units > 0 ? std::min(units, kMaxUnits) : kMaxUnits, std::memory_order_relaxed);
}

// --- levels and indents ---

void VJSONWriter::IncrementLevel()
{
    ++fLevel;
    if (fFlags & kFlag_Indented)
        fIndent.AppendString(fIndentUnit);
}

void VJSONWriter::DecrementLevel()
{
    if (fLevel > 0)
        --fLevel;
    if (fFlags & kFlag_Indented)
        fIndent.Truncate(std::max<VIndex>(1, fIndent.GetLength() - fIndentUnit.GetLength()));
}

void VJSONWriter::InsertIndentString(VString& text) const
{
    if (fFlags & kFlag_Indented)
        text.Insert(fIndent, 1);
}

void VJSONWriter::AppendIndentString(VString& text) const
{
    if (fFlags & kFlag_Indented)
        text.AppendString(fIndent);
}

// --- output buffer ---

bool VJSONWriter::_Grow(int64_t extra, int64_t units)
{
    const int64_t limit = sTextLimit.load(std::memory_order_relaxed);
    if (fOut.bytes != nullptr)
        return _GrowBytes(extra, units, limit);
    const int64_t needed = fOut.length + extra;
    if (needed > limit) {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    int64_t room = std::max<int64_t>({needed, 2 * fOut.capacity, kFirstRoom});
    if (room > limit)
        room = needed;
    // The string keeps only what its length says: tell it first.
    fOut.text.Validate(static_cast<VIndex>(fOut.length));
    if (!fOut.text._ReallocBuffer(static_cast<VIndex>(room), true))
        return false;
    fOut.units = fOut.text.GetCPointerForWrite();
    // The string may give more room than asked: the limit still holds.
    fOut.capacity = std::min<int64_t>(fOut.text.GetCapacity(), limit);
    return true;
}

bool VJSONWriter::_GrowBytes(int64_t extra, int64_t units, int64_t limit)
{
    // The limit counts the units the UTF-16 text would have. A unit takes at
    // least a byte, so they are counted only when the bytes, less the surplus
    // of those counted before, come near it.
    if (fOut.length - fOut.surplus + units > limit) {
        const size_t fresh = static_cast<size_t>(fOut.length - fOut.counted);
        const size_t freshUnits = UTF16UnitsOfUTF8(fOut.chars + fOut.counted, fresh);
        fOut.surplus += static_cast<int64_t>(fresh - freshUnits);
        fOut.counted = fOut.length;
        if (fOut.length - fOut.surplus + units > limit) {
            _ThrowError(VE_STRING_ALLOC_FAILED);
            return false;
        }
    }
    const int64_t size = static_cast<int64_t>(fOut.bytes->size());
    const int64_t needed = fOut.length + extra;
    if (needed > size) {
        int64_t room = std::max<int64_t>({needed, 2 * size, kFirstRoom});
        // Three bytes a unit at most.
        if (room > 3 * limit)
            room = needed;
        try {
            // The string's length is the room; it is cut to the text's once
            // the text is complete.
            fOut.bytes->resize(static_cast<size_t>(room));
        } catch (const std::exception&) {
            _ThrowError(VE_STRING_ALLOC_FAILED);
            return false;
        }
        fOut.chars = fOut.bytes->data();
    }
    // Bytes up to here cannot pass the limit, whatever they hold: writes
    // that fit need no count.
    fOut.capacity = std::min<int64_t>(static_cast<int64_t>(fOut.bytes->size()), limit + fOut.surplus);
    return true;
}

inline void VJSONWriter::_PutEscaped(const UniChar* units, VIndex n, VIndex readable)
{
    if (fOut.bytes != nullptr)
        fOut.length += static_cast<int64_t>(WriteJSONEscapedUTF8(units, n, fOut.chars + fOut.length, fFlags, readable));
    else
        fOut.length += WriteJSONEscaped(units, n, fOut.units + fOut.length, fFlags);
}

bool VJSONWriter::_AppendASCII(const char* text, VIndex length)
{
    if (!_Reserve(length))
        return false;
    _PutASCII(text, length);
    return true;
}

void VJSONWriter::_PutNumberUnits(double number)
{
    char digits[VReal::kRealTextRoom] = {};
    const VIndex length = static_cast<VIndex>(VReal::RealToJSONChars(number, digits));
    UniChar* at = fOut.units + fOut.length;
#if defined(__SSE2__)
    // Numbers fill documents such as coordinate lists: widen the whole
    // buffer in four stores and let the length say what counts.
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < sizeof(digits); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#else
    for (VIndex i = 0; i < length; ++i)
        at[i] = static_cast<UniChar>(digits[i]);
#endif
    fOut.length += length;
}

bool VJSONWriter::_AppendUnits(const UniChar* units, VIndex n)
{
    if (fOut.bytes != nullptr) {
        // Text made as UTF-16 (an implementation's, a date's) is converted
        // piece by piece: each piece is bounded by 7-bit text, so no
        // surrogate pair spans two of them.
        if (!_Reserve(3 * static_cast<int64_t>(n), n))
            return false;
        char* end = PutUTF16TextAsUTF8(units, static_cast<size_t>(n), fOut.chars + fOut.length);
        fOut.length = end - fOut.chars;
        return true;
    }
    if (!_Reserve(n))
        return false;
    std::copy_n(units, n, fOut.units + fOut.length);
    fOut.length += n;
    return true;
}

bool VJSONWriter::_AppendIndent()
{
    // The indent is a line feed and a tab per level (fIndent's text).
    if (!_Reserve(static_cast<int64_t>(fLevel) + 1))
        return false;
    _Append('\n');
    if (fOut.bytes != nullptr)
        std::memset(fOut.chars + fOut.length, '\t', fLevel);
    else
        std::fill_n(fOut.units + fOut.length, fLevel, u'\t');
    fOut.length += fLevel;
    return true;
}

void VJSONWriter::_Finish(VString& out)
{
    fOut.text.Validate(static_cast<VIndex>(fOut.length));
    out = std::move(fOut.text);
}

void VJSONWriter::_Finish(std::string& out)
{
    int64_t length = fOut.length;
    // A high surrogate that ends the whole text is left out, as the UTF-16
    // to UTF-8 converter leaves it (its low half never comes). Its three
    // bytes, ED A0..AF xx, end no other character.
    if (length >= 3 && static_cast<uint8_t>(fOut.chars[length - 3]) == 0xED &&
        (static_cast<uint8_t>(fOut.chars[length - 2]) & 0xF0) == 0xA0)
        length -= 3;
    out.resize(static_cast<size_t>(length));
}

void VJSONWriter::_Count(int64_t partStart, bool* stopped)
{
    if (fCount > kShortFormLimit) {
        *stopped = true;
        return;
    }
    if (fOut.bytes == nullptr) {
        fCount += static_cast<uint32_t>(fOut.length - partStart);
        return;
    }
    // Characters as UTF-16 units.
    fCount += static_cast<uint32_t>(
        UTF16UnitsOfUTF8(fOut.chars + partStart, static_cast<size_t>(fOut.length - partStart)));
}

// --- entry points ---

template <class Container>
VError VJSONWriter::_Stringify(const Container* container, VString* text, std::string* utf8)
{
    // A nested call (an implemented object writing its parts) gets its own
    // buffer; the enclosing text is put back afterwards.
    Output enclosing = std::move(fOut);
    fOut = Output();
    const uintptr_t enclosingFloor = fStackFloor;
    if (utf8 != nullptr) {
        utf8->clear();
        fOut.bytes = utf8;
    }
    VError err = 0;
    if constexpr (std::is_same_v<Container, VJSONValue>)
        err = _WriteValue(*container);
    else if constexpr (std::is_same_v<Container, VJSONObject>)
        err = _WriteObject(container);
    else
        err = _WriteArray(container);
    if (utf8 != nullptr) {
        if (err == 0)
            _Finish(*utf8);
        else
            utf8->clear();
    } else {
        if (err == 0)
            _Finish(*text);
        else
            text->Clear();
    }
    fOut = std::move(enclosing);
    fStackFloor = enclosingFloor;
    return err;
}

VError VJSONWriter::StringifyValue(const VJSONValue& value, VString& out) { return _Stringify(&value, &out, nullptr); }

VError VJSONWriter::StringifyValue(const VJSONValue& value, std::string& utf8)
{
    return _Stringify(&value, nullptr, &utf8);
}

VError VJSONWriter::StringifyObject(const VJSONObject* object, VString& out)
{
    return _Stringify(object, &out, nullptr);
}

VError VJSONWriter::StringifyArray(const VJSONArray* array, VString& out) { return _Stringify(array, &out, nullptr); }

VError VJSONWriter::StringifyValueToFile(IFile* file, const VJSONValue& value, uint32_t flags)
{
    if (file == nullptr)
        return 0;
    VJSONWriter writer(flags);
    std::string text;
    VError err = writer.StringifyValue(value, text);
    if (err != 0)
        return err;
    // As a text's content is set: the last error raised wins over the code.
    StErrorContextInstaller context(true, false);
    err = file->SetContent(text.data(), static_cast<unsigned long>(text.size()));
    const VError last = context.GetLastError();
    return last != 0 ? last : err;
}

// --- values ---

VError VJSONWriter::_WriteString(const UniChar* units, VIndex length, VIndex readable)
{
    int64_t room = JSONEscapedRoom(length);
    if (room > kMaxUnits)
        return _ThrowError(VE_STRING_ALLOC_FAILED);
    if (!_Reserve(room))
        return VE_STRING_ALLOC_FAILED;
    _PutEscaped(units, length, readable);
    return 0;
}

VError VJSONWriter::_WriteDate(const VJSONValue& value)
{
    int16_t year = 0, month = 0, day = 0;
    value.GetDate(&year, &month, &day);
    VTime time;
    if (fFlags & kFlag_LocalDates)
        time.FromLocalTime(year, month, day, 0, 0, 0, 0);
    else
        time.FromUTCTime(year, month, day, 0, 0, 0, 0);
    VString text;
    time.GetJSONString(text, fFlags);
    // The time writer has escaped and quoted it already.
    return _AppendUnits(text.GetCPointer(), text.GetLength()) ? 0 : VE_STRING_ALLOC_FAILED;
}

inline void VJSONWriter::_PutASCII(const char* text, VIndex length)
{
    if (fOut.bytes != nullptr) {
        std::memcpy(fOut.chars + fOut.length, text, static_cast<size_t>(length));
    } else {
        for (VIndex i = 0; i < length; ++i)
            fOut.units[fOut.length + i] = static_cast<UniChar>(text[i]);
    }
    fOut.length += length;
}

__attribute__((always_inline)) inline bool VJSONWriter::_PutScalar(const VJSONValue& value)
{
    switch (value.GetType()) {
        case JSON_number:
            if (fOut.bytes != nullptr)
                fOut.length += static_cast<int64_t>(VReal::RealToJSONChars(value.GetNumber(), fOut.chars + fOut.length));
            else
                _PutNumberUnits(value.GetNumber());
            return true;
        case JSON_null:
        case JSON_undefined:
            _PutASCII("null", 4);
            return true;
        case JSON_false:
            _PutASCII("false", 5);
            return true;
        case JSON_true:
            _PutASCII("true", 4);
            return true;
        default:
            return false;
    }
}

VError VJSONWriter::_WriteValue(const VJSONValue& value)
{
    switch (value.GetType()) {
        case JSON_number:
        case JSON_null:
        case JSON_undefined:
        case JSON_false:
        case JSON_true:
            if (!_Reserve(kScalarRoom))
                return VE_STRING_ALLOC_FAILED;
            _PutScalar(value);
            return 0;
        case JSON_string: {
            const VInlineString& text = value.GetInlineString();
            return _WriteString(text.GetCPointer(), text.GetLength(), static_cast<VIndex>(text.GetCapacity()));
        }
        case JSON_object:
            return _WriteObject(value.GetObject());
        case JSON_array:
            return _WriteArray(value.GetArray());
        case JSON_date:
            return _WriteDate(value);
        default:
            return 0;
    }
}

inline VError VJSONWriter::_CheckStack()
{
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > fStackFloor && fStackFloor != 0)
        return 0;
    return _AskStack(here);
}

VError VJSONWriter::_AskStack(uintptr_t here)
{
    const size_t free = VTaskMgr::Get()->GetCurrentFreeStackSize();
    if (fStackFloor == 0) {
        // Free stack shrinks as addresses fall: the task manager is asked
        // at the first container of a call, and again only by a container
        // written near the limit. The margin covers the frames between this
        // one and the manager's own.
        constexpr uintptr_t kMargin = 16384;
        fStackFloor = here - std::min<uintptr_t>(here, free) + kMinFreeStack + kMargin;
    }
    if (free < kMinFreeStack)
        return _ThrowError(VE_STACK_TOO_SMALL);
    return 0;
}

inline bool VJSONWriter::_OnPath(const void* container) const
{
    return std::find(fPath.begin(), fPath.end(), container) != fPath.end();
}

inline void VJSONWriter::_Enter()
{
    if (fFlags & kFlag_Indented)
        IncrementLevel();
    else
        ++fLevel;
}

inline void VJSONWriter::_Leave()
{
    if (fFlags & kFlag_Indented)
        DecrementLevel();
    else if (fLevel > 0)
        --fLevel;
}

inline void VJSONWriter::_Close(char bracket, bool stopped)
{
    if (!stopped && !(fFlags & kFlag_Indented)) {
        if (_Reserve(1))
            _Append(bracket);
        return;
    }
    _CloseIndented(bracket, stopped);
}

void VJSONWriter::_CloseIndented(char bracket, bool stopped)
{
    if (fFlags & kFlag_Indented)
        _AppendIndent();
    if (!stopped) {
        if (_Reserve(1))
            _Append(bracket);
    } else if (!fEllipsisWritten) {
        _AppendASCII("...", 3);
        fEllipsisWritten = true;
    }
}

VError VJSONWriter::_WriteArray(const VJSONArray* array)
{
    if (array == nullptr)
        return _AppendASCII("undefined", 9) ? 0 : VE_STRING_ALLOC_FAILED;
    // A plain array of this task is read in place; a shared one gives copies
    // taken under its lock.
    const bool inPlace = !array->IsSharedGraph();
    size_t count = inPlace ? array->GetValueCount() : array->GetCount();
    if (count == 0) {
        if (!_Reserve(2))
            return VE_STRING_ALLOC_FAILED;
        _PutASCII("[]", 2);
        return 0;
    }
    if (_OnPath(array))
        return _ThrowError(VE_JSON_CYCLE);
    VError err = _CheckStack();
    if (err != 0)
        return err;
    fPath.push_back(array);
    _Enter();
    const bool indented = (fFlags & kFlag_Indented) != 0;
    const bool shortForm = (fFlags & kFlag_ShortForm) != 0;
    bool stopped = false;
    if (_Reserve(1))
        _Append('[');
    else
        err = VE_STRING_ALLOC_FAILED;
    for (size_t i = 0; i < count && err == 0; ++i) {
        if (i > 0) {
            if (!_Reserve(1)) {
                err = VE_STRING_ALLOC_FAILED;
                break;
            }
            _Append(',');
        }
        const int64_t partStart = fOut.length;
        if (indented && !_AppendIndent()) {
            err = VE_STRING_ALLOC_FAILED;
            break;
        }
        if (inPlace) {
            if (i + 1 < array->GetValueCount())
                PrefetchContainer(array->GetValueAt(i + 1));
            err = _WriteValue(i < array->GetValueCount() ? array->GetValueAt(i) : VJSONValue::sUndefined);
        }
        else
            err = _WriteValue(array->GetAt(i));
        if (err == 0 && shortForm)
            _Count(partStart, &stopped);
        if (stopped)
            break;
    }
    _Leave();
    fPath.pop_back();
    if (err == 0)
        _Close(']', stopped);
    return err;
}

VError VJSONWriter::_WriteObject(const VJSONObject* object)
{
    if (object == nullptr)
        return _AppendASCII("undefined", 9) ? 0 : VE_STRING_ALLOC_FAILED;
    if (_OnPath(object)) {
        if (fFlags & kFlag_CircularText)
            return _AppendASCII("\"[circular]\"", 12) ? 0 : VE_STRING_ALLOC_FAILED;
        return _ThrowError(VE_JSON_CYCLE);
    }
    if ((fFlags & kFlag_RefuseRepeated) && !fWritten.insert(object).second)
        return _ThrowError(VE_JSON_OBJECT_WRITTEN_TWICE);
    VError err = _CheckStack();
    if (err != 0)
        return err;
    fPath.push_back(object);
    err = _WriteObjectOnPath(object);
    fPath.pop_back();
    return err;
}

VError VJSONWriter::_WriteObjectOnPath(const VJSONObject* object)
{
    if ((fFlags & kFlag_OnlyGenericObjects) && !object->IsGenericObject())
        return _ThrowError(VE_JSON_NOT_GENERIC_OBJECT);
    IJSONObject* implementation = object->GetImplementation();
    if (implementation != nullptr) {
        if ((fFlags & kFlag_RefuseBinaryObjects) && implementation->IJSON_GetBinarySignature(object) != 0)
            return _ThrowError(VE_JSON_BINARY_OBJECT_REFUSED);
        VString text;
        VError err = 0;
        EJSONStatus status = implementation->IJSON_Stringify(object, this, text, &err);
        if (status != eJSON_notHandled || err != 0) {
            if (err == 0 && !_AppendUnits(text.GetCPointer(), text.GetLength()))
                err = VE_STRING_ALLOC_FAILED;
            return err;
        }
    }
    // A plain object of this task is read in place; the iterator takes a
    // snapshot (or reads a shared tree under its lock) and lists the names an
    // implementation or the class's getters add.
    const VJSONClass* cls = object->GetClass();
    const bool inPlace = implementation == nullptr && !object->IsShared() && (cls == nullptr || !cls->HasGetters());
    // In place nothing but the stored properties can be listed: their count
    // says what IsEmpty would, without its lock.
    if (inPlace ? object->GetPropertyCount() == 0 : object->IsEmpty())
        return _AppendASCII("{}", 2) ? 0 : VE_STRING_ALLOC_FAILED;

    _Enter();
    VError err = 0;
    if (_Reserve(1))
        _Append('{');
    else
        err = VE_STRING_ALLOC_FAILED;
    bool stopped = false;
    if (inPlace) {
        const size_t count = object->GetPropertyCount();
        for (size_t i = 0; i < count && err == 0 && !stopped; ++i) {
            if (i + 1 < count)
                PrefetchContainer(object->GetValueAt(i + 1));
            err = _WriteMember(i == 0, object->GetNameAt(i), object->GetValueAt(i), &stopped);
        }
    } else {
        bool first = true;
        for (VJSONPropertyConstOrderedIterator i(object, 0); i.IsValid() && err == 0 && !stopped; ++i) {
            err = _WriteMember(first, i.GetName(), i.GetValue(fLanguageContext), &stopped);
            first = false;
        }
    }
    _Leave();
    if (err == 0)
        _Close('}', stopped);
    return err;
}

VError VJSONWriter::_WriteMember(bool first, const VString& name, const VJSONValue& value, bool* stopped)
{
    const bool indented = (fFlags & kFlag_Indented) != 0;
    int64_t partStart = 0;
    VError err = 0;
    if (!indented) {
        // Compact text, the common case: the comma, the name and the colon
        // take one check of the room.
        const int64_t room = JSONEscapedRoom(name.GetLength());
        if (room > kMaxUnits) {
            if (!first && !_AppendASCII(",", 1))
                return VE_STRING_ALLOC_FAILED;
            return _ThrowError(VE_STRING_ALLOC_FAILED);
        }
        if (!_Reserve(room + 2 + kScalarRoom))
            return VE_STRING_ALLOC_FAILED;
        if (!first)
            _Append(',');
        partStart = fOut.length;
        _PutEscaped(name.GetCPointer(), name.GetLength(), name.GetCapacity());
        _Append(':');
        // A number or literal goes into the room already had.
        if (_PutScalar(value)) {
            if (fFlags & kFlag_ShortForm)
                _Count(partStart, stopped);
            return 0;
        }
    } else {
        if (!first && !_AppendASCII(",", 1))
            return VE_STRING_ALLOC_FAILED;
        partStart = fOut.length;
        if (!_AppendIndent())
            return VE_STRING_ALLOC_FAILED;
        err = _WriteString(name.GetCPointer(), name.GetLength(), name.GetCapacity());
        if (err == 0 && !_AppendASCII(": ", 2))
            err = VE_STRING_ALLOC_FAILED;
    }
    if (err == 0)
        err = _WriteValue(value);
    if (err == 0 && (fFlags & kFlag_ShortForm))
        _Count(partStart, stopped);
    return err;
}

}  // namespace bkit
