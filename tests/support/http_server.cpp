#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
namespace {
typedef SOCKET Sock;
constexpr int kSendFlags = 0;
constexpr int kShutSend = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
void CloseSock(Sock s) { closesocket(s); }
std::string LastSocketError() { return "Winsock error " + std::to_string(WSAGetLastError()); }
bool StartSockets()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
}  // namespace
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
namespace {
typedef int Sock;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a client that went away must not end the test
constexpr int kShutSend = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
void CloseSock(Sock s) { close(s); }
std::string LastSocketError() { return std::strerror(errno); }
bool StartSockets() { return true; }
}  // namespace
#endif

namespace tctest {

struct HttpTestServer::Connection {
    Sock socket;
    std::string received;  // written by the connection's thread until `done`
    bool done = false;     // guarded by the server's lock
    std::thread thread;
};

namespace {

// Waits until `s` can be read, checking `stopping` every 50 ms; false when stopping.
bool WaitReadable(Sock s, const std::atomic<bool>& stopping)
{
    while (!stopping.load()) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait = {0, 50 * 1000};
        int ready = select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait);
        if (ready > 0) return true;
        if (ready < 0) return false;
    }
    return false;
}

// Appends what `s` delivers next; false when the peer closed, on an error, or when stopping.
bool ReceiveSome(Sock s, std::string& into, const std::atomic<bool>& stopping)
{
    if (!WaitReadable(s, stopping)) return false;
    char buffer[65536];
    int got = recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool SendAll(Sock s, const char* data, std::size_t size)
{
    while (size > 0) {
        int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        int sent = send(s, data, chunk, kSendFlags);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void Pause(unsigned milliseconds, const std::atomic<bool>& stopping)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopping.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Where the request's head ends (after its empty line), or npos while it has not.
std::size_t HeadEnd(const std::string& bytes)
{
    std::size_t crlf = bytes.find("\r\n\r\n");
    std::size_t lf = bytes.find("\n\n");
    std::size_t end = std::string::npos;
    if (crlf != std::string::npos) end = crlf + 4;
    if (lf != std::string::npos && lf + 2 < end) end = lf + 2;
    return end;
}

// The number a "Content-Length:" line of the head announces (0 when there is none).
std::size_t AnnouncedLength(const std::string& head)
{
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 16, nullptr, 10));
}

}  // namespace

std::string PatternBody(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i % 251) ^ ((i / 1024) * 17));
    return body;
}

HttpTestServer::HttpTestServer(std::uint16_t port)
{
    m_handler = [](const std::string&) { return HttpReply(); };
    if (!StartSockets()) {
        m_failure = "the sockets library did not start";
        return;
    }
    Sock s = socket(AF_INET, SOCK_STREAM, 0);
#if defined(_WIN32)
    if (s == INVALID_SOCKET) {
#else
    if (s < 0) {
#endif
        m_failure = LastSocketError();
        return;
    }
#if !defined(_WIN32)
    int yes = 1;  // a fixed port may be taken again while an earlier run's connections linger
    if (port != 0) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        m_failure = LastSocketError();
        CloseSock(s);
        return;
    }
    m_listener = static_cast<std::uintptr_t>(s);
    m_port = ntohs(address.sin_port);
    m_listening = true;
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() { Stop(); }

void HttpTestServer::SetReply(const HttpReply& reply)
{
    SetHandler([reply](const std::string&) { return reply; });
}

void HttpTestServer::SetHandler(std::function<HttpReply(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

void HttpTestServer::AcceptLoop()
{
    Sock listener = static_cast<Sock>(m_listener);
    while (WaitReadable(listener, m_stopping)) {
        Sock s = accept(listener, nullptr, nullptr);
#if defined(_WIN32)
        if (s == INVALID_SOCKET) continue;
#else
        if (s < 0) continue;
#endif
        std::lock_guard<std::mutex> lock(m_lock);
        auto* connection = new Connection{s, {}, false, {}};
        m_connections.push_back(connection);
        connection->thread = std::thread([this, connection] { Serve(connection); });
        m_changed.notify_all();
    }
}

void HttpTestServer::Serve(Connection* connection)
{
    Sock s = connection->socket;
    std::string& in = connection->received;

    // The request: its head, then the body it announces.
    bool open = true;
    std::size_t headEnd;
    while ((headEnd = HeadEnd(in)) == std::string::npos && (open = ReceiveSome(s, in, m_stopping))) {
    }
    if (headEnd != std::string::npos && m_stall.load()) {
        while (!m_stopping.load()) Pause(50, m_stopping);
        return;
    }
    if (headEnd != std::string::npos) {
        std::size_t need = headEnd + AnnouncedLength(in.substr(0, headEnd));
        while (in.size() < need && (open = ReceiveSome(s, in, m_stopping))) {
        }
        if (in.size() >= need) {
            std::function<HttpReply(const std::string&)> handler;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                handler = m_handler;
            }
            HttpReply reply = handler(in.substr(0, need));
            if (!reply.silent && reply.sharedBody && reply.closeAfter == HttpReply::kAll && reply.dripPiece == 0 &&
                !reply.endlessLine) {
                if (SendAll(s, reply.head.data(), reply.head.size()) && SendAll(s, reply.body.data(), reply.body.size()))
                    SendAll(s, reply.sharedBody->data(), reply.sharedBody->size());
                shutdown(s, kShutSend);
            } else if (!reply.silent) {
                std::string all = reply.head + reply.body + (reply.sharedBody ? *reply.sharedBody : std::string());
                if (reply.closeAfter < all.size()) all.resize(reply.closeAfter);
                if (reply.endlessLine) {
                    bool sending = SendAll(s, all.data(), all.size());
                    const std::string filler(65536, 'a');
                    while (sending && !m_stopping.load()) sending = SendAll(s, filler.data(), filler.size());
                } else if (reply.dripPiece == 0) {
                    SendAll(s, all.data(), all.size());
                } else {
                    for (std::size_t at = 0; at < all.size() && !m_stopping.load(); at += reply.dripPiece) {
                        if (at > 0) Pause(reply.dripPauseMs, m_stopping);
                        if (!SendAll(s, all.data() + at, std::min(reply.dripPiece, all.size() - at))) break;
                    }
                }
                shutdown(s, kShutSend);
            }
        }
    }
    // Whatever else the client sends, until it closes.
    while (open && ReceiveSome(s, in, m_stopping)) {
    }
    std::lock_guard<std::mutex> lock(m_lock);
    connection->done = true;
    m_changed.notify_all();
}

std::vector<std::string> HttpTestServer::Requests(std::size_t atLeast)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(30), [this, atLeast] {
        return m_connections.size() >= atLeast && std::all_of(m_connections.begin(), m_connections.end(), [](Connection* c) { return c->done; });
    });
    std::vector<std::string> requests;
    for (Connection* c : m_connections) requests.push_back(c->done ? c->received : "(connection still open)");
    return requests;
}

std::size_t HttpTestServer::Connections()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections.size();
}

void HttpTestServer::Stop()
{
    if (!m_listening) return;
    m_stopping.store(true);
    if (m_acceptor.joinable()) m_acceptor.join();
    CloseSock(static_cast<Sock>(m_listener));
    std::vector<Connection*> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections.swap(m_connections);
        for (Connection* c : connections) shutdown(c->socket, kShutBoth);  // wakes a blocked send
    }
    for (Connection* c : connections) {
        if (c->thread.joinable()) c->thread.join();
        CloseSock(c->socket);
        delete c;
    }
    m_listening = false;
}

}  // namespace tctest
