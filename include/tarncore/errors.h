// The error convention: every failure is thrown as a `long` holding an HRESULT. The value is
// sign-extended where `long` is wider than 32 bits, so `catch (long e)` compares equal to these
// constants on every target.
#pragma once

#include "tarncore/base.h"

inline constexpr CV_HRESULT CV_S_OK = 0;
inline constexpr CV_HRESULT CV_E_FAIL = static_cast<CV_HRESULT>(0x80004005u);
inline constexpr CV_HRESULT CV_E_OUTOFMEMORY = static_cast<CV_HRESULT>(0x8007000Eu);
inline constexpr CV_HRESULT CV_E_INVALIDARG = static_cast<CV_HRESULT>(0x80070057u);
inline constexpr CV_HRESULT CV_E_POINTER = static_cast<CV_HRESULT>(0x80004003u);
inline constexpr CV_HRESULT CV_E_NOTIMPL = static_cast<CV_HRESULT>(0x80004001u);
inline constexpr CV_HRESULT CV_E_NOINTERFACE = static_cast<CV_HRESULT>(0x80004002u);
inline constexpr CV_HRESULT CV_E_UNEXPECTED = static_cast<CV_HRESULT>(0x8000FFFFu);
inline constexpr CV_HRESULT CV_E_ACCESSDENIED = static_cast<CV_HRESULT>(0x80070005u);
inline constexpr CV_HRESULT CV_E_HANDLE = static_cast<CV_HRESULT>(0x80070006u);
inline constexpr CV_HRESULT CV_E_PENDING = static_cast<CV_HRESULT>(0x8000000Au);

// The library's own facility.
inline constexpr CV_HRESULT CV_E_CLASS_NOT_REGISTERED = static_cast<CV_HRESULT>(0x80110002u);
inline constexpr CV_HRESULT CV_E_FILE_OPEN = static_cast<CV_HRESULT>(0x80110201u);
inline constexpr CV_HRESULT CV_E_FILE_IN_USE = static_cast<CV_HRESULT>(0x80110202u);
inline constexpr CV_HRESULT CV_E_READ = static_cast<CV_HRESULT>(0x80110203u);
inline constexpr CV_HRESULT CV_E_WRITE = static_cast<CV_HRESULT>(0x80110204u);
inline constexpr CV_HRESULT CV_E_SEEK = static_cast<CV_HRESULT>(0x80110206u);

// The one way the library reports a failure.
[[noreturn]] inline void CV_Throw(CV_HRESULT code) { throw static_cast<long>(code); }

// Turns a null allocation result into E_OUTOFMEMORY.
template <class T>
inline T* CV_CheckAlloc(T* p)
{
    if (!p) CV_Throw(CV_E_OUTOFMEMORY);
    return p;
}
