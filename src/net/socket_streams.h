// Socket streams: the two streams the HTTP client talks through, over one TCP socket. The
// output stream connects (to the user's HTTP proxy when one is enabled, else to the url's host
// on port 80) and carries the request; the socket then moves to an input stream that carries
// the response. Neither class is registered: the client builds them directly.
//
// A connection is used in this order: make a CV_SocketOStream, Connect, write the request,
// DetachSocket from it and SetSocket into a new CV_SocketIStream, release the output stream,
// read the response, release the input stream (which closes the socket).
#pragma once

#include "foundation/sync/sync.h"
#include "net/winsock.h"
#include "stream/serial.h"

#include <atomic>

namespace tc {

// Lets another thread stop a connection in progress. Abort marks the latch for good and shuts
// down the socket it watches; a socket watched after that is shut down as soon as it is
// watched. A socket is watched from its creation until just before it is closed, so Abort never
// touches a closed (perhaps reused) handle.
//
// On native a shut-down socket ends a connect, send or recv blocked on it at once. On Windows
// shutting down wakes no blocked call (nor does anything else that is safe: closing the socket
// under its user would free a handle value the user may be about to pass again), so a watched
// input stream there receives with a short system timeout and looks at the latch whenever it
// passes (see CV_SocketIStream); a send or connect blocked there ends only by itself.
class ConnectionAbort {
public:
    ConnectionAbort() = default;
    ConnectionAbort(const ConnectionAbort&) = delete;
    ConnectionAbort& operator=(const ConnectionAbort&) = delete;

    void Abort();
    bool Aborted() const { return m_aborted.load(std::memory_order_acquire); }
    const std::atomic<bool>& Flag() const { return m_aborted; }
    void Watch(SOCKET socket);
    void Unwatch(SOCKET socket);

private:
    CriticalSection m_lock;  // guards m_socket; no other lock is taken while it is held
    SOCKET m_socket = 0;
    std::atomic<bool> m_aborted{false};
};

// Owns one socket handle (0 = none) and closes it on destruction and before taking another:
// the thread's socket error is reset to 0, then the handle is closed.
class CV_Socket {
public:
    CV_Socket(const CV_Socket&) = delete;
    CV_Socket& operator=(const CV_Socket&) = delete;

    // Opens a TCP connection for `url` ("//host[/path]"; the host is used only without a proxy)
    // with a receive timeout of `timeout` milliseconds. E_HANDLE: no socket could be made (or
    // the sockets library could not be loaded); E_NOINTERFACE: the host is not a dotted
    // address and its name was not found; E_PENDING: connect failed; E_FAIL: the url does not
    // start with two slashes (without a proxy). The socket made stays held after a failure.
    void Connect(const char* url, CV_Int32 timeout);
    void SetSocket(SOCKET handle);
    // Gives the handle up without closing it.
    SOCKET DetachSocket();
    // From now on the socket held (and every later one) is watched by `abort` (null: none).
    void SetAbort(ConnectionAbort* abort);
    SOCKET Handle() const { return m_socket; }
    // The receive timeout Connect set on the socket (milliseconds; 0 for none), for a stream
    // that takes the socket over with SetSocket.
    CV_Int32 ReceiveTimeout() const { return m_timeout; }
    void SetReceiveTimeout(CV_Int32 milliseconds) { m_timeout = milliseconds; }

protected:
    CV_Socket() = default;
    ~CV_Socket() { Close(); }
    ConnectionAbort* Watcher() const { return m_abort; }

private:
    void Close();

    SOCKET m_socket = 0;
    ConnectionAbort* m_abort = nullptr;
    CV_Int32 m_timeout = 0;
};

// The address of a host written " %d . %d . %d . %d " (blanks allowed around the dots and at
// both ends; anything may follow the fourth number): true with the four bytes, each number cut
// to its low 8 bits (numbers are taken modulo 2^32 as they are read, so the cut is exact).
bool ParseDottedAddress(const char* host, CV_Byte address[4]);

class CV_SocketOStream final : public CVI_OStream, public CV_Socket {
public:
    CV_SocketOStream();
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    // Sends every byte; 0x80110204 when a send fails or sends nothing.
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }

private:
    WriterCache m_writer;
};

class CV_SocketIStream final : public CVI_IStream, public CV_Socket {
public:
    static constexpr int kAttempts = 6;  // receive timeouts in a row before a read gives up
    CV_SocketIStream();
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    // Receives until `count` bytes are in or the peer closes; E_FAIL after six receive
    // timeouts in a row; 0x80110203 on a receive error, when nothing came, or when fewer than
    // `count` bytes came and `bytesRead` is null.
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }

private:
    // One recv. On Windows, while an abort watches the socket, the socket's own receive timeout
    // is kAbortSlice ms and the caller's timeout is kept here instead: a receive that times out
    // looks at the abort (WSAECONNABORTED when it came) and receives again until the caller's
    // timeout has passed (then WSAETIMEDOUT, as the caller's timeout itself would give, up to
    // one slice late). Data that is there costs no more than a plain recv. Once the abort is
    // gone the socket's timeout is the caller's again.
    int Receive(const WinsockFunctions& ws, char* buffer, int length);

    static constexpr CV_UInt32 kAbortSlice = 50;
    bool m_sliced = false;  // the socket's timeout is the slice (Windows)
    ReaderCache m_reader;
};

}  // namespace tc
