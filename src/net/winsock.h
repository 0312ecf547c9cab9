// The Windows Sockets functions the socket streams call, reached through one table that is
// filled on first use: on Windows by loading WS2_32.dll (never unloaded; the library never calls
// WSACleanup), on the native target from the platform layer's own Winsock subset.
#pragma once

#include "platform/win32.h"
#include "tarncore/base.h"

namespace tc {

// The Winsock types under one name on both targets (the constants are the system's macros on
// Windows and tcws's constants on native; library code uses them unqualified).
#if defined(_WIN32)
using ::hostent;
using ::SOCKET;
using ::sockaddr;
using ::sockaddr_in;
using ::u_short;
using ::WSADATA;
#else
using tcws::hostent;
using tcws::SOCKET;
using tcws::sockaddr;
using tcws::sockaddr_in;
using tcws::u_short;
using tcws::WSADATA;
using tcws::AF_INET;
using tcws::SD_BOTH;
using tcws::SOCK_STREAM;
using tcws::SOL_SOCKET;
using tcws::SO_RCVTIMEO;
using tcws::WSAETIMEDOUT;
#endif

struct WinsockFunctions {
    int(WSAAPI* startup)(WORD version, WSADATA* data);
    SOCKET(WSAAPI* open)(int af, int type, int protocol);  // socket
    int(WSAAPI* connect)(SOCKET s, const sockaddr* name, int length);
    int(WSAAPI* send)(SOCKET s, const char* buffer, int length, int flags);
    int(WSAAPI* receive)(SOCKET s, char* buffer, int length, int flags);  // recv
    int(WSAAPI* shutdown)(SOCKET s, int how);
    int(WSAAPI* close)(SOCKET s);  // closesocket
    int(WSAAPI* setOption)(SOCKET s, int level, int option, const char* value, int length);
    u_short(WSAAPI* hostToNetwork16)(u_short value);  // htons
    hostent*(WSAAPI* hostByName)(const char* name);
    int(WSAAPI* lastError)(void);
    void(WSAAPI* setLastError)(int error);
};

// The table, or null when the sockets library cannot be loaded (then nothing can be connected).
// Safe to call from any thread.
const WinsockFunctions* Winsock();

}  // namespace tc
