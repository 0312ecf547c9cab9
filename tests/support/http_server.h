// A small HTTP/1.0 server for the network tests, on threads of the test process, bound to
// 127.0.0.1 (port 0: the system picks a free one). It answers every connection with a reply the
// test chooses, including faulty ones, and records the bytes of every request exactly.
//
// Each accepted connection gets a thread of its own: it reads the request (the head up to its
// empty line, CR LF or bare LF, then as many bytes as a Content-Length line announces), sends
// the reply, ends its sending side and keeps reading until the client closes, so bytes a client
// sends beyond what it announced are recorded too. Stop (and the destructor) shuts every
// connection down and joins every thread: nothing outlives the server object.
//
// It is written on the system's own sockets (Winsock on Windows, BSD sockets elsewhere), not on
// the library's, so it checks the library rather than agreeing with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tctest {

struct HttpReply {
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    std::string head = "HTTP/1.0 200 OK\r\n\r\n";  // status line and header, sent first
    std::string body;
    // Sent after `body` and shared by every connection rather than copied (large bodies).
    std::shared_ptr<const std::string> sharedBody;
    // Close the connection after this many bytes of head and body (kAll: after all of them).
    std::size_t closeAfter = kAll;
    // Send in pieces of this many bytes (0: all at once), pausing between them.
    std::size_t dripPiece = 0;
    unsigned dripPauseMs = 0;
    // Send nothing and hold the connection until the client closes it or the server stops.
    bool silent = false;
    // After the head, send header bytes that never end a line until the client goes.
    bool endlessLine = false;
};

// A body of `size` bytes whose every byte depends on its offset (so misplaced chunks show).
std::string PatternBody(std::size_t size);

class HttpTestServer {
public:
    // Listens on 127.0.0.1:`port` (0: any free port). Listening() tells whether it could.
    explicit HttpTestServer(std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool Listening() const { return m_listening; }
    // Why the listener could not be made (a system error text).
    const std::string& Failure() const { return m_failure; }
    std::uint16_t Port() const { return m_port; }

    // The reply for every later connection.
    void SetReply(const HttpReply& reply);
    // A reply chosen from the request's bytes (head and announced body), on the server's threads.
    void SetHandler(std::function<HttpReply(const std::string& request)> handler);

    // From now on a connection reads the request's head and then nothing more (so a client
    // sending a large body blocks), holding the connection until the server stops; such a
    // connection never counts as ended.
    void StallAfterHead(bool stall) { m_stall.store(stall); }

    // The bytes received on each connection accepted so far, in the order of acceptance, once
    // at least `atLeast` connections have been accepted and every one of them has ended (the
    // client closed it). Waits at most 30 s for that. (A connection the client has made is
    // accepted a moment later; one whose response the client has read is accepted already.)
    std::vector<std::string> Requests(std::size_t atLeast = 0);
    std::size_t Connections();

    void Stop();

private:
    struct Connection;
    void AcceptLoop();
    void Serve(Connection* connection);

    std::uintptr_t m_listener = 0;
    bool m_listening = false;
    std::string m_failure;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stall{false};
    std::thread m_acceptor;

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::function<HttpReply(const std::string&)> m_handler;
    std::vector<Connection*> m_connections;
};

}  // namespace tctest
