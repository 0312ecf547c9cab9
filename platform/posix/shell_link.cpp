// COM for the native Win32 layer: apartment bookkeeping, the one creatable class (the shell
// link object, which reads and writes .lnk files), the shell allocator and special folders.
//
// COM is "initialised" per thread, counted as CoInitialize/CoUninitialize pairs;
// CoCreateInstance on a thread that has not initialised it fails with CO_E_NOTINITIALIZED, as
// on Windows, so that callers that forget it fail here too. There are no apartments to
// marshal between: objects are plain in-process objects with atomic reference counts.
#include "internal.h"
#include "link_format.h"
#include "utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tcplat {
namespace {

thread_local int t_comInitialised = 0;

constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kShellLinkAId = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPersistId = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kPersistFileId = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

HRESULT fromErrno(int error, const std::string& path) { return HRESULT_FROM_WIN32(errorFromErrno(error, path)); }

// Copies `text` into a caller's buffer of `size` bytes, cutting it to fit, as the shell does.
HRESULT copyOut(const std::string& text, LPSTR buffer, int size)
{
    if (!buffer || size <= 0) return E_INVALIDARG;
    std::size_t n = text.size() < static_cast<std::size_t>(size) ? text.size() : static_cast<std::size_t>(size) - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return S_OK;
}

bool wideToNative(LPCOLESTR name, std::string& path)
{
    if (!name) return false;
    std::size_t length = 0;
    while (name[length]) ++length;
    std::string text;
    if (!utf::encode(name, length, text, true) || text.empty()) return false;
    path = nativePath(text.c_str());
    return true;
}

// The shell link object. One reference count for both interfaces; each interface pointer
// handed out is the matching base of this object.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    // IUnknown (both bases forward here).
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        if (same(iid, kUnknownId) || same(iid, kShellLinkAId)) *object = static_cast<IShellLinkA*>(this);
        else if (same(iid, kPersistFileId) || same(iid, kPersistId)) *object = static_cast<IPersistFile*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    // IShellLinkA.
    HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) override
    {
        const std::string& path = flags & SLGP_UNCPRIORITY && !m_link.networkPath.empty() ? m_link.networkPath : m_link.path;
        HRESULT hr = copyOut(path, file, size);
        if (FAILED(hr)) return hr;
        if (data) {
            std::memset(data, 0, sizeof *data);
            data->dwFileAttributes = m_link.attributes;
            setFileTime(&data->ftCreationTime, m_link.creationTime);
            setFileTime(&data->ftLastAccessTime, m_link.accessTime);
            setFileTime(&data->ftLastWriteTime, m_link.writeTime);
            data->nFileSizeLow = m_link.fileSize;
            std::string::size_type cut = path.find_last_of("\\/");
            copyOut(cut == std::string::npos ? path : path.substr(cut + 1), data->cFileName, sizeof data->cFileName);
        }
        return path.empty() ? S_FALSE : S_OK;
    }
    HRESULT GetWorkingDirectory(LPSTR directory, int size) override { return copyOut(m_link.workingDirectory, directory, size); }
    HRESULT SetWorkingDirectory(LPCSTR directory) override { return setText(m_link.workingDirectory, directory); }
    HRESULT GetArguments(LPSTR arguments, int size) override { return copyOut(m_link.arguments, arguments, size); }
    HRESULT SetArguments(LPCSTR arguments) override { return setText(m_link.arguments, arguments); }
    HRESULT GetIconLocation(LPSTR iconPath, int size, int* iconIndex) override
    {
        if (!iconIndex) return E_INVALIDARG;
        *iconIndex = m_link.iconIndex;
        return copyOut(m_link.iconLocation, iconPath, size);
    }
    HRESULT SetIconLocation(LPCSTR iconPath, int iconIndex) override
    {
        HRESULT hr = setText(m_link.iconLocation, iconPath);
        if (SUCCEEDED(hr)) m_link.iconIndex = iconIndex;
        return hr;
    }
    HRESULT SetPath(LPCSTR file) override
    {
        HRESULT hr = setText(m_link.path, file);
        if (FAILED(hr)) return hr;
        // A relative target is taken from the current folder, as Windows makes it a full path.
        if (!m_link.path.empty() && m_link.path[0] != '/' && m_link.path[0] != '\\' && !hasDrive(m_link.path)) {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd)) m_link.path = std::string(cwd) + "/" + m_link.path;
        }
        m_link.networkPath.clear();
        // The link records what its target looks like now, when it exists.
        m_link.attributes = 0;
        m_link.creationTime = m_link.accessTime = m_link.writeTime = 0;
        m_link.fileSize = 0;
        struct stat st;
        if (!m_link.path.empty() && ::stat(nativePath(m_link.path.c_str()).c_str(), &st) == 0) {
            m_link.attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            if (!(st.st_mode & 0222)) m_link.attributes |= FILE_ATTRIBUTE_READONLY;
            m_link.creationTime = fileTimeOf(st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec));
            m_link.accessTime = fileTimeOf(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec));
            m_link.writeTime = fileTimeOf(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
            m_link.fileSize = static_cast<std::uint32_t>(st.st_size);
        }
        return S_OK;
    }

    // IPersistFile.
    HRESULT Load(LPCOLESTR fileName, DWORD mode) override
    {
        std::string path;
        if (!wideToNative(fileName, path)) return E_INVALIDARG;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fromErrno(errno, path);
        std::vector<unsigned char> bytes;
        struct stat st;
        HRESULT hr = S_OK;
        if (::fstat(fd, &st) != 0) hr = fromErrno(errno, path);
        else if (S_ISDIR(st.st_mode)) hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        else if (st.st_size > kLargestLink) hr = E_FAIL;  // no link is this large
        else {
            bytes.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            while (got < bytes.size()) {
                ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
        }
        ::close(fd);
        if (FAILED(hr)) return hr;
        LinkData link;
        if (!parseLink(bytes.data(), bytes.size(), link)) return E_FAIL;
        m_link = std::move(link);
        m_file = path;
        return S_OK;
    }
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override
    {
        std::string path;
        if (!fileName) {
            if (m_file.empty()) return E_INVALIDARG;
            path = m_file;
        } else if (!wideToNative(fileName, path)) {
            return E_INVALIDARG;
        }
        std::vector<unsigned char> bytes;
        if (!writeLink(m_link, bytes)) return E_INVALIDARG;
        // Written beside the target name and renamed over it: a failure never leaves a
        // half-written link behind, and readers see the old link or the new one.
        // open() rather than mkstemp(): the link gets the permissions the umask allows.
        static std::atomic<unsigned> counter{0};
        std::string temporary;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return fromErrno(errno, path);
        std::size_t put = 0;
        int error = 0;
        while (put < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            put += static_cast<std::size_t>(n);
        }
        if (!error && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && !error) error = errno;
        if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
        if (error) {
            ::unlink(temporary.c_str());
            return fromErrno(error, path);
        }
        if (remember) m_file = path;
        return S_OK;
    }

private:
    static constexpr off_t kLargestLink = 1 << 20;

    static bool hasDrive(const std::string& path)
    {
        return path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
    }
    static HRESULT setText(std::string& target, LPCSTR text)
    {
        if (!text) return E_INVALIDARG;
        // Text must be the native ANSI code page, UTF-8, to be stored as UTF-16.
        std::u16string wide;
        if (!utf::toUtf16(text, std::strlen(text), wide) || wide.size() > 0xFFFF) return E_INVALIDARG;
        target = text;
        return S_OK;
    }
    std::atomic<ULONG> m_refs{1};
    LinkData m_link;
    std::string m_file;  // the file last loaded or saved with remember
};

// The shell's allocator: item-id lists come from malloc and go back through Free.
class ShellAllocator final : public IMalloc {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = same(iid, kUnknownId) ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }  // a process-wide object: never destroyed
    ULONG Release() override { return 1; }
    void Free(void* block) override { std::free(block); }
};

// Our item-id lists hold one item: a tag and the folder's path.
constexpr char kItemTag[4] = {'T', 'C', 'F', 'S'};

// The native folder behind a CSIDL, or empty when it has no counterpart here.
std::string specialFolder(int folder)
{
    switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return userFolder("DESKTOP", "Desktop");
    case CSIDL_PERSONAL: return userFolder("DOCUMENTS", "Documents");
    case CSIDL_MYMUSIC: return userFolder("MUSIC", "Music");
    case CSIDL_MYVIDEO: return userFolder("VIDEOS", "Videos");
    case CSIDL_MYPICTURES: return userFolder("PICTURES", "Pictures");
    case CSIDL_TEMPLATES: return userFolder("TEMPLATES", "Templates");
    case CSIDL_PROGRAMS: return dataHome() + "/applications";
    case CSIDL_FONTS: return dataHome() + "/fonts";
    case CSIDL_APPDATA: return configHome();
    case CSIDL_LOCAL_APPDATA: return dataHome();
    case CSIDL_INTERNET_CACHE: return cacheHome();
    case CSIDL_PROFILE: return homeFolder();
    default: return std::string();
    }
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags)
{
    if (reserved) return E_INVALIDARG;
    return t_comInitialised++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void)
{
    if (t_comInitialised > 0) --t_comInitialised;
}

HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, DWORD context, const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_comInitialised == 0) return CO_E_NOTINITIALIZED;
    if (!same(classId, kShellLinkClass) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* link = new (std::nothrow) ShellLink();
    if (!link) return E_OUTOFMEMORY;
    HRESULT hr = link->QueryInterface(iid, object);
    static_cast<IShellLinkA*>(link)->Release();  // the creation reference
    return hr;
}

HRESULT SHGetMalloc(IMalloc** allocator)
{
    static ShellAllocator shared;
    if (!allocator) return E_INVALIDARG;
    *allocator = &shared;
    return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list)
{
    if (!list) return E_INVALIDARG;
    *list = nullptr;
    std::string path = specialFolder(folder);
    if (path.empty()) return E_INVALIDARG;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // Windows does not create it either
    std::size_t itemSize = 2 + sizeof kItemTag + path.size() + 1;
    if (itemSize > 0xFFFF) return E_FAIL;
    auto* bytes = static_cast<unsigned char*>(std::malloc(itemSize + 2));
    if (!bytes) return E_OUTOFMEMORY;
    bytes[0] = static_cast<unsigned char>(itemSize);
    bytes[1] = static_cast<unsigned char>(itemSize >> 8);
    std::memcpy(bytes + 2, kItemTag, sizeof kItemTag);
    std::memcpy(bytes + 2 + sizeof kItemTag, path.c_str(), path.size() + 1);
    bytes[itemSize] = bytes[itemSize + 1] = 0;  // the terminating empty item
    *list = reinterpret_cast<LPITEMIDLIST>(bytes);
    return S_OK;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path)
{
    if (!path) return FALSE;
    path[0] = 0;
    if (!list) return FALSE;
    const auto* bytes = reinterpret_cast<const unsigned char*>(list);
    std::size_t itemSize = bytes[0] | bytes[1] << 8;
    if (itemSize < 2 + sizeof kItemTag + 1 || std::memcmp(bytes + 2, kItemTag, sizeof kItemTag) != 0) return FALSE;
    const char* text = reinterpret_cast<const char*>(bytes + 2 + sizeof kItemTag);
    std::size_t length = itemSize - 2 - sizeof kItemTag - 1;
    if (length >= MAX_PATH) return FALSE;  // the caller's buffer holds MAX_PATH bytes
    std::memcpy(path, text, length + 1);
    return TRUE;
}
