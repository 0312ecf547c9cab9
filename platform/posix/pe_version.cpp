// Finding and reading version resources: see pe_version.h for the layouts.
#include "pe_version.h"

#include <algorithm>
#include <cstring>

namespace tcplat {
namespace {

constexpr std::uint32_t kVersionType = 16;  // RT_VERSION
// Caps the version block at 1 MiB (1 << 20 bytes); a leaf claiming more is reported as NoResource
// rather than allocated.
constexpr std::size_t kLargestResource = 1 << 20;

// Reads little-endian byte by byte, so no alignment is needed: bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Section {
    std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// open() must succeed before any other member is used: until then there are no sections and the
// resource RVA is zero, so every read fails.
class Image {
public:
    // Keeps only a reference to the reader, which must outlive the Image.
    explicit Image(const ImageReader& read) : m_read(read) {}

    // Reads the headers; false when this is not a PE image.
    bool open()
    {
        unsigned char dos[64];
        if (!m_read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
        std::uint32_t pe = u32(dos + 0x3C);
        unsigned char coff[24];
        if (!m_read(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
        // The COFF header starts 4 bytes into `coff`, so coff + 6 is its section count and coff +
        // 20 its optional header size.
        std::uint16_t sectionCount = u16(coff + 6), optionalSize = u16(coff + 20);
        std::uint64_t optionalStart = pe + 24ull;
        unsigned char magic[2];
        if (optionalSize < 2 || !m_read(optionalStart, magic, 2)) return false;
        std::uint32_t directoryCountAt, directoriesAt;
        if (u16(magic) == 0x10B) directoryCountAt = 92, directoriesAt = 96;
        else if (u16(magic) == 0x20B) directoryCountAt = 108, directoriesAt = 112;
        else return false;
        // Reset first, so that an optional header too short to hold data directory 2 still opens
        // and reports no resources.
        m_resourceRva = m_resourceSize = 0;
        unsigned char count[4];
        // Needs at least three directories, because resources are index 2, and room for three
        // 8-byte entries: for PE32 that is 96 + 24 = 120 bytes.
        if (optionalSize >= directoryCountAt + 4 && m_read(optionalStart + directoryCountAt, count, 4) &&
            u32(count) > 2 && optionalSize >= directoriesAt + 3 * 8) {
            unsigned char entry[8];
            if (!m_read(optionalStart + directoriesAt + 2 * 8, entry, 8)) return false;
            m_resourceRva = u32(entry);
            m_resourceSize = u32(entry + 4);
        }
        // The section table follows the optional header's declared size, not the size its magic
        // implies.
        std::uint64_t sectionsAt = optionalStart + optionalSize;
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            unsigned char header[40];
            if (!m_read(sectionsAt + 40ull * i, header, sizeof header)) return false;
            // Header offsets 8, 12, 16 and 20 hold virtual size, virtual address, raw size and raw
            // offset.
            m_sections.push_back({u32(header + 12), u32(header + 8), u32(header + 16), u32(header + 20)});
        }
        return true;
    }

    bool hasResources() const { return m_resourceRva != 0 && m_resourceSize != 0; }

    // Reads bytes at an RVA; false when they are not backed by the file.
    bool readRva(std::uint64_t rva, void* buffer, std::size_t length) const
    {
        for (const Section& s : m_sections) {
            // A section covers the larger of its virtual and raw sizes, so a zero virtual size
            // still maps its raw bytes.
            std::uint64_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
            std::uint64_t into = rva - s.virtualAddress;
            // Bytes beyond the raw size exist only in memory. For example, with a raw size of
            // 0x200, reading 16 bytes at into = 0x1F8 fails here.
            if (into + length > s.rawSize) return false;  // past the bytes the file holds
            return m_read(s.rawOffset + into, buffer, length);
        }
        return false;
    }

    // The entry to follow in the resource directory at `offset` (relative to the resource
    // table): the entry with id `id`, or the first entry when id is negative. Gives the entry's
    // target offset and whether it is a subdirectory.
    bool entry(std::uint32_t offset, long id, std::uint32_t& target, bool& directory) const
    {
        unsigned char header[16];
        if (offset > m_resourceSize || !readRva(m_resourceRva + std::uint64_t(offset), header, sizeof header))
            return false;
        // Named entries come first, then id entries.
        std::uint32_t named = u16(header + 12), ids = u16(header + 14);
        for (std::uint32_t i = 0; i < named + ids; ++i) {
            unsigned char e[8];
            if (!readRva(m_resourceRva + std::uint64_t(offset) + 16 + 8ull * i, e, sizeof e)) return false;
            std::uint32_t name = u32(e);
            // An entry counts as an id only after the named ones and without the name's top bit,
            // so a named entry never matches a numeric id.
            bool isId = i >= named && !(name & 0x80000000u);
            if (id >= 0 && !(isId && name == static_cast<std::uint32_t>(id))) continue;
            // The low 31 bits are an offset from the resource table's start; the top bit marks a
            // subdirectory.
            target = u32(e + 4) & 0x7FFFFFFFu;
            directory = u32(e + 4) & 0x80000000u;
            return true;
        }
        return false;
    }

    std::uint32_t resourceRva() const { return m_resourceRva; }

private:
    const ImageReader& m_read;
    std::vector<Section> m_sections;
    std::uint32_t m_resourceRva = 0, m_resourceSize = 0;
};

// The key of the node at `at`, compared with `name` ignoring ASCII case.
bool keyMatches(const unsigned char* block, std::size_t keyAt, std::size_t end, const std::string& name)
{
    std::size_t i = 0;
    for (std::size_t p = keyAt; p + 2 <= end; p += 2, ++i) {
        char16_t c = u16(block + p);
        // Matches only when both strings end together: "VS" against a key "VS_VERSION_INFO" fails
        // at the next character.
        if (c == 0) return i == name.size();
        if (i >= name.size()) return false;
        // Widened through unsigned char, so bytes above 0x7F compare as code units below 256
        // rather than negative values.
        char16_t want = static_cast<unsigned char>(name[i]);
        auto fold = [](char16_t x) { return x >= 'A' && x <= 'Z' ? static_cast<char16_t>(x + 32) : x; };
        if (fold(c) != fold(want)) return false;
    }
    return false;
}

// Where the node at `at` keeps its value and children. False when the node is malformed.
struct Node {
    std::size_t start, end, valueAt, valueBytes, childrenAt;
    std::uint16_t valueLength;
    bool text;
};

bool readNode(const unsigned char* block, std::size_t at, std::size_t limit, Node& node)
{
    if (at + 6 > limit) return false;
    std::size_t length = u16(block + at);
    // A length under 6 cannot hold the node's own header. `limit` is the parent's end, so a child
    // never reaches past its parent.
    if (length < 6 || at + length > limit) return false;
    node.start = at;
    node.end = at + length;
    node.valueLength = u16(block + at + 2);
    node.text = u16(block + at + 4) == 1;
    std::size_t p = at + 6;
    while (p + 2 <= node.end && u16(block + p) != 0) p += 2;
    if (p + 2 > node.end) return false;  // the key must end inside the node
    p += 2;
    // Rounds up to 4 bytes: a key ending at byte 38 puts the value at 40.
    node.valueAt = (p + 3) & ~std::size_t(3);
    node.valueAt = std::min(node.valueAt, node.end);
    // Text lengths count UTF-16 units: a valueLength of 5 means 10 bytes.
    node.valueBytes = node.text ? node.valueLength * 2u : node.valueLength;
    if (node.valueAt + node.valueBytes > node.end) {
        // Some resource compilers count text in bytes: keep what the node holds.
        if (!node.text) return false;
        // Keeps an even byte count of what remains: an end of 51 and a valueAt of 40 give 10
        // bytes, so valueLength becomes 5.
        node.valueBytes = (node.end - node.valueAt) & ~std::size_t(1);
        node.valueLength = static_cast<std::uint16_t>(node.valueBytes / 2);
    }
    // This may lie past `end`. Callers stop when fewer than 6 bytes remain.
    node.childrenAt = (node.valueAt + node.valueBytes + 3) & ~std::size_t(3);
    return true;
}

}  // namespace

VersionLookup findVersionResource(const ImageReader& read, std::vector<unsigned char>& block)
{
    Image image(read);
    if (!image.open()) return VersionLookup::NotPe;
    if (!image.hasResources()) return VersionLookup::NoResource;
    // Offset 0 is the root directory at the start of the resource table.
    std::uint32_t at = 0;
    bool directory = true;
    // Type 16, then the first name, then the first language: three directory levels.
    if (!image.entry(0, kVersionType, at, directory) || !directory) return VersionLookup::NoResource;
    if (!image.entry(at, -1, at, directory) || !directory) return VersionLookup::NoResource;
    if (!image.entry(at, -1, at, directory) || directory) return VersionLookup::NoResource;
    unsigned char leaf[16];
    // A leaf is a 16-byte data entry. Its RVA is relative to the image, not the resource table.
    if (!image.readRva(image.resourceRva() + std::uint64_t(at), leaf, sizeof leaf)) return VersionLookup::NoResource;
    std::uint32_t dataRva = u32(leaf), size = u32(leaf + 4);
    // Fewer than 6 bytes cannot hold the root node's header.
    if (size < 6 || size > kLargestResource) return VersionLookup::NoResource;
    block.resize(size);
    if (!image.readRva(dataRva, block.data(), size)) return VersionLookup::NoResource;
    return VersionLookup::Found;
}

bool findVersionValue(const unsigned char* block, std::size_t size, const char* path, std::size_t& offset,
                      std::size_t& length, bool& text)
{
    Node node;
    if (!readNode(block, 0, size, node)) return false;
    const char* p = path;
    for (;;) {
        while (*p == '\\') ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != '\\') ++end;
        std::string name(p, end);
        p = end;
        bool found = false;
        // Only the current node's children are searched; each path component descends one level.
        for (std::size_t at = node.childrenAt; at + 6 <= node.end;) {
            Node child;
            // A malformed sibling ends the lookup instead of being skipped.
            if (!readNode(block, at, node.end, child)) return false;
            if (keyMatches(block, at + 6, child.end, name)) {
                node = child;
                found = true;
                break;
            }
            // The next sibling starts at this child's end, rounded up to 4 bytes.
            at = (child.end + 3) & ~std::size_t(3);
        }
        if (!found) return false;
    }
    // A node without a value, such as a StringTable, is not a result.
    if (node.valueLength == 0) return false;
    offset = node.valueAt;
    length = node.valueLength;
    text = node.text;
    return true;
}

}  // namespace tcplat
