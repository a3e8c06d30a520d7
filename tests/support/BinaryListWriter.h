// BinaryListWriter.h - binary property lists ("bplist00") built object by object, for tests.
//
// BinaryListWriter writes the form's header, objects, offset table and
// trailer from objects added one at a time, each answered by its number
// (its place in the offset table). References may name any number, added
// before or after, or none at all, so that shared, cyclic and broken lists
// can be made as easily as good ones. Raw adds an object's bytes as they
// are. Bytes picks the smallest offset and reference sizes unless told
// otherwise. Trailer fields lie at fixed places from the end (kTrailer...),
// for tests that spoil them afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bkit::test {

class BinaryListWriter {
public:
    // Distances from the end of the list of the trailer's fields.
    static constexpr size_t kTrailerOffsetSize = 26;  // 1 byte
    static constexpr size_t kTrailerRefSize = 25;     // 1 byte
    static constexpr size_t kTrailerCount = 24;       // 8 bytes
    static constexpr size_t kTrailerTop = 16;         // 8 bytes
    static constexpr size_t kTrailerTable = 8;        // 8 bytes

    // An ASCII string.
    size_t String(const std::string& text) { return Add(0x50, text.size(), text, {}); }

    // A UTF-16 string of the big-endian units in units.
    size_t UTF16String(const std::string& units) { return Add(0x60, units.size() / 2, units, {}); }

    // A data object.
    size_t Data(const std::string& bytes) { return Add(0x40, bytes.size(), bytes, {}); }

    // An array of references to the objects numbered refs.
    size_t Array(const std::vector<uint64_t>& refs) { return Add(0xA0, refs.size(), "", refs); }

    // A dictionary of (key, value) references.
    size_t Dict(const std::vector<std::pair<uint64_t, uint64_t>>& entries)
    {
        std::vector<uint64_t> refs;
        for (const auto& entry : entries)
            refs.push_back(entry.first);
        for (const auto& entry : entries)
            refs.push_back(entry.second);
        return Add(0xD0, entries.size(), "", refs);
    }

    // An object made of bytes as they are.
    size_t Raw(const std::string& bytes)
    {
        fObjects.push_back({bytes, {}});
        return fObjects.size() - 1;
    }

    size_t Count() const { return fObjects.size(); }

    // The whole list with top as its top object; a size of 0 is the
    // smallest that holds every offset or reference.
    std::string Bytes(uint64_t top = 0, unsigned refSize = 0, unsigned offsetSize = 0) const
    {
        if (refSize == 0)
            refSize = SizeFor(fObjects.empty() ? 0 : fObjects.size() - 1);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const Object& object : fObjects) {
            offsets.push_back(out.size());
            out += object.head;
            for (uint64_t ref : object.refs)
                out += BigEndian(ref, refSize);
        }
        const uint64_t table = out.size();
        if (offsetSize == 0)
            offsetSize = SizeFor(table);
        for (uint64_t offset : offsets)
            out += BigEndian(offset, offsetSize);
        out += std::string(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += BigEndian(fObjects.size(), 8) + BigEndian(top, 8) + BigEndian(table, 8);
        return out;
    }

    static std::string BigEndian(uint64_t value, unsigned size)
    {
        std::string out(size, '\0');
        for (unsigned i = 0; i < size && i < 8; ++i)
            out[size - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    }

private:
    struct Object {
        std::string head;  // marker, length and any bytes before the references
        std::vector<uint64_t> refs;
    };

    static unsigned SizeFor(uint64_t value)
    {
        return value < (1u << 8) ? 1 : value < (1u << 16) ? 2 : value < (uint64_t(1) << 32) ? 4 : 8;
    }

    // A marker with its length, in the low half or in an integer after it.
    size_t Add(uint8_t type, size_t length, const std::string& bytes, std::vector<uint64_t> refs)
    {
        std::string head;
        if (length < 15) {
            head += static_cast<char>(type | length);
        } else {
            head += static_cast<char>(type | 0x0F);
            head += static_cast<char>(0x13);  // an 8-byte integer
            head += BigEndian(length, 8);
        }
        fObjects.push_back({head + bytes, std::move(refs)});
        return fObjects.size() - 1;
    }

    std::vector<Object> fObjects;
};

// {"CFBundleExecutable": executable, "Levels": level 1}, where each of
// levels arrays holds width references to the next, and the last width
// references to one string: a few hundred bytes, its copy width^levels nodes.
inline std::string SharedLevelsList(const std::string& executable, int levels, int width)
{
    BinaryListWriter list;
    const uint64_t key = list.String("CFBundleExecutable");
    const uint64_t name = list.String(executable);
    const uint64_t levelsKey = list.String("Levels");
    uint64_t next = list.String("leaf");
    for (int level = levels; level >= 1; --level)
        next = list.Array(std::vector<uint64_t>(static_cast<size_t>(width), next));
    return list.Bytes(list.Dict({{key, name}, {levelsKey, next}}));
}

// {"CFBundleExecutable": executable, "Deep": [[[...]]]}, depth arrays nested
// in each other, the innermost empty, or holding the string "leaf".
inline std::string NestedList(const std::string& executable, int depth, bool leaf = false)
{
    BinaryListWriter list;
    const uint64_t key = list.String("CFBundleExecutable");
    const uint64_t name = list.String(executable);
    const uint64_t deepKey = list.String("Deep");
    uint64_t next = leaf ? list.Array({list.String("leaf")}) : list.Array({});
    for (int level = depth - 1; level >= 1; --level)
        next = list.Array({next});
    return list.Bytes(list.Dict({{key, name}, {deepKey, next}}));
}

// {"CFBundleExecutable": executable, "Shared": [leaf × references]}, the
// one leaf object 3, made by addLeaf(list), the array object 4: a file of
// the leaf's size whose copy holds it once per reference.
template <class AddLeaf>
std::string SharedLeafList(const std::string& executable, size_t references, AddLeaf addLeaf)
{
    BinaryListWriter list;
    const uint64_t key = list.String("CFBundleExecutable");
    const uint64_t name = list.String(executable);
    const uint64_t sharedKey = list.String("Shared");
    const uint64_t leaf = addLeaf(list);
    const uint64_t array = list.Array(std::vector<uint64_t>(references, leaf));
    return list.Bytes(list.Dict({{key, name}, {sharedKey, array}}));
}

// {"CFBundleExecutable": executable} and keys - 1 more keys, each with its
// own string: nothing shared, 2 * keys + 1 nodes.
inline std::string ManyKeysList(const std::string& executable, size_t keys)
{
    BinaryListWriter list;
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    entries.push_back({list.String("CFBundleExecutable"), list.String(executable)});
    for (size_t i = 1; i < keys; ++i)
        entries.push_back({list.String("Key" + std::to_string(i)), list.String("Value" + std::to_string(i))});
    return list.Bytes(list.Dict(entries));
}

}  // namespace bkit::test
