// The process-wide heap behind CV_Alloc and friends, brought up first at module start-up and
// taken down last.
#pragma once

#include "foundation/alloc/heap.h"

namespace tc {
void AllocatorInitialise();
void AllocatorTerminate();
Heap& ProcessHeap();
}  // namespace tc
