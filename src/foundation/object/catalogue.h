// The process-wide class catalogue inside the library (the exports are in tarncore/catalogue.h).
#pragma once

#include "tarncore/catalogue.h"

namespace tc {
// Built by module start-up before the module object registers anything, destroyed at shut-down
// before the heap goes (it frees every category and entry, reading no display name).
void CreateClassCatalogue();
void DestroyClassCatalogue();
}  // namespace tc
