// The process-wide class registry inside the library.
#pragma once

#include "foundation/object/class_registry.h"

namespace tc {
void CreateClassRegistry();
void DestroyClassRegistry();
CV_ClassRegistry& ClassRegistry();
}  // namespace tc
