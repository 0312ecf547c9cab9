// The file service. Every write goes through the one write discipline (file/file_save.h): the
// target is claimed, the bytes go to a new file beside it, and the new file replaces the target
// only when every byte is written and synced, so a failed or interrupted write leaves the old
// file as it was.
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

// The bottom of an output stack: a save of the resolved file, which replaces the file at Finish.
CV_Ptr<CV_FileHandleOStream> fileOut(const char* path)
{
    return CV_Ptr<CV_FileHandleOStream>(new CV_FileHandleOStream(resolvePath(path).Text()));
}

// Hands out an output stack over a save of `path`. A stack that cannot be built or delivered
// gives the save up, so the target is left as it was.
void deliverOutput(const char* path, bool compressed, bool scrambled, CVI_OStream** out)
{
    if (!out) CV_Throw(CV_E_POINTER);
    CV_Ptr<CV_FileHandleOStream> bottom = fileOut(path);
    try {
        DeliverStream(OutputStack(CV_Ptr<CV_Object>(bottom.Get()), compressed, scrambled), out);
    } catch (...) {
        bottom->Abandon();
        throw;
    }
}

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
    CV_Ptr<CV_FileHandleOStream> out = fileOut(path);
    for (const CV_String& line : lines) {
        out->Write(line.Text(), line.Length());
        out->Write("\r\n", 2);
    }
    out->Finish();
}

void CV_FileService::ReadBlock(const char* path, CV_AutoBlock& out)
{
    out.Free();
    readWhole(path, out, 0);
}

void CV_FileService::WriteBlock(const char* path, CV_AutoBlock block)
{
    if (!block.Data() || block.Size() == 0) return;  // an existing file is left alone
    CV_Ptr<CV_FileHandleOStream> out = fileOut(path);
    try {
        out->Write(block.Data(), block.Size());
        out->Finish();
    } catch (long error) {
        CV_Throw(error == CV_E_WRITE ? CV_E_READ : static_cast<CV_HRESULT>(error));  // the whole-file code
    }
}

void CV_FileService::OpenBufferedRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), false, false), out);
}

void CV_FileService::OpenBufferedWrite(const char* path, CVI_OStream** out)
{
    deliverOutput(path, false, false, out);
}

void CV_FileService::OpenRead(const char* path, CVI_IStream** out) { DeliverStream(fileIn(path), out); }

void CV_FileService::OpenCompressedRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), true, false), out);
}

void CV_FileService::OpenCompressedWrite(const char* path, CVI_OStream** out)
{
    deliverOutput(path, true, false, out);
}

void CV_FileService::OpenCompressedScrambledRead(const char* path, CVI_IStream** out)
{
    DeliverStream(InputStack(fileIn(path), true, true), out);
}

void CV_FileService::OpenCompressedScrambledWrite(const char* path, CVI_OStream** out)
{
    deliverOutput(path, true, true, out);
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
