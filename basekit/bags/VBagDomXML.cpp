// VBagDomXML.cpp - bags into and out of DOM trees, and typed values guessed from XML text.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "basekit/bags/VXMLBagHandler.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/VIntlMgr.h"
#include "basekit/values/VScalars.h"
#include "basekit/xml/XMLDomHandles.h"
#include "basekit/xml/XMLDomNamePool.h"

namespace bkit {

// --- DOM ---

VError ReadBagFromDomXML(XMLDOMNode node, VValueBag& bag)
{
    XMLDOMElement element = IXMLDomWrapper::GetNodeElement(node);
    if (element == nullptr)
        return VE_XML_ERROR;
    VString name;
    IXMLDomWrapper::GetNodeElementName(element, name);
    // Errors raised while the handler is driven by the parse are gathered by this error context,
    // and the last one is what the call returns.
    StErrorContextInstaller errors;
    VRefPtr<VXMLBagHandler_UniqueElement> handler =
        VRefPtr<VXMLBagHandler_UniqueElement>::Adopt(new VXMLBagHandler_UniqueElement(&bag, name));
    IXMLDomWrapper::Parse(node, handler.Get());
    return errors.GetLastError();
}

VError WriteBagToDomXML(const VValueBag& bag, XMLDOMNode node, std::vector<XMLDOMNode>* created)
{
    XMLDOMElement element = IXMLDomWrapper::GetNodeElement(node);
    if (element == nullptr)
        return VE_INVALID_PARAMETER;
    return WriteBagToDomXMLElement(bag, element, created) ? VE_OK : VE_UNKNOWN_ERROR;
}

namespace {

// The bag's attributes on the element, in slot order, their names kept in
// names.
void WriteAttributesToDom(const VValueBag& bag, XMLDOMElement element, xmldom::TreeNames& names)
{
    VString name;
    VString text;
    // Attributes are 1-based; a null value is skipped, and string values are written as their text
    // unchanged.
    for (VIndex i = 1; i <= bag.GetAttributesCount(); ++i) {
        const VValueSingle* value = bag.GetNthAttribute(i, &name);
        if (value == nullptr)
            continue;
        if (value->GetValueKind() == VK_STRING) {
            value->GetString(text);
        } else {
            // The DOM escapes on output: hand it the plain text.
            value->GetXMLString(text, 1);
            text.TranscodeFromXML();
        }
        xmldom::SetAttribute(element, name, text, false, nullptr, &names);
    }
}

// A bag being written: its element and the next child bag to write.
struct DomWriteFrame {
    // The bag whose children this frame writes; fNameIndex is its 1-based element name being
    // walked, fItemIndex the last item written under that name, 0 before the first.
    const VValueBag* fBag;
    XMLDOMElement fElement;
    VIndex fNameIndex;
    VIndex fItemIndex;
};

}  // namespace

bool WriteBagToDomXMLElement(const VValueBag& bag, XMLDOMElement element, std::vector<XMLDOMNode>* created)
{
    XMLDOMDocument document = IXMLDomWrapper::GetNodeDocument(IXMLDomWrapper::GetNodeFromNodeElement(element));
    if (document == nullptr)
        return false;
    // The tree keeps the names this write gives it in a table of the
    // write's own, as a tree read from a document does: the library's own
    // table of names would make many distinct names cost the square of
    // their number.
    xmldom::TreeNames names;
    // Bags can nest deeper than a stack holds: the open bags are kept here,
    // not in calls.
    std::vector<DomWriteFrame> frames;
    // The root bag's attributes go on the given element itself; its child bags are then written
    // depth first, by element name and then by item, each child's subtree finished before its next
    // sibling starts.
    WriteAttributesToDom(bag, element, names);
    frames.push_back(DomWriteFrame{&bag, element, 1, 0});
    VString name;
    while (!frames.empty()) {
        // top is fetched anew each turn because the push_back at the end of a turn can move the
        // frames.
        DomWriteFrame& top = frames.back();
        if (top.fNameIndex > top.fBag->GetElementNamesCount()) {
            frames.pop_back();
            continue;
        }
        const VBagArray* list = top.fBag->GetNthElementName(top.fNameIndex, &name);
        // Pre-incrementing fItemIndex from 0 visits items 1 to count; once a name has no list or
        // is exhausted, the frame moves on to its next name.
        if (list == nullptr || ++top.fItemIndex > list->GetCount()) {
            ++top.fNameIndex;
            top.fItemIndex = 0;
            continue;
        }
        XMLDOMElement child = xmldom::CreateElement(document, top.fElement, name.GetCPointer(), &names);
        // A child that cannot be made is a failure, not a silent gap.
        if (child == nullptr)
            return false;
        // created receives each new element's node in creation order, parents before their
        // children.
        if (created != nullptr)
            created->push_back(IXMLDomWrapper::GetNodeFromNodeElement(child));
        XMLDOMElement parent = top.fElement;
        // A false result from xmldom::Guard ends the write with failure; elements already appended
        // stay in the tree and in created.
        const bool appended = xmldom::Guard(false, [&] {
            xmldom::Element(parent)->appendChild(xmldom::Element(child));
            return true;
        });
        if (!appended)
            return false;
        const VValueBag* childBag = list->GetNth(top.fItemIndex);
        WriteAttributesToDom(*childBag, child, names);
        // The child's frame starts at its first name, so its whole subtree is written before this
        // parent resumes.
        frames.push_back(DomWriteFrame{childBag, child, 1, 0});
    }
    return true;
}

// --- typed values from XML text ---

namespace {

constexpr UniChar kMinusSign = 0x2212;

bool IsDigit(UniChar u) { return u >= '0' && u <= '9'; }
bool IsHexDigit(UniChar u) { return IsDigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'); }

bool Equals(const UniChar* p, VIndex n, const char* word)
{
    // True only when the n characters match word exactly, case included, and word ends there: INF
    // matches neither IN nor INFO.
    VIndex i = 0;
    for (; i < n && word[i] != 0; ++i) {
        if (p[i] != static_cast<UniChar>(word[i]))
            return false;
    }
    return i == n && word[i] == 0;
}

// A number covering the whole text (sign already taken off), or null.
VValueSingle* ParseNumber(const UniChar* p, VIndex n, bool negative)
{
    // Accepted shape: digits, then optionally a dot with at least one digit, then optionally e or
    // E with an optional sign and at least one digit; 12.5e-3 is real, 12. and 1e are refused, and
    // any character left over refuses the whole text.
    VIndex i = 0;
    std::string ascii;
    while (i < n && IsDigit(p[i]))
        ascii += static_cast<char>(p[i++]);
    const std::string digits = ascii;
    if (digits.empty())
        return nullptr;
    bool isReal = false;
    if (i < n && p[i] == '.') {
        isReal = true;
        ascii += '.';
        ++i;
        const VIndex start = i;
        while (i < n && IsDigit(p[i]))
            ascii += static_cast<char>(p[i++]);
        if (i == start)
            return nullptr;
    }
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        isReal = true;
        ascii += 'e';
        ++i;
        // The Unicode minus sign is written as an ASCII minus so from_chars can read the exponent.
        if (i < n && (p[i] == '-' || p[i] == kMinusSign || p[i] == '+'))
            ascii += (p[i++] == '+') ? '+' : '-';
        const VIndex start = i;
        while (i < n && IsDigit(p[i]))
            ascii += static_cast<char>(p[i++]);
        if (i == start)
            return nullptr;
    }
    if (i != n)
        return nullptr;
    if (isReal) {
        // Real text longer than 199 characters is cut to 199 before conversion; a value outside
        // the double range, such as 1e999, makes from_chars fail and the text is refused.
        if (ascii.size() > 199)
            ascii.resize(199);
        double value = 0;
        auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
        (void)end;
        if (ec != std::errc())
            return nullptr;
        return new VReal(negative ? -value : value);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (ec != std::errc())
        return nullptr;
    // Below 2^31 the magnitude fits a VLong with either sign: -12 gives VLong(-12), and 007 gives
    // 7.
    if (value < (1ull << 31))
        return new VLong(negative ? -static_cast<int32_t>(value) : static_cast<int32_t>(value));
    // Larger magnitudes must be written without leading zeros and fit int64, or the text is
    // refused; 2147483648 becomes a VLong8, and so does -2147483648, since a magnitude of 2^31 is
    // not below 2^31.
    if (std::to_string(value) != digits || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return nullptr;
    return new VLong8(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

// 32 hexadecimal digits, optionally in braces, dashes allowed between digits.
VValueSingle* ParseUUID(const UniChar* p, VIndex n)
{
    // Fewer than 32 characters cannot hold 32 digits; with a leading brace the last character must
    // close it, and only the text inside is read.
    if (n < 32)
        return nullptr;
    VIndex begin = 0;
    VIndex end = n;
    if (p[0] == '{') {
        if (p[n - 1] != '}')
            return nullptr;
        begin = 1;
        end = n - 1;
    }
    std::string hex;
    // A dash, or the Unicode minus sign, is allowed only after the first digit; any other
    // character refuses the text.
    for (VIndex i = begin; i < end; ++i) {
        if (IsHexDigit(p[i]))
            hex += static_cast<char>(p[i]);
        else if (!((p[i] == '-' || p[i] == kMinusSign) && !hex.empty()))
            return nullptr;
    }
    if (hex.size() != 32)
        return nullptr;
    return new VUUID(hex.c_str());
}

}  // namespace

VValueSingle* ParseXMLValue(const VString& text)
{
    const VIntlMgr* intl = VIntlMgr::GetCurrentOrDefault();
    const UniChar* p = text.GetCPointer();
    VIndex n = text.GetLength();
    // Leading and trailing spaces, as the current international settings define them, are dropped
    // for parsing, but the string fallback still clones the whole untrimmed text.
    while (n > 0 && intl->IsSpace(p[0])) {
        ++p;
        --n;
    }
    while (n > 0 && intl->IsSpace(p[n - 1]))
        --n;
    bool plus = false;
    bool negative = false;
    // At most one sign is taken; plus and minus are kept apart because among the words only INF
    // accepts a sign, and only a minus.
    if (n > 0 && (p[0] == '+' || p[0] == '-' || p[0] == kMinusSign)) {
        plus = p[0] == '+';
        negative = !plus;
        ++p;
        --n;
    }
    const bool signed_ = plus || negative;
    const UniChar first = n > 0 ? p[0] : 0;
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    // Text opening with a letter other than I, N, f or t can be neither a word below nor a number,
    // so it stays a string at once.
    if (letter && first != 'I' && first != 'N' && first != 'f' && first != 't')
        return static_cast<VValueSingle*>(text.Clone());

    VValueSingle* value = nullptr;
    // Sign rules traced: -INF gives minus infinity, while +INF, +NaN and -true fall through to
    // ParseNumber, fail, and come back as their text.
    if (!plus && Equals(p, n, "INF"))
        value = new VReal(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    else if (!signed_ && Equals(p, n, "NaN"))
        value = new VReal(std::numeric_limits<double>::quiet_NaN());
    else if (!signed_ && Equals(p, n, "false"))
        value = new VBoolean(false);
    else if (!signed_ && Equals(p, n, "true"))
        value = new VBoolean(true);
    else
        value = ParseNumber(p, n, negative);
    // A UUID is tried only on unsigned text that nothing else took.
    if (value == nullptr && !signed_)
        value = ParseUUID(p, n);
    return value != nullptr ? value : static_cast<VValueSingle*>(text.Clone());
}

}  // namespace bkit
