// CV_RegKey: an owning wrapper around one open registry key (ANSI interface). Every refusal of
// the system becomes E_FAIL, so registry work can be chained without testing results.
#pragma once

#include "platform/win32.h"
#include "tarncore/container.h"
#include "tarncore/string.h"

class CV_RegKey {
public:
    CV_RegKey() = default;
    ~CV_RegKey();
    CV_RegKey(const CV_RegKey&) = delete;
    CV_RegKey& operator=(const CV_RegKey&) = delete;

    // Closes the key if open (E_FAIL when the system refuses).
    void Close();
    // Creates or opens `subKey` under `parent`, for writing (KEY_ALL_ACCESS) or reading (KEY_READ).
    void Create(HKEY parent, const char* subKey, bool writable);
    // Opens an existing `subKey`.
    void Open(HKEY parent, const char* subKey, bool writable);

    // A REG_SZ or REG_EXPAND_SZ value (returned unexpanded) of at most 1024 bytes.
    void GetString(const char* name, CV_String& out);
    // A REG_DWORD value.
    void GetNumber(const char* name, CV_UInt32& out);
    // Writes REG_SZ; a null text writes the empty string.
    void SetString(const char* name, const char* text);
    void SetNumber(const char* name, CV_UInt32 value);
    void DeleteValue(const char* name);
    // Replaces `names` with the names of the key's values.
    void ListValueNames(CV_TypedArray<CV_String>& names);
    // Copies the named value (type and bytes) from `other` into this key.
    void CopyValueFrom(CV_RegKey& other, const char* name);
    // Removes `subKey` of `parent` with everything below it; refusals are not reported.
    static void DeleteKeyTree(HKEY parent, const char* subKey);

    HKEY Handle() const { return m_key; }
    bool IsOpen() const { return m_key != nullptr; }

private:
    void Require() const;

    HKEY m_key = nullptr;
};
