// The .lnk format: see link_format.h for the layout.
#include "link_format.h"

#include "utf.h"

#include <cstring>

namespace tcplat {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr unsigned char kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum LinkFlags : std::uint32_t {
    HasLinkTargetIDList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
    ForceNoLinkInfo = 0x100,
};

enum LinkInfoFlags : std::uint32_t {
    VolumeIDAndLocalBasePath = 0x1,
    CommonNetworkRelativeLinkAndPathSuffix = 0x2,
};

// Bounds-checked little-endian reads over one region of the input.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
    std::size_t size() const { return m_size; }
    bool has(std::size_t offset, std::size_t length) const { return offset <= m_size && length <= m_size - offset; }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(m_data[offset] | m_data[offset + 1] << 8); }
    std::uint32_t u32(std::size_t offset) const
    {
        return static_cast<std::uint32_t>(m_data[offset]) | static_cast<std::uint32_t>(m_data[offset + 1]) << 8 |
               static_cast<std::uint32_t>(m_data[offset + 2]) << 16 | static_cast<std::uint32_t>(m_data[offset + 3]) << 24;
    }
    std::uint64_t u64(std::size_t offset) const { return u32(offset) | static_cast<std::uint64_t>(u32(offset + 4)) << 32; }
    const unsigned char* at(std::size_t offset) const { return m_data + offset; }
    Reader sub(std::size_t offset, std::size_t length) const { return Reader(m_data + offset, length); }

    // A zero-terminated ANSI string starting at `offset`; false when it runs off the region.
    bool ansi(std::size_t offset, std::string& out) const
    {
        if (offset >= m_size) return false;
        const void* end = std::memchr(m_data + offset, 0, m_size - offset);
        if (!end) return false;
        out.assign(reinterpret_cast<const char*>(m_data + offset), static_cast<const unsigned char*>(end) - (m_data + offset));
        return true;
    }
    // A zero-terminated UTF-16 string starting at `offset`, as UTF-8.
    bool wide(std::size_t offset, std::string& out) const
    {
        std::u16string text;
        for (std::size_t at = offset;; at += 2) {
            if (!has(at, 2)) return false;
            char16_t c = u16(at);
            if (!c) break;
            text.push_back(c);
        }
        return utf::encode(text.data(), text.size(), out, false);
    }

private:
    const unsigned char* m_data;
    std::size_t m_size;
};

// ANSI text from a link is taken as the native ANSI code page (UTF-8); bytes that are not
// UTF-8 (a link written in another code page) are replaced rather than handed on malformed.
std::string fromAnsi(const std::string& text)
{
    std::u16string wide;
    utf::decode(text.data(), text.size(), wide, false);
    std::string out;
    utf::encode(wide.data(), wide.size(), out, false);
    return out;
}

std::string joinPath(const std::string& base, const std::string& suffix)
{
    if (suffix.empty()) return base;
    if (!base.empty() && (base.back() == '\\' || base.back() == '/')) return base + suffix;
    return base + "\\" + suffix;
}

bool parseLinkInfo(const Reader& in, LinkData& link)
{
    if (!in.has(0, 0x1C)) return false;
    std::uint32_t headerSize = in.u32(4), flags = in.u32(8);
    if (headerSize < 0x1C || !in.has(0, headerSize)) return false;
    std::uint32_t localOffset = in.u32(16), networkOffset = in.u32(20), suffixOffset = in.u32(24);
    bool unicode = headerSize >= 0x24;
    std::string local, suffix;
    if (unicode) {
        // Offsets of 0 mark a text that is only given in ANSI.
        std::uint32_t wideLocal = in.u32(28), wideSuffix = in.u32(32);
        if (flags & VolumeIDAndLocalBasePath && wideLocal && !in.wide(wideLocal, local)) return false;
        if (wideSuffix && !in.wide(wideSuffix, suffix)) return false;
    }
    if (!unicode || local.empty()) {
        std::string text;
        if (flags & VolumeIDAndLocalBasePath) {
            if (!in.ansi(localOffset, text)) return false;
            local = fromAnsi(text);
        }
    }
    if (suffix.empty() && suffixOffset) {
        std::string text;
        if (!in.ansi(suffixOffset, text)) return false;
        suffix = fromAnsi(text);
    }
    if (flags & VolumeIDAndLocalBasePath) link.path = local + suffix;
    if (flags & CommonNetworkRelativeLinkAndPathSuffix) {
        // CommonNetworkRelativeLink: size, flags, net name offset, device name offset,
        // provider type, [Unicode net name offset, Unicode device name offset].
        if (!in.has(networkOffset, 0x14)) return false;
        Reader network = in.sub(networkOffset, in.size() - networkOffset);
        std::uint32_t networkSize = network.u32(0), netNameOffset = network.u32(8);
        if (networkSize < 0x14 || !network.has(0, networkSize)) return false;
        network = network.sub(0, networkSize);
        std::string netName;
        if (netNameOffset > 0x14 && network.has(0x14, 4)) {
            if (!network.wide(network.u32(0x14), netName)) return false;
        } else {
            std::string text;
            if (!network.ansi(netNameOffset, text)) return false;
            netName = fromAnsi(text);
        }
        link.networkPath = joinPath(netName, suffix);
        if (!(flags & VolumeIDAndLocalBasePath)) link.path = link.networkPath;
    }
    return true;
}

// The path an item-id list names, for the items Windows writes for local files: a drive item
// ("C:\") followed by file-entry items, each with its name (the 8.3 name when the long one is
// only in an extension block). Anything else leaves the path empty.
std::string pathFromIdList(const Reader& list)
{
    std::string path;
    for (std::size_t at = 0; list.has(at, 2);) {
        std::uint16_t itemSize = list.u16(at);
        if (itemSize == 0) break;
        if (itemSize < 3 || !list.has(at, itemSize)) return std::string();
        Reader item = list.sub(at, itemSize);
        unsigned char type = *item.at(2);
        std::string text;
        if ((type & 0x70) == 0x20) {  // a volume: the drive as ANSI text
            if (!item.ansi(3, text)) return std::string();
            path = fromAnsi(text);
        } else if ((type & 0x70) == 0x30) {  // a file entry: name at 14, after size, date, attributes
            if (path.empty() || !item.ansi(14, text)) return std::string();
            path = joinPath(path, fromAnsi(text));
        }
        at += itemSize;
    }
    return path;
}

bool readString(const Reader& in, std::size_t& at, bool unicode, std::string& out)
{
    if (!in.has(at, 2)) return false;
    std::size_t count = in.u16(at);
    at += 2;
    std::size_t bytes = unicode ? count * 2 : count;
    if (!in.has(at, bytes)) return false;
    if (unicode) {
        std::u16string text(count, u'\0');
        for (std::size_t i = 0; i < count; ++i) text[i] = in.u16(at + 2 * i);
        utf::encode(text.data(), text.size(), out, false);
    } else {
        out = fromAnsi(std::string(reinterpret_cast<const char*>(in.at(at)), count));
    }
    at += bytes;
    // Some writers count a terminating zero into the string; text ends at the first zero.
    out.resize(std::strlen(out.c_str()));
    return true;
}

// Output helpers.
void put16(std::vector<unsigned char>& out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::vector<unsigned char>& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
void set32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool isAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// LinkInfo for a local path: a fixed-drive volume id without label, the path as ANSI and, when
// it is not plain ASCII, as UTF-16 too, and an empty common path suffix.
bool writeLinkInfo(const std::string& path, std::vector<unsigned char>& out)
{
    std::u16string wide;
    if (!utf::toUtf16(path.data(), path.size(), wide)) return false;
    bool unicode = !isAscii(path);
    std::size_t start = out.size();
    std::uint32_t headerSize = unicode ? 0x24 : 0x1C;
    put32(out, 0);  // size, set below
    put32(out, headerSize);
    put32(out, VolumeIDAndLocalBasePath);
    put32(out, headerSize);  // the volume id follows the header
    put32(out, 0);           // local base path offset, set below
    put32(out, 0);           // no network location
    put32(out, 0);           // common path suffix offset, set below
    if (unicode) {
        put32(out, 0);
        put32(out, 0);
    }
    // VolumeID: size, drive type (3, fixed), serial number, label offset, an empty label.
    put32(out, 0x11);
    put32(out, 3);
    put32(out, 0);
    put32(out, 0x10);
    out.push_back(0);
    set32(out, start + 16, static_cast<std::uint32_t>(out.size() - start));
    out.insert(out.end(), path.begin(), path.end());  // the native ANSI code page is UTF-8
    out.push_back(0);
    set32(out, start + 24, static_cast<std::uint32_t>(out.size() - start));
    out.push_back(0);
    if (unicode) {
        if ((out.size() - start) & 1) out.push_back(0);
        set32(out, start + 28, static_cast<std::uint32_t>(out.size() - start));
        for (char16_t c : wide) put16(out, c);
        put16(out, 0);
        set32(out, start + 32, static_cast<std::uint32_t>(out.size() - start));
        put16(out, 0);
    }
    set32(out, start, static_cast<std::uint32_t>(out.size() - start));
    return true;
}

}  // namespace

bool parseLink(const unsigned char* data, std::size_t size, LinkData& link)
{
    Reader in(data, size);
    if (!in.has(0, kHeaderSize) || in.u32(0) != kHeaderSize || std::memcmp(in.at(4), kLinkClass, 16) != 0)
        return false;
    LinkData result;
    std::uint32_t flags = in.u32(20);
    result.attributes = in.u32(24);
    result.creationTime = in.u64(28);
    result.accessTime = in.u64(36);
    result.writeTime = in.u64(44);
    result.fileSize = in.u32(52);
    result.iconIndex = static_cast<std::int32_t>(in.u32(56));
    result.showCommand = in.u32(60);
    result.hotKey = in.u16(64);
    std::size_t at = kHeaderSize;

    std::string idListPath;
    if (flags & HasLinkTargetIDList) {
        if (!in.has(at, 2)) return false;
        std::size_t listSize = in.u16(at);
        if (!in.has(at + 2, listSize)) return false;
        idListPath = pathFromIdList(in.sub(at + 2, listSize));
        at += 2 + listSize;
    }
    if (flags & HasLinkInfo && !(flags & ForceNoLinkInfo)) {
        if (!in.has(at, 4)) return false;
        std::size_t infoSize = in.u32(at);
        if (infoSize < 0x1C || !in.has(at, infoSize)) return false;
        if (!parseLinkInfo(in.sub(at, infoSize), result)) return false;
        at += infoSize;
    } else if (flags & HasLinkInfo) {
        if (!in.has(at, 4) || !in.has(at, in.u32(at))) return false;
        at += in.u32(at);
    }
    if (result.path.empty()) result.path = idListPath;

    bool unicode = flags & IsUnicode;
    const std::pair<std::uint32_t, std::string*> strings[] = {
        {HasName, &result.name},
        {HasRelativePath, &result.relativePath},
        {HasWorkingDir, &result.workingDirectory},
        {HasArguments, &result.arguments},
        {HasIconLocation, &result.iconLocation},
    };
    for (const auto& [flag, target] : strings)
        if (flags & flag && !readString(in, at, unicode, *target)) return false;
    // Extra data blocks (environment paths, console settings, ...) are not needed and skipped.
    link = std::move(result);
    return true;
}

bool writeLink(const LinkData& link, std::vector<unsigned char>& out)
{
    const std::pair<std::uint32_t, const std::string*> strings[] = {
        {HasName, &link.name},
        {HasRelativePath, &link.relativePath},
        {HasWorkingDir, &link.workingDirectory},
        {HasArguments, &link.arguments},
        {HasIconLocation, &link.iconLocation},
    };
    std::uint32_t flags = IsUnicode;
    if (!link.path.empty()) flags |= HasLinkInfo;
    for (const auto& [flag, text] : strings)
        if (!text->empty()) flags |= flag;

    out.clear();
    put32(out, kHeaderSize);
    out.insert(out.end(), kLinkClass, kLinkClass + 16);
    put32(out, flags);
    put32(out, link.attributes);
    put64(out, link.creationTime);
    put64(out, link.accessTime);
    put64(out, link.writeTime);
    put32(out, link.fileSize);
    put32(out, static_cast<std::uint32_t>(link.iconIndex));
    put32(out, link.showCommand);
    put16(out, link.hotKey);
    out.resize(kHeaderSize, 0);  // the reserved fields

    if (flags & HasLinkInfo && !writeLinkInfo(link.path, out)) return false;
    for (const auto& [flag, text] : strings) {
        if (!(flags & flag)) continue;
        std::u16string wide;
        if (!utf::toUtf16(text->data(), text->size(), wide) || wide.size() > 0xFFFF) return false;
        put16(out, static_cast<std::uint32_t>(wide.size()));
        for (char16_t c : wide) put16(out, c);
    }
    put32(out, 0);  // the terminal extra-data block
    return true;
}

}  // namespace tcplat
