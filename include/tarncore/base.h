// Basic types of the TarnCore public interface and the export marker.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::uint32_t CV_UInt32;
typedef std::int32_t CV_Int32;
typedef std::uint8_t CV_Byte;
typedef std::int32_t CV_HRESULT;

// A 16-bit UTF-16 code unit: wchar_t where it is 16 bits (Windows), char16_t elsewhere.
#if defined(_WIN32)
typedef wchar_t CV_WChar;
#define CV_W(text) L##text
#else
typedef char16_t CV_WChar;
#define CV_W(text) u##text
#endif

// Functions exported by the library. On Windows the export table (by ordinal) comes from the
// module definition file; on other systems the functions are visible under their own names.
#if defined(_WIN32)
#define TARNCORE_API extern "C"
#else
#define TARNCORE_API extern "C" __attribute__((visibility("default")))
#endif
