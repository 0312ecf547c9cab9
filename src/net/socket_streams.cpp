// Socket streams. Errors follow the sockets library's own reporting: the thread's socket error
// is reset before a call and read after it, which is what decides (a connect is judged by the
// error it leaves, a receive loop by the error that ended it).
//
// A read runs up to six attempts; each receives until the bytes asked for are in, the peer
// closes (recv gives 0) or recv fails. A receive timeout starts the next attempt with the bytes
// already received kept; any other error ends the read. So a peer that says nothing makes a read
// wait six receive timeouts and then fail with E_FAIL.
#include "net/socket_streams.h"
#include "net/text_scan.h"

#include "tarncore/shell.h"

#include <climits>
#include <cstring>

namespace tc {
namespace {

// One number as "%d" reads it: blanks, an optional sign, at least one digit.
const char* ReadNumber(const char* p, CV_UInt32& value)
{
    p = SkipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return nullptr;
    CV_UInt32 n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<CV_UInt32>(*p++ - '0');
    value = negative ? 0u - n : n;
    return p;
}

const WinsockFunctions& Functions()
{
    const WinsockFunctions* ws = Winsock();
    if (!ws) CV_Throw(CV_E_HANDLE);
    return *ws;
}

}  // namespace

bool ParseDottedAddress(const char* host, CV_Byte address[4])
{
    const char* p = host;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            p = SkipBlanks(p);
            if (*p != '.') return false;
            p = SkipBlanks(p + 1);
        }
        CV_UInt32 value = 0;
        p = ReadNumber(p, value);
        if (!p) return false;
        address[i] = static_cast<CV_Byte>(value);
    }
    return true;
}

// --- ConnectionAbort ----------------------------------------------------------------------------

void ConnectionAbort::Abort()
{
    m_aborted.store(true, std::memory_order_release);
    ScopedLock lock(m_lock);
    if (m_socket) Winsock()->shutdown(m_socket, SD_BOTH);  // a watched socket means the table is loaded
}

void ConnectionAbort::Watch(SOCKET socket)
{
    ScopedLock lock(m_lock);
    m_socket = socket;
    if (Aborted()) Winsock()->shutdown(socket, SD_BOTH);
}

void ConnectionAbort::Unwatch(SOCKET socket)
{
    ScopedLock lock(m_lock);
    if (m_socket == socket) m_socket = 0;
}

// --- CV_Socket ----------------------------------------------------------------------------------

void CV_Socket::Close()
{
    if (!m_socket) return;
    SOCKET socket = m_socket;
    m_socket = 0;
    if (m_abort) m_abort->Unwatch(socket);
    const WinsockFunctions* ws = Winsock();
    ws->setLastError(0);
    ws->close(socket);
}

void CV_Socket::SetSocket(SOCKET handle)
{
    Close();
    m_socket = handle;
    if (m_socket && m_abort) m_abort->Watch(m_socket);
}

SOCKET CV_Socket::DetachSocket()
{
    SOCKET socket = m_socket;
    m_socket = 0;
    if (socket && m_abort) m_abort->Unwatch(socket);
    return socket;
}

void CV_Socket::SetAbort(ConnectionAbort* abort)
{
    if (m_socket && m_abort) m_abort->Unwatch(m_socket);
    m_abort = abort;
    if (m_socket && m_abort) m_abort->Watch(m_socket);
}

void CV_Socket::Connect(const char* url, CV_Int32 timeout)
{
    Close();

    // The endpoint: the user's HTTP proxy, else the url's host on port 80 (a port written in
    // the url stays part of the host name).
    CV_String host;
    std::uint16_t port = 0;
    if (!GetHttpProxy(host, port)) {
        CV_String path;
        SplitUrl(url, host, path);
        port = 80;
    }

    const WinsockFunctions& ws = Functions();
    WSADATA data;
    ws.startup(0x0102, &data);  // version 2.1; the answer is not examined

    SOCKET made = ws.open(AF_INET, SOCK_STREAM, 0);
    if (made == 0 || made == static_cast<SOCKET>(~static_cast<SOCKET>(0))) {
        m_socket = 0;
        CV_Throw(CV_E_HANDLE);
    }
    SetSocket(made);

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = ws.hostToNetwork16(port);
    CV_Byte bytes[4];
    if (!ParseDottedAddress(host.Text(), bytes)) {
        hostent* found = ws.hostByName(host.Text());
        if (!found || found->h_length < 4 || !found->h_addr_list || !found->h_addr_list[0]) CV_Throw(CV_E_NOINTERFACE);
        std::memcpy(bytes, found->h_addr_list[0], 4);
    }
    std::memcpy(&address.sin_addr, bytes, 4);

    ws.setLastError(0);
    ws.connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (ws.lastError() != 0) CV_Throw(CV_E_PENDING);
    // An abort that came before connect reached the system found nothing to shut down yet.
    if (m_abort && m_abort->Aborted()) CV_Throw(CV_E_PENDING);

    CV_Int32 milliseconds = timeout;
    m_timeout = timeout;
    ws.setOption(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds), 4);
}

// --- The streams --------------------------------------------------------------------------------

CV_SocketOStream::CV_SocketOStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
}

void CV_SocketOStream::Write(const void* buffer, CV_UInt32 count)
{
    if (!Handle()) CV_Throw(CV_E_WRITE);
    const WinsockFunctions& ws = Functions();
    auto* bytes = static_cast<const char*>(buffer);
    ws.setLastError(0);
    CV_UInt32 sent = 0;
    while (sent < count) {
        CV_UInt32 left = count - sent;
        int n = ws.send(Handle(), bytes + sent, left > INT_MAX ? INT_MAX : static_cast<int>(left), 0);
        if (n <= 0) CV_Throw(CV_E_WRITE);
        sent += static_cast<CV_UInt32>(n);
    }
}

CV_SocketIStream::CV_SocketIStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
}

void CV_SocketIStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    if (!Handle()) CV_Throw(CV_E_READ);
    const WinsockFunctions& ws = Functions();
    auto* bytes = static_cast<char*>(buffer);
    CV_UInt32 got = 0;
    bool failed = false;
    int attempt = 0;
    for (; attempt < kAttempts; ++attempt) {
        ws.setLastError(0);
        while (got < count) {
            CV_UInt32 left = count - got;
            int n = Receive(ws, bytes + got, left > INT_MAX ? INT_MAX : static_cast<int>(left));
            if (n <= 0) break;  // 0: the peer closed; -1: an error, told by the socket error
            got += static_cast<CV_UInt32>(n);
        }
        int error = ws.lastError();
        if (error == 0) break;
        if (error != WSAETIMEDOUT) {
            failed = true;
            break;
        }
    }
    if (attempt == kAttempts) CV_Throw(CV_E_FAIL);
    if (failed || got == 0 || (got < count && !bytesRead)) CV_Throw(CV_E_READ);
    if (bytesRead) *bytesRead = got;
}

int CV_SocketIStream::Receive(const WinsockFunctions& ws, char* buffer, int length)
{
#if defined(_WIN32)
    ConnectionAbort* abort = Watcher();
    if (!abort) {
        if (m_sliced) {
            CV_Int32 timeout = ReceiveTimeout();
            ws.setOption(Handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), 4);
            m_sliced = false;
        }
        return ws.receive(Handle(), buffer, length, 0);
    }
    const DWORD timeout = static_cast<DWORD>(ReceiveTimeout());  // 0: none
    if (!m_sliced && (timeout == 0 || timeout > kAbortSlice)) {
        DWORD slice = kAbortSlice;
        ws.setOption(Handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), 4);
        m_sliced = true;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        if (abort->Aborted()) {
            ws.setLastError(WSAECONNABORTED);
            return -1;
        }
        ws.setLastError(0);
        int n = ws.receive(Handle(), buffer, length, 0);
        if (n >= 0 || ws.lastError() != WSAETIMEDOUT || !m_sliced) return n;
        if (timeout != 0 && GetTickCount() - start >= timeout) return n;  // WSAETIMEDOUT
    }
#else
    return ws.receive(Handle(), buffer, length, 0);
#endif
}

}  // namespace tc
