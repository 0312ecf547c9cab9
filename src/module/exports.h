// Declarations of everything the library exports, for the generated export tables.
#pragma once

#include "platform/win32.h"
#include "tarncore/alloc.h"
#include "tarncore/catalogue.h"
#include "tarncore/file_reference.h"
#include "tarncore/named.h"
#include "tarncore/object.h"
#include "tarncore/profile.h"
#include "tarncore/shell.h"
#include "tarncore/stream.h"

#include <zlib.h>

TARNCORE_API HRESULT WINAPI DllCanUnloadNow(void);
TARNCORE_API HRESULT WINAPI DllGetClassObject(const CLSID& classId, const IID& interfaceId, void** object);
