// Windows Sockets for the native Win32 layer: blocking IPv4 TCP sockets over BSD sockets.
//
// A SOCKET is the file descriptor of a socket this layer made (close-on-exec, moved to 3 or
// above so that no handle is 0, which callers use for "none"). The layer keeps the set of its
// descriptors: a call on any other value fails with WSAENOTSOCK instead of touching a
// descriptor that belongs to someone else (closesocket(0) must not close standard input).
//
// Errors: every call sets the thread's socket error, which is the thread's last error as on
// Windows (WSAGetLastError is GetLastError), with errno mapped to the Winsock code. A receive
// that outlasts SO_RCVTIMEO reports WSAETIMEDOUT (POSIX says EAGAIN); a send never raises
// SIGPIPE (MSG_NOSIGNAL): a connection the peer has closed fails with a code instead of ending
// the process. Interrupted calls are resumed: a receive starts its timeout again, an
// interrupted connect is waited for until the connection is made or refused.
//
// Options: only the receive timeout (SOL_SOCKET 0xFFFF, SO_RCVTIMEO 0x1006, a DWORD of
// milliseconds, 0 for none) is taken, mapped onto the POSIX option. Names: gethostbyname asks
// getaddrinfo for IPv4 addresses and keeps the answer in storage of the calling thread, so two
// threads may resolve at once; a text that cannot be a host name is not sent to the resolver.
// WSAStartup must come first (until then calls fail with WSANOTINITIALISED); there is nothing
// to clean up, so WSACleanup is not provided (the library never calls it).
#include "internal.h"

namespace {
// The Winsock numbers callers pass, named before the POSIX headers below define macros of the
// same names with other values.
constexpr int kWsAfInet = tcws::AF_INET;
constexpr int kWsSockStream = tcws::SOCK_STREAM;
constexpr int kWsTcp = tcws::IPPROTO_TCP;
constexpr int kWsSolSocket = tcws::SOL_SOCKET;
constexpr int kWsRcvTimeo = tcws::SO_RCVTIMEO;
constexpr int kWsShutReceive = tcws::SD_RECEIVE;
constexpr int kWsShutSend = tcws::SD_SEND;
constexpr int kWsShutBoth = tcws::SD_BOTH;
constexpr tcws::SOCKET kWsInvalidSocket = tcws::INVALID_SOCKET;
constexpr int kWsSocketError = tcws::SOCKET_ERROR;
}  // namespace

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

using tcws::SOCKET;

std::atomic<int> g_started{0};

std::mutex g_socketsLock;            // guards g_sockets
std::unordered_set<int> g_sockets;  // the descriptors this layer made and has not closed

int winsockError(int error)
{
    using namespace tcws;
    switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // (EWOULDBLOCK is the same number on Linux)
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
    }
}

int fail(int code)
{
    SetLastError(static_cast<DWORD>(code));
    return kWsSocketError;
}

int failErrno(int error) { return fail(winsockError(error)); }

int succeed(int result)
{
    SetLastError(0);
    return result;
}

// The descriptor of a socket this layer made, or -1 with WSAENOTSOCK (or WSANOTINITIALISED).
int descriptorOf(SOCKET s)
{
    if (g_started.load(std::memory_order_acquire) == 0) {
        fail(tcws::WSANOTINITIALISED);
        return -1;
    }
    if (s > 0x7FFFFFFF) {
        fail(tcws::WSAENOTSOCK);
        return -1;
    }
    int fd = static_cast<int>(s);
    std::lock_guard<std::mutex> lock(g_socketsLock);
    if (!g_sockets.count(fd)) {
        fail(tcws::WSAENOTSOCK);
        return -1;
    }
    return fd;
}

// Letters, digits, '-', '_' and '.': what a host name (or a dotted address) is made of.
bool couldBeHostName(const char* name)
{
    std::size_t length = std::strlen(name);
    if (length == 0 || length > 255) return false;
    for (const char* p = name; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

// The calling thread's answer of gethostbyname.
struct HostAnswer {
    static constexpr int kMaxAddresses = 16;
    char name[256];
    char* aliases[1];
    char* addressList[kMaxAddresses + 1];
    tcws::in_addr addresses[kMaxAddresses];
    tcws::hostent entry;
};
thread_local HostAnswer t_host;

}  // namespace

namespace tcws {

int WSAStartup(WORD version, LPWSADATA data)
{
    BYTE major = static_cast<BYTE>(version & 0xFF);
    BYTE minor = static_cast<BYTE>(version >> 8);
    if (!data) return WSAEFAULT;
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof *data);
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : version;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "TarnCore native sockets");
    std::strcpy(data->szSystemStatus, "Running");
    g_started.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int WSAGetLastError(void) { return static_cast<int>(GetLastError()); }

void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

SOCKET socket(int af, int type, int protocol)
{
    if (g_started.load(std::memory_order_acquire) == 0) {
        fail(WSANOTINITIALISED);
        return kWsInvalidSocket;
    }
    if (af != kWsAfInet) {
        fail(WSAEAFNOSUPPORT);
        return kWsInvalidSocket;
    }
    if (type != kWsSockStream) {
        fail(WSAESOCKTNOSUPPORT);
        return kWsInvalidSocket;
    }
    if (protocol != 0 && protocol != kWsTcp) {
        fail(WSAEPROTONOSUPPORT);
        return kWsInvalidSocket;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        failErrno(errno);
        return kWsInvalidSocket;
    }
    if (fd < 3) {  // never hand out 0 (callers' "none"), nor the standard streams' numbers
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int error = errno;
        ::close(fd);
        if (moved < 0) {
            failErrno(error);
            return kWsInvalidSocket;
        }
        fd = moved;
    }
    {
        std::lock_guard<std::mutex> lock(g_socketsLock);
        try {
            g_sockets.insert(fd);
        } catch (...) {
            ::close(fd);
            fail(WSAENOBUFS);
            return kWsInvalidSocket;
        }
    }
    SetLastError(0);
    return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int length)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    if (!name || length < static_cast<int>(sizeof(tcws::sockaddr_in))) return fail(WSAEFAULT);
    tcws::sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != kWsAfInet) return fail(WSAEAFNOSUPPORT);
    struct ::sockaddr_in target;
    std::memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = in.sin_port;  // both in network order
    std::memcpy(&target.sin_addr, in.sin_addr.bytes, 4);
    if (::connect(fd, reinterpret_cast<struct ::sockaddr*>(&target), sizeof target) == 0) return succeed(0);
    if (errno != EINTR) return failErrno(errno);
    // Interrupted: the connection goes on being made; wait for its outcome.
    struct pollfd p = {fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return failErrno(errno);
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return failErrno(errno);
    return error ? failErrno(error) : succeed(0);
}

int send(SOCKET s, const char* buffer, int length, int flags)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    if (length < 0 || (!buffer && length > 0)) return fail(WSAEFAULT);
    if (flags != 0) return fail(WSAEOPNOTSUPP);
    for (;;) {
        ssize_t sent = ::send(fd, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0) return succeed(static_cast<int>(sent));
        if (errno != EINTR) return failErrno(errno);
    }
}

int recv(SOCKET s, char* buffer, int length, int flags)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    if (length < 0 || (!buffer && length > 0)) return fail(WSAEFAULT);
    if (flags != 0) return fail(WSAEOPNOTSUPP);
    for (;;) {
        ssize_t got = ::recv(fd, buffer, static_cast<std::size_t>(length), 0);
        if (got >= 0) return succeed(static_cast<int>(got));
        if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(WSAETIMEDOUT);  // only the timeout blocks no more
        if (errno != EINTR) return failErrno(errno);
    }
}

int shutdown(SOCKET s, int how)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    int native;
    if (how == kWsShutReceive) native = SHUT_RD;
    else if (how == kWsShutSend) native = SHUT_WR;
    else if (how == kWsShutBoth) native = SHUT_RDWR;
    else return fail(WSAEINVAL);
    if (::shutdown(fd, native) < 0) return failErrno(errno);
    return succeed(0);
}

int closesocket(SOCKET s)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    {
        std::lock_guard<std::mutex> lock(g_socketsLock);
        g_sockets.erase(fd);
    }
    // The descriptor is gone whatever close reports (Linux never keeps it after EINTR).
    if (::close(fd) < 0 && errno != EINTR) return failErrno(errno);
    return succeed(0);
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length)
{
    int fd = descriptorOf(s);
    if (fd < 0) return kWsSocketError;
    if (level != kWsSolSocket) return fail(WSAEINVAL);
    if (option != kWsRcvTimeo) return fail(WSAENOPROTOOPT);
    if (!value || length < static_cast<int>(sizeof(DWORD))) return fail(WSAEFAULT);
    DWORD milliseconds;
    std::memcpy(&milliseconds, value, sizeof milliseconds);
    struct timeval t;
    t.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    t.tv_usec = static_cast<suseconds_t>((milliseconds % 1000u) * 1000u);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) < 0) return failErrno(errno);
    return succeed(0);
}

// (The name in parentheses: <netinet/in.h> makes htons a function-like macro when optimising.)
u_short(htons)(u_short value) { return static_cast<u_short>((value >> 8) | (value << 8)); }

hostent* gethostbyname(const char* name)
{
    if (g_started.load(std::memory_order_acquire) == 0) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    if (!name) {
        fail(WSAEFAULT);
        return nullptr;
    }
    if (!couldBeHostName(name)) {
        fail(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0) {
        switch (result) {
        case EAI_AGAIN: fail(WSATRY_AGAIN); break;
        case EAI_FAIL: fail(WSANO_RECOVERY); break;
        case EAI_NODATA:
        case EAI_ADDRFAMILY: fail(WSANO_DATA); break;
        case EAI_MEMORY: fail(WSAENOBUFS); break;
        case EAI_SYSTEM: failErrno(errno); break;
        default: fail(WSAHOST_NOT_FOUND); break;
        }
        return nullptr;
    }
    HostAnswer& answer = t_host;
    std::memset(&answer, 0, sizeof answer);
    const char* official = found->ai_canonname ? found->ai_canonname : name;
    std::strncpy(answer.name, official, sizeof answer.name - 1);
    int count = 0;
    for (struct addrinfo* a = found; a && count < HostAnswer::kMaxAddresses; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        const auto* in = reinterpret_cast<const struct ::sockaddr_in*>(a->ai_addr);
        bool seen = false;  // one entry per address (getaddrinfo may repeat it)
        for (int i = 0; i < count && !seen; ++i) seen = std::memcmp(answer.addresses[i].bytes, &in->sin_addr, 4) == 0;
        if (seen) continue;
        std::memcpy(answer.addresses[count].bytes, &in->sin_addr, 4);
        answer.addressList[count] = reinterpret_cast<char*>(answer.addresses[count].bytes);
        ++count;
    }
    freeaddrinfo(found);
    if (count == 0) {
        fail(WSANO_DATA);
        return nullptr;
    }
    answer.entry.h_name = answer.name;
    answer.entry.h_aliases = answer.aliases;
    answer.entry.h_addrtype = static_cast<short>(kWsAfInet);
    answer.entry.h_length = 4;
    answer.entry.h_addr_list = answer.addressList;
    SetLastError(0);
    return &answer.entry;
}

}  // namespace tcws
