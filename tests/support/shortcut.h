// Shortcut files for tests, written through the shell link object (COM must be initialised on
// the calling thread).
#pragma once

#include "platform/win32.h"
#include "tarncore/object.h"

#include <string>

namespace tctest {

// Writes the shortcut `file` pointing at `target`; the first failing HRESULT, else S_OK.
inline HRESULT WriteShortcut(const std::string& file, const std::string& target)
{
    const GUID shellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const GUID shellLinkAId = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    const GUID persistFileId = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    CV_Ptr<IShellLinkA> link;
    HRESULT hr = CoCreateInstance(shellLinkClass, nullptr, CLSCTX_INPROC_SERVER, shellLinkAId,
                                  reinterpret_cast<void**>(link.Receive()));
    if (FAILED(hr)) return hr;
    hr = link->SetPath(target.c_str());
    if (FAILED(hr)) return hr;
    CV_Ptr<IPersistFile> persist;
    hr = link->QueryInterface(persistFileId, reinterpret_cast<void**>(persist.Receive()));
    if (FAILED(hr)) return hr;
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH)) return E_FAIL;
    return persist->Save(wide, TRUE);
}

}  // namespace tctest
