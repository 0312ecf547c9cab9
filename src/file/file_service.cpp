// The file service. Whole-file writes (WriteText, WriteBlock) go to a new file beside the
// target and replace the target only when every byte is written, so a failed write leaves the
// old file as it was and no half-written file behind.
#include "file/file_service.h"

#include "file/directory_enum.h"
#include "file/file_streams.h"
#include "platform/win32.h"
#include "shell/paths.h"
#include "stream/memory_streams.h"
#include "tarncore/shell.h"

#include <cstdlib>
#include <cstring>

namespace tc {
namespace {

// The path to open: a path ending in ".lnk" (any case) is replaced by the shortcut's target.
// COM is made ready on the thread for the shell link object, if the caller has not done so.
CV_String resolvePath(const char* path)
{
    CV_String resolved(path);
    CV_UInt32 length = resolved.Length();
    if (length < 4 || _stricmp(resolved.Text() + length - 4, ".lnk") != 0) return resolved;
    HRESULT ready = CoInitialize(nullptr);
    CV_HRESULT hr = ResolveShortcut(resolved);
    if (SUCCEEDED(ready)) CoUninitialize();
    if (hr < 0) CV_Throw(CV_E_FILE_OPEN);  // a shortcut without a target cannot be opened
    return resolved;
}

// Opens for the service; 0x80110202 for a sharing violation, 0x80110201 for anything else.
HANDLE openFile(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    HANDLE file = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) CV_Throw(GetLastError() == ERROR_SHARING_VIOLATION ? CV_E_FILE_IN_USE : CV_E_FILE_OPEN);
    return file;
}

// The resolved file, opened for reading with read sharing.
HANDLE openForReading(const char* path)
{
    return openFile(resolvePath(path).Text(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// The bottom of an input stack: the resolved file, read with read sharing.
CV_Ptr<CV_Object> fileIn(const char* path)
{
    HANDLE file = openForReading(path);
    try {
        return CV_Ptr<CV_Object>(new CV_FileHandleIStream(file));
    } catch (...) {
        CloseHandle(file);
        throw;
    }
}

// The bottom of an output stack: the resolved file, created or emptied, not shared.
CV_Ptr<CV_Object> fileOut(const char* path)
{
    CV_String resolved = resolvePath(path);
    HANDLE file = openFile(resolved.Text(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    try {
        return CV_Ptr<CV_Object>(new CV_FileHandleOStream(file));
    } catch (...) {
        CloseHandle(file);
        throw;
    }
}

// A whole-file write in progress: a new file beside the target that takes the bytes and then
// replaces the target. Opening checks the target as the direct write would (in use, not
// writable); the target itself is only touched by the final rename.
class ReplacingWrite {
public:
    explicit ReplacingWrite(const char* path) : m_target(resolvePath(path))
    {
        // The open the direct write would make, without emptying the file: the same errors.
        HANDLE probe = openFile(m_target.Text(), GENERIC_WRITE, 0, OPEN_ALWAYS);
        m_createdTarget = GetLastError() != ERROR_ALREADY_EXISTS;
        CloseHandle(probe);
        for (CV_UInt32 n = 0;; ++n) {
            m_temporary.Format("%s.%u.tmp", m_target.Text(), static_cast<unsigned>(GetTickCount() + n));
            HANDLE file = CreateFileA(m_temporary.Text(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                m_file = file;
                break;
            }
            if (GetLastError() != ERROR_FILE_EXISTS || n > 1000) {
                abandon();
                CV_Throw(CV_E_FILE_OPEN);
            }
        }
    }
    ~ReplacingWrite()
    {
        if (!m_done) abandon();
    }
    // Hands the file's handle over (to a stream that will own it).
    HANDLE Release()
    {
        HANDLE file = m_file;
        m_file = nullptr;
        return file;
    }
    HANDLE Handle() const { return m_file; }
    // Every byte is written: the new file takes the target's place.
    void Commit()
    {
        if (m_file) CloseHandle(m_file);
        m_file = nullptr;
        if (!MoveFileExA(m_temporary.Text(), m_target.Text(), MOVEFILE_REPLACE_EXISTING)) {
            CV_HRESULT code = GetLastError() == ERROR_SHARING_VIOLATION ? CV_E_FILE_IN_USE : CV_E_READ;
            abandon();
            CV_Throw(code);
        }
        m_done = true;
    }

private:
    void abandon()
    {
        if (m_file) CloseHandle(m_file);
        m_file = nullptr;
        if (!m_temporary.IsEmpty()) DeleteFileA(m_temporary.Text());
        if (m_createdTarget) DeleteFileA(m_target.Text());  // made only to test the open
        m_done = true;
    }

    CV_String m_target;
    CV_String m_temporary;
    HANDLE m_file = nullptr;
    bool m_createdTarget = false;
    bool m_done = false;
};

// Reads a whole file into a new block of its size plus `extra` zero bytes.
void readWhole(const char* path, CV_AutoBlock& block, CV_UInt32 extra)
{
    HANDLE file = openForReading(path);
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // A file of 4 GiB or more does not fit a block: refused rather than read in part.
    bool failed = (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0 || size > 0xFFFFFFFFu - extra;
    try {
        if (!failed) block.Allocate(size + extra);
    } catch (...) {
        CloseHandle(file);
        throw;
    }
    DWORD got = 0;
    if (!failed && size) failed = !ReadFile(file, block.Data(), size, &got, nullptr) || got != size;
    CloseHandle(file);
    if (failed) {
        block.Free();
        CV_Throw(CV_E_READ);
    }
    if (extra) std::memset(block.Data() + size, 0, extra);
}

}  // namespace

CVI_DirectoryEnum* CV_FileService::EnumerateDirectory(const char* directory, const char* pattern)
{
    // A folder that cannot be reached is an empty walk, also when it is named by a shortcut
    // that cannot be followed. Only running out of memory is raised: there is no walk to give.
    CV_String resolved;
    bool reachable = true;
    try {
        resolved = resolvePath(directory);
    } catch (long error) {
        if (error == CV_E_OUTOFMEMORY) throw;
        reachable = false;
    }
    CV_Ptr<CV_DirectoryEnum> walk(reachable ? new CV_DirectoryEnum(resolved.Text(), pattern)
                                            : new CV_DirectoryEnum(directory, nullptr));
    return CV_QueryRequired<CVI_DirectoryEnum>(walk.Get()).Detach();
}

bool CV_FileService::Exists(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::uint64_t CV_FileService::GetLastWriteTime(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    FILETIME written = {0, 0};
    BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    return ok ? static_cast<std::uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime : 0;
}

void CV_FileService::SetLastWriteTime(const char* path, std::uint64_t time)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME written = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
}

void CV_FileService::ReadText(const char* path, CV_TextBuffer& out)
{
    CV_AutoBlock block;
    readWhole(path, block, 1);
    out.Load(block.Data(), block.Size());
}

void CV_FileService::WriteText(const char* path, const CV_StringList& lines)
{
    ReplacingWrite write(path);
    {
        CV_Ptr<CV_Object> stream(new CV_FileHandleOStream(write.Handle()));
        write.Release();  // the stream owns the handle now
        CVI_OStream* out = CV_Query<CVI_OStream>(stream.Get());
        for (const CV_String& line : lines) {
            out->Write(line.Text(), line.Length());
            out->Write("\r\n", 2);
        }
    }  // the stream closes the file
    write.Commit();
}

void CV_FileService::ReadBlock(const char* path, CV_AutoBlock& out)
{
    out.Free();
    readWhole(path, out, 0);
}

void CV_FileService::WriteBlock(const char* path, CV_AutoBlock block)
{
    if (!block.Data() || block.Size() == 0) return;  // an existing file is left alone
    ReplacingWrite write(path);
    DWORD put = 0;
    if (!WriteFile(write.Handle(), block.Data(), block.Size(), &put, nullptr) || put != block.Size()) CV_Throw(CV_E_READ);
    write.Commit();
}

void CV_FileService::OpenBufferedRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), false, false), out);
}

void CV_FileService::OpenBufferedWrite(const char* path, CVI_OStream** out)
{
    DeliverStream(OutputStack(fileOut(path), false, false), out);
}

void CV_FileService::OpenRead(const char* path, CVI_IStream** out) { DeliverStream(fileIn(path), out); }

void CV_FileService::OpenCompressedRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), true, false), out);
}

void CV_FileService::OpenCompressedWrite(const char* path, CVI_OStream** out)
{
    DeliverStream(OutputStack(fileOut(path), true, false), out);
}

void CV_FileService::OpenCompressedScrambledRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), true, true), out);
}

void CV_FileService::OpenCompressedScrambledWrite(const char* path, CVI_OStream** out)
{
    DeliverStream(OutputStack(fileOut(path), true, true), out);
}

void CV_FileService::MakeUniqueFileName(CV_String& path, CV_String* title)
{
    // Split into base and extension: the extension starts at the last dot after the last
    // separator. Both separators count, as Windows takes both.
    const char* text = path.Text();
    CV_Int32 dot = -1, slash = -1;
    for (CV_Int32 i = 0; text[i]; ++i) {
        if (text[i] == '.') dot = i;
        if (IsPathSeparator(text[i])) slash = i;
    }
    CV_String base = dot > slash ? path.Left(static_cast<CV_UInt32>(dot)) : path;
    CV_String extension = dot > slash ? CV_String(text + dot) : CV_String();
    // A number at the end of the base is where counting starts (shot7 -> shot7, shot8, ...),
    // judged by its value: leading zeros do not count (x0000000012 counts on from 12), and a
    // value past the largest count stays part of the base.
    CV_UInt32 length = base.Length();
    CV_UInt32 digits = 0;
    while (digits < length && base.Text()[length - 1 - digits] >= '0' && base.Text()[length - 1 - digits] <= '9') ++digits;
    CV_Int32 n = -1;
    if (digits > 0) {
        std::uint64_t value = 0;
        bool fits = true;
        for (const char* p = base.Text() + length - digits; *p && fits; ++p) {
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
            fits = value <= 0x7FFFFFFFu;
        }
        if (fits) {
            n = static_cast<CV_Int32>(value);
            base = base.Left(length - digits);
        }
    }
    CV_String candidate;
    for (;;) {
        if (n == -1) candidate.Format("%s%s", base.Text(), extension.Text());
        else candidate.Format("%s%d%s", base.Text(), n, extension.Text());
        HANDLE probe = CreateFileA(candidate.Text(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            DeleteFileA(candidate.Text());
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS || n == 0x7FFFFFFF) CV_Throw(CV_E_FAIL);
        n = n == -1 ? 1 : n + 1;
    }
    path = candidate;
    if (title) {
        const char* name = base.Text();
        for (const char* p = name; *p; ++p)
            if (IsPathSeparator(*p)) name = p + 1;
        if (n == -1) *title = name;
        else title->Format("%s%d", name, n);
    }
}

void CV_FileService::MakeValidFileName(CV_String& name)
{
    if (name.IsEmpty()) {
        name = "Unnamed";
        return;
    }
    CV_String valid(name);
    for (char* p = valid.Buffer(); *p; ++p)
        if (std::strchr("\"*,./?\\", *p)) *p = '_';
    name = valid;
}

}  // namespace tc
