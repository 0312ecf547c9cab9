/*
 * Builds the one table of socket functions the streams call and hands it out: on Windows each
 * entry is looked up by name in WS2_32.dll, on native every entry points at the platform layer's
 * own function. Winsock fills the table on its first call, and every later call returns that same
 * pointer.
 */
#include "net/winsock.h"

namespace tc {
namespace {

#if defined(_WIN32)
template <class F>
bool Load(HMODULE module, const char* name, F& function)
{
    // GetProcAddress gives a generic procedure pointer; the cast goes through void* to reach the
    // exact function-pointer type of the table field.
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

// Null unless every function was found.
const WinsockFunctions* LoadWinsock()
{
    static WinsockFunctions table;
    HMODULE module = LoadLibraryA("WS2_32.dll");
    if (!module) return nullptr;
    // The && chain stops at the first name that is not found, so later fields stay unset; such a
    // table is never handed out.
    bool complete = Load(module, "WSAStartup", table.startup) && Load(module, "socket", table.open) &&
                    Load(module, "connect", table.connect) && Load(module, "send", table.send) &&
                    Load(module, "recv", table.receive) && Load(module, "shutdown", table.shutdown) &&
                    Load(module, "closesocket", table.close) && Load(module, "setsockopt", table.setOption) &&
                    Load(module, "htons", table.hostToNetwork16) && Load(module, "gethostbyname", table.hostByName) &&
                    Load(module, "WSAGetLastError", table.lastError) && Load(module, "WSASetLastError", table.setLastError);
    return complete ? &table : nullptr;
}
#else
const WinsockFunctions* LoadWinsock()
{
    // The initializers follow the field order of WinsockFunctions, so a field added there must be
    // added here at the same place.
    static const WinsockFunctions table = {&tcws::WSAStartup, &tcws::socket,       &tcws::connect,
                                           &tcws::send,       &tcws::recv,         &tcws::shutdown,
                                           &tcws::closesocket, &tcws::setsockopt,  &tcws::htons,
                                           &tcws::gethostbyname, &tcws::WSAGetLastError, &tcws::WSASetLastError};
    return &table;
}
#endif

}  // namespace

const WinsockFunctions* Winsock()
{
    // A failed load is kept as well: a null result is not retried on later calls.
    static const WinsockFunctions* const loaded = LoadWinsock();  // once, whichever thread comes first
    return loaded;
}

}  // namespace tc
