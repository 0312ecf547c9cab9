// Resizing a heap block without losing it on failure.
//
// CV_Realloc releases the old block even when the new one cannot be had. The library's value
// types use this instead, so that a failed change throws and leaves the value as it was. It
// asks the heap for the same blocks in the same order as CV_Realloc (new block, copy, release
// of the old one), so the heap's reuse pattern is the same.
#pragma once

#include "tarncore/alloc.h"

#include <cstring>

namespace tc {

// A block of `bytes` (> 0) holding the start of `block`, or null with `block` untouched.
inline void* resizeOrKeep(void* block, CV_UInt32 bytes)
{
    if (!block) return CV_Alloc(bytes);
    CV_UInt32 current = CV_BlockSize(block);
    if (bytes <= 0xFFFFFFF0u && ((bytes + 15) & ~15u) == current) return block;
    void* fresh = CV_Alloc(bytes);
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, current < bytes ? current : bytes);
    CV_Free(block);
    return fresh;
}

}  // namespace tc
