// BinaryListCheck.cpp - the trailer, the offset table and the containers of a binary list, walked once.
//
// Layout of the form: the 8-byte header, the objects, the offset table (one
// big-endian offset per object), and a 32-byte trailer giving the sizes of
// offsets and of references, the number of objects, the top object and where
// the offset table starts. An object begins with a marker byte: its high half
// is its type, its low half its length, or 15 when an integer object (marker
// 0x1n, 2^n bytes) follows with the length. Arrays and sets hold that many
// references, dictionaries that many key references and as many value
// references. libplist reads every object and reference only before the
// offset table, so that is where they must lie here too. Data and strings
// hold that many bytes, or UTF-16 units; their copy's bytes are reckoned
// from the length alone, so a leaf is never read past its marker.
#include "basekit/platform/BinaryListCheck.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

namespace bkit {
namespace platform {

namespace {

constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kTrailerSize = 32;

// In the node count of an object: still on the walk's path; 0: not reached.
constexpr uint32_t kOnPath = std::numeric_limits<uint32_t>::max();

// The big-endian number of size bytes at p; false when it does not fit in
// 64 bits (the form allows wider fields; such a value lies past any file).
bool ReadUnsigned(const uint8_t* p, uint64_t size, uint64_t& value)
{
    value = 0;
    for (uint64_t i = 0; i < size; ++i) {
        if (value >> 56)
            return false;
        value = (value << 8) | p[i];
    }
    return true;
}

std::string Invalid(const std::string& why)
{
    return "is not a valid binary property list: " + why;
}

std::string Object(uint64_t object)
{
    return "object " + std::to_string(object);
}

// Thrown inside the pass to end it with its reason.
struct Refusal {
    std::string problem;
};

// Where a container's references lie, or what a leaf's copy holds.
struct Layout {
    uint64_t refsAt = 0;
    uint64_t refCount = 0;  // 0 for a leaf
    uint64_t bytes = 0;     // of a leaf's copy
};

// The words of a bound on bytes: megabytes where it is whole ones.
std::string BytesInWords(uint64_t bytes)
{
    constexpr uint64_t kMB = uint64_t(1) << 20;
    if (bytes >= kMB && bytes % kMB == 0)
        return BinaryListCheck::CountInWords(bytes / kMB) + " MB";
    return BinaryListCheck::CountInWords(bytes) + " bytes";
}

const char kEachShared[] = " once read, each shared one copied for every reference to it (";

class Pass {
public:
    Pass(const uint8_t* data, uint64_t length, const BinaryListCheck::Bounds& bounds)
        : fData(data),
          fLength(length),
          fMaxDepth(static_cast<uint64_t>(std::min(std::max(bounds.maxDepth, 1), 0xFFFE))),
          fMaxNodes(std::min(bounds.maxNodes, kOnPath - 1)),
          fMaxBytes(std::min<uint64_t>(bounds.maxBytes, std::numeric_limits<uint32_t>::max() - 1))
    {
    }

    void Run()
    {
        ReadTrailer();
        fNodes.assign(fCount, 0);
        fBytes.assign(fCount, 0);
        fHeights.assign(fCount, 0);
        fPath.reserve(fMaxDepth);
        Walk();
    }

private:
    struct Frame {
        uint64_t object;
        Layout layout;
        uint64_t next;    // the next reference to follow
        uint32_t nodes;   // of the copy so far, at most fMaxNodes
        uint32_t bytes;   // of the copy so far, at most fMaxBytes
        uint64_t height;  // levels below and including the object, so far
    };

    void ReadTrailer()
    {
        if (fLength < kHeaderSize + kTrailerSize)
            throw Refusal{Invalid("it is too short to hold its trailer")};
        const uint8_t* trailer = fData + fLength - kTrailerSize;
        fOffsetSize = trailer[6];
        fRefSize = trailer[7];
        uint64_t table = 0;
        ReadUnsigned(trailer + 8, 8, fCount);
        ReadUnsigned(trailer + 16, 8, fTop);
        ReadUnsigned(trailer + 24, 8, table);
        if (fOffsetSize == 0)
            throw Refusal{Invalid("its trailer gives offsets a size of 0 bytes")};
        if (fRefSize == 0)
            throw Refusal{Invalid("its trailer gives references a size of 0 bytes")};
        if (fCount == 0)
            throw Refusal{Invalid("its trailer counts no objects")};
        if (fTop >= fCount)
            throw Refusal{Invalid("its top object " + std::to_string(fTop) + " is not one of its " +
                                  std::to_string(fCount) + " objects")};
        const uint64_t end = fLength - kTrailerSize;
        if (table < kHeaderSize || table > end || fCount > (end - table) / fOffsetSize)
            throw Refusal{Invalid("its offset table lies outside the file")};
        fTable = table;
    }

    // The references of the object, checked to lie in the object table.
    Layout LayoutOf(uint64_t object) const
    {
        uint64_t at = 0;
        if (!ReadUnsigned(fData + fTable + object * fOffsetSize, fOffsetSize, at) || at >= fTable)
            throw Refusal{Invalid(Object(object) + " lies outside the object table")};
        const uint8_t marker = fData[at];
        uint64_t unit;      // bytes per unit of length
        uint64_t copy = 0;  // bytes of the copy per unit of length
        uint64_t end = 0;   // and past them
        switch (marker >> 4) {
        case 0x4:  // data
            unit = 1, copy = 1;
            break;
        case 0x5:  // ASCII string
        case 0x7:  // UTF-8 string, which later readers know
            unit = 1, copy = 1, end = 1;
            break;
        case 0x6:  // UTF-16 string
            unit = 2, copy = 4, end = 4;
            break;
        case 0xA:  // array
        case 0xC:  // set
            unit = fRefSize;
            break;
        case 0xD:  // dictionary: keys, then values
            unit = 2 * fRefSize;
            break;
        default:  // fixed size: left to libplist
            return Layout();
        }
        uint64_t count = marker & 0xF;
        uint64_t pos = at + 1;
        if (count == 0xF) {
            const uint8_t lengthMarker = pos < fTable ? fData[pos] : 0;
            if (pos >= fTable || (lengthMarker >> 4) != 0x1 || (lengthMarker & 0xF) > 4)
                throw Refusal{Invalid(Object(object) + " gives its length in a malformed integer")};
            const uint64_t size = uint64_t(1) << (lengthMarker & 0xF);
            if (size > fTable - pos - 1 || !ReadUnsigned(fData + pos + 1, size, count))
                throw Refusal{Invalid(Object(object) + " runs past the end of the object table")};
            pos += 1 + size;
        }
        if (count > (fTable - pos) / unit)
            throw Refusal{Invalid(Object(object) + " runs past the end of the object table")};
        Layout layout;
        if (marker >> 4 >= 0xA) {
            layout.refsAt = pos;
            layout.refCount = count * (unit / fRefSize);
        } else {
            layout.bytes = count * copy + end;  // count is below the file's size
        }
        return layout;
    }

    uint64_t Reference(uint64_t object, const Layout& layout, uint64_t index) const
    {
        uint64_t ref = 0;
        const bool fits = ReadUnsigned(fData + layout.refsAt + index * fRefSize, fRefSize, ref);
        if (!fits)
            throw Refusal{Invalid(Object(object) + " refers to an object past its " + std::to_string(fCount) +
                                  " objects")};
        if (ref >= fCount)
            throw Refusal{Invalid(Object(object) + " refers to " + Object(ref) + ", which is not one of its " +
                                  std::to_string(fCount) + " objects")};
        return ref;
    }

    [[noreturn]] void RefuseDepth(uint64_t object) const
    {
        throw Refusal{"nests deeper than " + std::to_string(fMaxDepth) + " levels at " + Object(object)};
    }

    // object, whose walk is over, lies at level: past the bound, names the
    // first object of its deepest branch that does.
    void CheckDepth(uint64_t object, uint64_t level) const
    {
        if (level + fHeights[object] - 1 <= fMaxDepth)
            return;
        while (level <= fMaxDepth) {
            const Layout layout = LayoutOf(object);
            for (uint64_t i = 0; i < layout.refCount; ++i) {
                const uint64_t child = Reference(object, layout, i);
                if (fHeights[child] + 1 >= fHeights[object]) {
                    object = child;
                    break;
                }
            }
            ++level;
        }
        RefuseDepth(object);
    }

    // Refuses a copy of object past a bound.
    void CheckCopy(uint64_t object, uint64_t nodes, uint64_t bytes) const
    {
        if (nodes > fMaxNodes)
            throw Refusal{"would hold more than " + BinaryListCheck::CountInWords(fMaxNodes) + " keys and values" +
                          kEachShared + Object(object) + ")"};
        if (bytes > fMaxBytes)
            throw Refusal{"would hold more than " + BytesInWords(fMaxBytes) + " of strings and data" + kEachShared +
                          Object(object) + ")"};
    }

    // Adds a child's copy to its parent's; both sums stay below 2^33.
    void Add(Frame& parent, uint64_t child)
    {
        parent.height = std::max(parent.height, fHeights[child] + uint64_t(1));
        const uint64_t nodes = uint64_t(parent.nodes) + fNodes[child];
        const uint64_t bytes = uint64_t(parent.bytes) + fBytes[child];
        CheckCopy(parent.object, nodes, bytes);
        parent.nodes = static_cast<uint32_t>(nodes);
        parent.bytes = static_cast<uint32_t>(bytes);
    }

    // Reaches object at level (the top object is level 1): a leaf, or an
    // object reached before, is done at once; a container goes on the path.
    void Reach(uint64_t object, uint64_t level)
    {
        if (fNodes[object] == kOnPath)
            throw Refusal{Invalid("it has a reference cycle through " + Object(object))};
        if (fNodes[object] != 0) {
            CheckDepth(object, level);
            return;
        }
        if (level > fMaxDepth)
            RefuseDepth(object);
        const Layout layout = LayoutOf(object);
        if (layout.refCount == 0) {
            CheckCopy(object, 1, layout.bytes);
            fNodes[object] = 1;
            fBytes[object] = static_cast<uint32_t>(layout.bytes);
            fHeights[object] = 1;
            return;
        }
        fNodes[object] = kOnPath;
        fPath.push_back(Frame{object, layout, 0, 1, 0, 1});
    }

    void Walk()
    {
        Reach(fTop, 1);
        while (!fPath.empty()) {
            Frame& frame = fPath.back();
            if (frame.next < frame.layout.refCount) {
                const uint64_t child = Reference(frame.object, frame.layout, frame.next++);
                const uint64_t level = fPath.size() + 1;
                Reach(child, level);
                // A container reached for the first time is added when its
                // walk is over; anything else now.
                if (fNodes[child] != kOnPath)
                    Add(fPath.back(), child);
                continue;
            }
            const Frame done = frame;
            fPath.pop_back();
            fNodes[done.object] = done.nodes;
            fBytes[done.object] = done.bytes;
            fHeights[done.object] = static_cast<uint16_t>(std::min<uint64_t>(done.height, fMaxDepth + 1));
            if (!fPath.empty())
                Add(fPath.back(), done.object);
        }
    }

    const uint8_t* const fData;
    const uint64_t fLength;
    const uint64_t fMaxDepth;
    const uint32_t fMaxNodes;
    const uint64_t fMaxBytes;
    uint64_t fOffsetSize = 0;
    uint64_t fRefSize = 0;
    uint64_t fCount = 0;
    uint64_t fTop = 0;
    uint64_t fTable = 0;
    // Per object: the nodes of its copy (0 not reached, kOnPath on the path),
    // the bytes of its strings and data, and the levels it spans, once its
    // walk is over. A copy past a bound is refused at once, so what is kept
    // stays within the bounds.
    std::vector<uint32_t> fNodes;
    std::vector<uint32_t> fBytes;
    std::vector<uint16_t> fHeights;
    std::vector<Frame> fPath;
};

}  // namespace

std::string BinaryListCheck::CountInWords(uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string words;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            words += ',';
        words += digits[i];
    }
    return words;
}

bool BinaryListCheck::Check(const char* text, size_t length, const Bounds& bounds, std::string& problem)
{
    try {
        Pass(reinterpret_cast<const uint8_t*>(text), length, bounds).Run();
        return true;
    } catch (const Refusal& refusal) {
        problem = refusal.problem;
    } catch (const std::bad_alloc&) {
        problem = "cannot be read: out of memory";
    }
    return false;
}

}  // namespace platform
}  // namespace bkit
