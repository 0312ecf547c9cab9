/*
 * Wraps one registry key handle: the class holds at most one HKEY, closes it on destruction and
 * before every Create or Open, and turns each failing system result into CV_E_FAIL through check.
 * Each value method first tests through Require that a key is open. Value and subkey names are
 * gathered by collectNames, which DeleteKeyTree also uses to remove the subkeys below a key before
 * the key itself.
 */
#include "foundation/registry/reg_key.h"

#include "tarncore/errors.h"

#include <cstring>

namespace {

// Access rights for the writable and read-only cases of Create and Open.
constexpr REGSAM kWritable = KEY_ALL_ACCESS;
constexpr REGSAM kReadOnly = KEY_READ;
// Largest value in bytes that GetString accepts; its buffer keeps one byte more for a terminator.
constexpr DWORD kValueBuffer = 1024;

// Every result other than ERROR_SUCCESS, whatever its code, becomes CV_E_FAIL, so callers cannot
// tell a missing key from a refused one.
void check(LONG result)
{
    if (result != ERROR_SUCCESS) CV_Throw(CV_E_FAIL);
}

// Appends every name an enumeration yields from index 0 until the system reports no more. The
// first call offers 1024 bytes, later calls 256, which holds any registry name (255 at most).
template <class Enumerate>
void collectNames(CV_TypedArray<CV_String>& names, Enumerate enumerate)
{
    names.Clear();
    char buffer[1024];
    for (DWORD index = 0;; ++index) {
        // The size is set again on every call because the enumeration overwrites it with the
        // length of the name it returned.
        DWORD size = index == 0 ? sizeof buffer : 256;
        LONG result = enumerate(index, buffer, &size);
        // A key with nothing to list ends at index 0 with names left empty; any other failure
        // throws and keeps the names gathered so far.
        if (result == ERROR_NO_MORE_ITEMS) return;
        check(result);
        names.Append(CV_String(buffer));
    }
}

}  // namespace

CV_RegKey::~CV_RegKey()
{
    if (m_key) RegCloseKey(m_key);
}

void CV_RegKey::Require() const
{
    if (!m_key) CV_Throw(CV_E_FAIL);
}

void CV_RegKey::Close()
{
    if (!m_key) return;
    // The member is cleared before the system call, so a throwing close still leaves the wrapper
    // closed and the destructor does not close the handle again.
    HKEY key = m_key;
    m_key = nullptr;
    check(RegCloseKey(key));
}

void CV_RegKey::Create(HKEY parent, const char* subKey, bool writable)
{
    // Any key held before is released first; on failure m_key stays null because the new handle is
    // stored only after check succeeds.
    Close();
    HKEY key = nullptr;
    // An empty class string; the key is created persistent.
    char emptyClass[1] = {0};
    check(RegCreateKeyExA(parent, subKey, 0, emptyClass, REG_OPTION_NON_VOLATILE, writable ? kWritable : kReadOnly, nullptr,
                          &key, nullptr));
    m_key = key;
}

void CV_RegKey::Open(HKEY parent, const char* subKey, bool writable)
{
    Close();
    HKEY key = nullptr;
    check(RegOpenKeyExA(parent, subKey, 0, writable ? kWritable : kReadOnly, &key));
    m_key = key;
}

void CV_RegKey::GetString(const char* name, CV_String& out)
{
    Require();
    char buffer[kValueBuffer + 1];
    DWORD type = 0;
    DWORD size = kValueBuffer;
    check(RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));  // larger: refused
    if (type != REG_SZ && type != REG_EXPAND_SZ) CV_Throw(CV_E_FAIL);
    // size counts the bytes received, at most kValueBuffer, so the index stays inside the
    // kValueBuffer + 1 buffer; a stored "abc" with its terminator gives size 4 and a zero at
    // buffer[4].
    buffer[size < kValueBuffer ? size : kValueBuffer] = 0;  // stored without a terminator: still one here
    out = buffer;
}

void CV_RegKey::GetNumber(const char* name, CV_UInt32& out)
{
    Require();
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    check(RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    // Only a four-byte REG_DWORD is accepted; any other type throws.
    if (type != REG_DWORD || size != 4) CV_Throw(CV_E_FAIL);
    out = value;
}

void CV_RegKey::SetString(const char* name, const char* text)
{
    Require();
    if (!text) text = "";
    // The size passed includes the terminator, as REG_SZ data stores it.
    check(RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1)));
}

void CV_RegKey::SetNumber(const char* name, CV_UInt32 value)
{
    Require();
    DWORD v = value;
    check(RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
}

void CV_RegKey::DeleteValue(const char* name)
{
    Require();
    // A value that does not exist makes the call fail and throws.
    check(RegDeleteValueA(m_key, name));
}

void CV_RegKey::ListValueNames(CV_TypedArray<CV_String>& names)
{
    Require();
    // The handle is copied into the lambda, which collectNames calls once per index.
    HKEY key = m_key;
    collectNames(names, [key](DWORD index, char* buffer, DWORD* size) {
        return RegEnumValueA(key, index, buffer, size, nullptr, nullptr, nullptr, nullptr);
    });
}

void CV_RegKey::CopyValueFrom(CV_RegKey& other, const char* name)
{
    Require();
    other.Require();
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and learns only the type and byte size; the second fills a
    // buffer of exactly that size.
    check(RegQueryValueExA(other.m_key, name, nullptr, &type, nullptr, &size));
    CV_TypedArray<CV_Byte> bytes(1);
    if (size) bytes.AppendDefaults(size);
    check(RegQueryValueExA(other.m_key, name, nullptr, &type, size ? static_cast<BYTE*>(bytes.Storage()) : nullptr, &size));
    RegDeleteValueA(m_key, name);  // its absence is no error
    check(RegSetValueExA(m_key, name, 0, type, static_cast<const BYTE*>(bytes.Storage()), size));
}

void CV_RegKey::DeleteKeyTree(HKEY parent, const char* subKey)
{
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    // The platform is read at run time; only the Windows 95 and NT families are handled, any other
    // throws.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        RegDeleteKeyA(parent, subKey);  // the Windows 95 family removes the subkeys too
        return;
    }
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) CV_Throw(CV_E_FAIL);
    CV_RegKey key;
    // The key must open for writing here; otherwise Open throws.
    key.Open(parent, subKey, true);
    CV_TypedArray<CV_String> children(8);
    HKEY handle = key.m_key;
    // All child names are gathered before any is deleted, since removing a subkey during
    // enumeration would shift the indexes of those after it.
    collectNames(children, [handle](DWORD index, char* buffer, DWORD* size) {
        return RegEnumKeyExA(handle, index, buffer, size, nullptr, nullptr, nullptr, nullptr);
    });
    // Each child is removed recursively with this key's handle as parent, so the deepest keys go
    // first.
    for (CV_UInt32 i = 0; i < children.Count(); ++i) DeleteKeyTree(handle, children[i].Raw());
    // Closed before its own deletion so that no handle to it stays open.
    key.Close();
    RegDeleteKeyA(parent, subKey);  // a refusal leaves the key; it is not reported
}
