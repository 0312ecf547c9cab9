// Shell and system utilities that go through the shell's objects and services: Start-menu
// shortcuts, file versions, the recycle bin, opening documents, Control Panel applets and
// special folders. Every function stands alone and keeps no state; COM references are held by
// CV_Ptr so every path releases them.
#include "module/module.h"
#include "platform/win32.h"
#include "shell/paths.h"
#include "tarncore/errors.h"
#include "tarncore/object.h"
#include "tarncore/shell.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The shell link class and the two interfaces used on it.
const GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kShellLinkAId = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kPersistFileId = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// "<Programs>\<name>", with ".lnk" added unless the name (in any case) already has it. The
// case test works on a lower-cased copy; the path itself keeps its case, which a file system
// that tells case apart needs.
CV_String shortcutPath(const char* name)
{
    CV_String path;
    path.Format("%s\\%s", GetShellFolderPath(true).Text(), name ? name : "");
    CV_String lowered(path);
    lowered.ToLower();
    if (lowered.Find(".lnk") < 0) path.Append(".lnk");
    return path;
}

// The path as UTF-16 in the ANSI code page, at most MAX_PATH characters with the terminator;
// false when it does not convert or fit.
bool toWide(const char* path, CV_WChar (&wide)[MAX_PATH])
{
    return MultiByteToWideChar(CP_ACP, 0, path, -1, reinterpret_cast<WCHAR*>(wide), MAX_PATH) > 0;
}

HRESULT createShellLink(CV_Ptr<IShellLinkA>& link)
{
    return CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId,
                            reinterpret_cast<void**>(link.Receive()));
}

HRESULT persistFileOf(const CV_Ptr<IShellLinkA>& link, CV_Ptr<IPersistFile>& file)
{
    return link->QueryInterface(kPersistFileId, reinterpret_cast<void**>(file.Receive()));
}

}  // namespace

CV_HRESULT CreateProgramsShortcut(const char* target, const char* arguments, const char* name, CV_Int32 iconIndex)
{
    CV_String path = shortcutPath(name);
    CV_Ptr<IShellLinkA> link;
    HRESULT hr = createShellLink(link);
    if (FAILED(hr)) return hr;
    const char* targetText = target ? target : "";
    link->SetPath(targetText);
    link->SetArguments(arguments ? arguments : "");
    link->SetIconLocation(targetText, iconIndex);
    link->SetWorkingDirectory(tc::DirectoryOf(targetText).Text());

    CV_Ptr<IPersistFile> file;
    hr = persistFileOf(link, file);
    if (FAILED(hr)) return hr;
    CV_WChar wide[MAX_PATH];
    if (!toWide(path.Text(), wide)) return E_FAIL;
    return file->Save(reinterpret_cast<LPCOLESTR>(wide), TRUE);
}

bool ProgramsShortcutExists(const char* name)
{
    CV_String path = shortcutPath(name);
    HANDLE handle = CreateFileA(path.Text(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

CV_HRESULT DeleteProgramsShortcut(const char* name)
{
    CV_String path = shortcutPath(name);
    return DeleteFileA(path.Text()) ? S_OK : E_FAIL;
}

CV_HRESULT ResolveShortcut(CV_String& path)
{
    CV_Ptr<IShellLinkA> link;
    HRESULT hr = createShellLink(link);
    if (FAILED(hr)) return hr;
    CV_Ptr<IPersistFile> file;
    hr = persistFileOf(link, file);
    if (FAILED(hr)) return hr;
    CV_WChar wide[MAX_PATH];
    if (!toWide(path.Text(), wide)) return E_FAIL;
    hr = file->Load(reinterpret_cast<LPCOLESTR>(wide), STGM_SHARE_DENY_WRITE);
    if (FAILED(hr)) return hr;
    // The target must fit MAX_PATH bytes with its terminator. The shell cuts a longer target to
    // the buffer (and may leave it unterminated), and a cut path names some other file, so the
    // buffer has one byte more than that: a target that reaches it did not fit.
    char target[MAX_PATH + 1];
    std::memset(target, 0, sizeof target);
    hr = link->GetPath(target, sizeof target, nullptr, SLGP_UNCPRIORITY);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return E_FAIL;  // a link without a target: keep the caller's path
    target[MAX_PATH] = 0;
    if (std::strlen(target) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    path = target;
    return S_OK;
}

CV_UInt32 GetFileVersion(CV_String path, std::uint64_t& version)
{
    version = 0;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.Text(), &handle);
    if (size == 0) return 0;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    if (!block || !GetFileVersionInfoA(path.Text(), handle, size, block.get())) return 0;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.get(), "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO)) return 0;
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    version = static_cast<std::uint64_t>(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
    return 0;
}

bool ShellOpen(const char* path)
{
    SHELLEXECUTEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.lpVerb = "open";
    info.lpFile = path;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExA(&info) != FALSE;
}

CV_UInt32 RecycleFile(const char* path)
{
    // The list SHFileOperationA takes ends with two zero bytes, so 258 characters is the most
    // the 260-byte buffer holds; a longer path is refused before anything happens.
    char from[MAX_PATH];
    std::memset(from, 0, sizeof from);
    if (!path || std::strlen(path) > MAX_PATH - 2) CV_Throw(CV_E_FAIL);
    std::strcpy(from, path);
    SHFILEOPSTRUCTA operation;
    std::memset(&operation, 0, sizeof operation);
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
    if (SHFileOperationA(&operation) != 0) CV_Throw(CV_E_FAIL);
    return 0;
}

namespace {

// True for a plain file name: not empty, not "." or "..", no blank or control character and
// none of the characters Windows refuses in file names (among them both separators, the drive
// colon and the quote).
bool isPlainFileName(const char* name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F || std::strchr("\\/:\"<>|?*", c)) return false;
    }
    return true;
}

}  // namespace

void OpenControlPanelApplet(const char* applet)
{
    // The applet name ends the command line and must name a file in the system folder: a
    // blank or tab would split it into more arguments, a quote would reshape the line, and a
    // separator or drive would reach outside that folder. Anything else starts nothing.
    if (!isPlainFileName(applet)) return;
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, sizeof system);
    if (length == 0 || length >= sizeof system) return;
    CV_String command;
    command.Format("RunDLL32.exe shell32.dll,Control_RunDLL %s\\%s", system, applet);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    std::memset(&started, 0, sizeof started);
    if (!CreateProcessA(nullptr, command.Buffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return;  // nothing is reported
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

CV_String GetSpecialFolderPath(CV_Int32 folder)
{
    try {
        LPITEMIDLIST list = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, folder, &list)) || !list) return CV_String();
        char path[MAX_PATH];
        path[0] = 0;
        BOOL found = SHGetPathFromIDListA(list, path);
        CV_Ptr<IMalloc> allocator;
        if (SUCCEEDED(SHGetMalloc(allocator.Receive())) && allocator) allocator->Free(list);
        return found ? CV_String(path) : CV_String();
    } catch (long) {
        return CV_String();
    }
}
