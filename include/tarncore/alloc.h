// The library's heap, shared by every module of the process: memory allocated in one module may
// be released in another. Allocation returns null when memory is exhausted; it never throws.
#pragma once

#include "tarncore/base.h"

TARNCORE_API void* CV_Alloc(CV_UInt32 size);         // null for size 0
TARNCORE_API void* CV_AllocZeroed(CV_UInt32 size);   // clears exactly `size` bytes
TARNCORE_API void CV_Free(void* block);              // null is a no-op
// Resizes; when the new block cannot be had the old one is released all the same and the
// result is null, so callers store the result over their pointer.
TARNCORE_API void* CV_Realloc(void* block, CV_UInt32 size);
TARNCORE_API CV_UInt32 CV_BlockSize(const void* block);  // the request rounded up to 16, or more
TARNCORE_API void CV_HeapWalk(void);
