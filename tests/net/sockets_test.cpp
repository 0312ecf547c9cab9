// The sockets the library uses: the Winsock subset through the library's own table (on Windows
// the system's ws2_32, on native our platform layer: the same expectations hold for both), and
// the socket streams over it.
#include "net/net_support.h"
#include "net/socket_streams.h"
#include "support/streams.h"

#include <atomic>
#include <stdexcept>
#include <cstring>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using tc::WinsockFunctions;

// The Winsock numbers (the same on every target: they are the interface).
constexpr int kAfInet = 2;
constexpr int kSockStream = 1;
constexpr int kSolSocket = 0xFFFF;
constexpr int kRcvTimeo = 0x1006;
constexpr int kShutBoth = 2;
using tctest::HttpReply;
using tctest::HttpTestServer;

const WinsockFunctions& Ws()
{
    const WinsockFunctions* ws = tc::Winsock();
    if (!ws) throw std::runtime_error("no sockets library");
    static bool started = [ws] {
        tc::WSADATA data;
        return ws->startup(0x0202, &data) == 0;
    }();
    EXPECT_TRUE(started);
    return *ws;
}

constexpr tc::SOCKET kInvalid = static_cast<tc::SOCKET>(~static_cast<tc::SOCKET>(0));

// A connected socket to 127.0.0.1:`port`, or kInvalid.
tc::SOCKET ConnectTo(std::uint16_t port)
{
    const WinsockFunctions& ws = Ws();
    tc::SOCKET s = ws.open(kAfInet, kSockStream, 0);
    if (s == kInvalid) return s;
    tc::sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = kAfInet;
    address.sin_port = ws.hostToNetwork16(port);
    const CV_Byte loopback[4] = {127, 0, 0, 1};
    std::memcpy(&address.sin_addr, loopback, 4);
    if (ws.connect(s, reinterpret_cast<const tc::sockaddr*>(&address), sizeof address) != 0) {
        ws.close(s);
        return kInvalid;
    }
    return s;
}

std::uint16_t ClosedPort()
{
    HttpTestServer gone;  // a port that was free a moment ago and has no listener now
    std::uint16_t port = gone.Port();
    gone.Stop();
    return port;
}

TEST(Winsock, ByteOrderAndTheThreadsError)
{
    const WinsockFunctions& ws = Ws();
    EXPECT_EQ(ws.hostToNetwork16(0x1234), 0x3412);
    EXPECT_EQ(ws.hostToNetwork16(80), 0x5000);
    ws.setLastError(10060);
    EXPECT_EQ(ws.lastError(), 10060);
    ws.setLastError(0);
    EXPECT_EQ(ws.lastError(), 0);
}

TEST(WinsockThreads, EachThreadHasItsOwnErrorAndNameAnswer)
{
    const WinsockFunctions& ws = Ws();
    ws.setLastError(10054);
    tc::hostent* mine = ws.hostByName("127.0.0.1");
    ASSERT_NE(mine, nullptr);
    std::atomic<int> otherError{-1};
    std::atomic<bool> otherFound{false};
    std::thread other([&] {
        otherError = ws.lastError();
        ws.setLastError(10022);
        tc::hostent* theirs = ws.hostByName("127.0.0.2");
        otherFound = theirs && theirs->h_addr_list[0] && static_cast<CV_Byte>(theirs->h_addr_list[0][3]) == 2;
    });
    other.join();
    EXPECT_EQ(otherError.load(), 0);  // a new thread starts without an error
    EXPECT_TRUE(otherFound.load());
    const CV_Byte expected[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(mine->h_addr_list[0], expected, 4), 0);  // untouched by the other thread
    EXPECT_EQ(mine->h_length, 4);
    EXPECT_EQ(mine->h_addrtype, kAfInet);
}

TEST(Winsock, LocalhostResolvesToTheLoopbackFirst)
{
    tc::hostent* found = Ws().hostByName("localhost");
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->h_addr_list[0], nullptr);
    EXPECT_EQ(static_cast<CV_Byte>(found->h_addr_list[0][0]), 127);
}

#if !defined(_WIN32)
// Names that cannot be host names are not found, and the system's resolver is not asked (the
// windows target's resolver is the system's own, which may ask the network, so not there).
TEST(Winsock, TextsThatCannotBeHostNamesAreNotLookedUp)
{
    for (const char* name : {"host:8080", "", "a b", "x/y", "%20127", "\x01"}) {
        SCOPED_TRACE(name);
        Ws().setLastError(0);
        EXPECT_EQ(Ws().hostByName(name), nullptr);
        EXPECT_EQ(Ws().lastError(), 11001);  // WSAHOST_NOT_FOUND
    }
    EXPECT_EQ(Ws().hostByName(std::string(256, 'a').c_str()), nullptr);
}

TEST(Winsock, OnlyTheReceiveTimeoutOptionIsTaken)
{
    const WinsockFunctions& ws = Ws();
    tc::SOCKET s = ws.open(kAfInet, kSockStream, 0);
    ASSERT_NE(s, kInvalid);
    DWORD value = 100;
    EXPECT_EQ(ws.setOption(s, kSolSocket, kRcvTimeo, reinterpret_cast<const char*>(&value), 4), 0);
    EXPECT_EQ(ws.setOption(s, kSolSocket, 0x1005, reinterpret_cast<const char*>(&value), 4), -1);
    EXPECT_EQ(ws.lastError(), 10042);  // WSAENOPROTOOPT
    EXPECT_EQ(ws.setOption(s, 1, kRcvTimeo, reinterpret_cast<const char*>(&value), 4), -1);  // POSIX's SOL_SOCKET
    EXPECT_EQ(ws.lastError(), 10022);
    EXPECT_EQ(ws.setOption(s, kSolSocket, kRcvTimeo, reinterpret_cast<const char*>(&value), 2), -1);
    EXPECT_EQ(ws.lastError(), 10014);  // WSAEFAULT
    EXPECT_EQ(ws.close(s), 0);
}

// A socket is never 0, 1 or 2, even when those descriptors are free: 0 means "none" to callers.
TEST(Winsock, SocketsAreNeverTheStandardStreamsNumbers)
{
    const WinsockFunctions& ws = Ws();
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    tc::SOCKET s = ws.open(kAfInet, kSockStream, 0);
    dup2(saved, 0);
    close(saved);
    ASSERT_NE(s, kInvalid);
    EXPECT_GE(s, 3u);
    EXPECT_EQ(ws.close(s), 0);
}
#endif

TEST(Winsock, HandlesTheLibraryDidNotMakeAreNoSockets)
{
    const WinsockFunctions& ws = Ws();
    char byte = 0;
    for (tc::SOCKET bogus : {tc::SOCKET(0), tc::SOCKET(1), tc::SOCKET(2), tc::SOCKET(0x7FFF0001)}) {
        SCOPED_TRACE(bogus);
        EXPECT_EQ(ws.close(bogus), -1);
        EXPECT_EQ(ws.lastError(), 10038);  // WSAENOTSOCK
        EXPECT_EQ(ws.receive(bogus, &byte, 1, 0), -1);
        EXPECT_EQ(ws.lastError(), 10038);
        EXPECT_EQ(ws.send(bogus, &byte, 1, 0), -1);
        EXPECT_EQ(ws.lastError(), 10038);
    }
    tc::SOCKET s = ws.open(kAfInet, kSockStream, 0);
    ASSERT_NE(s, kInvalid);
    EXPECT_EQ(ws.close(s), 0);
    EXPECT_EQ(ws.close(s), -1);  // closed once only
    EXPECT_EQ(ws.lastError(), 10038);
}

TEST(Winsock, ConnectingToAPortWithoutListenerIsRefused)
{
    const WinsockFunctions& ws = Ws();
    std::uint16_t port = ClosedPort();
    tc::SOCKET s = ws.open(kAfInet, kSockStream, 0);
    ASSERT_NE(s, kInvalid);
    tc::sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = kAfInet;
    address.sin_port = ws.hostToNetwork16(port);
    const CV_Byte loopback[4] = {127, 0, 0, 1};
    std::memcpy(&address.sin_addr, loopback, 4);
    ws.setLastError(0);
    EXPECT_EQ(ws.connect(s, reinterpret_cast<const tc::sockaddr*>(&address), sizeof address), -1);
    EXPECT_EQ(ws.lastError(), 10061);  // WSAECONNREFUSED
    ws.close(s);
}

TEST(Winsock, AReceiveThatWaitsTooLongReportsTimedOut)
{
    HttpTestServer server;
    HttpReply silent;
    silent.silent = true;
    server.SetReply(silent);
    const WinsockFunctions& ws = Ws();
    tc::SOCKET s = ConnectTo(server.Port());
    ASSERT_NE(s, kInvalid);
    DWORD timeout = 50;
    ASSERT_EQ(ws.setOption(s, kSolSocket, kRcvTimeo, reinterpret_cast<const char*>(&timeout), 4), 0);
    const char request[] = "GET http://x/ HTTP/1.0\r\n\r\n";
    ASSERT_EQ(ws.send(s, request, sizeof request - 1, 0), static_cast<int>(sizeof request - 1));
    char byte;
    EXPECT_EQ(ws.receive(s, &byte, 1, 0), -1);
    EXPECT_EQ(ws.lastError(), 10060);  // WSAETIMEDOUT
    EXPECT_EQ(ws.close(s), 0);
}

TEST(Winsock, SendingToAClosedPeerFailsWithoutEndingTheProcess)
{
    HttpTestServer server;
    HttpReply none;
    none.head = "";
    server.SetReply(none);  // reads the request, closes its side, reads until the client goes
    const WinsockFunctions& ws = Ws();
    tc::SOCKET s = ConnectTo(server.Port());
    ASSERT_NE(s, kInvalid);
    const char request[] = "GET http://x/ HTTP/1.0\r\n\r\n";
    ASSERT_GT(ws.send(s, request, sizeof request - 1, 0), 0);
    char byte;
    EXPECT_EQ(ws.receive(s, &byte, 1, 0), 0);  // the server's end
    server.Stop();                              // now the server's socket is gone altogether
    std::string block(65536, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) result = ws.send(s, block.data(), static_cast<int>(block.size()), 0);
    EXPECT_EQ(result, -1);
    int error = ws.lastError();
    EXPECT_TRUE(error == 10054 || error == 10053 || error == 10058) << error;
    ws.close(s);
}

// What the client's abort relies on, on native. (Windows wakes no blocked call this way, nor
// does Wine; the input stream waits in slices there instead.)
TEST(WinsockThreads, ShuttingASocketDownWakesAReceiveBlockedOnAnotherThread)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows sockets do not end a blocked receive at shutdown";
#endif
    HttpTestServer server;
    HttpReply silent;
    silent.silent = true;
    server.SetReply(silent);
    const WinsockFunctions& ws = Ws();
    tc::SOCKET s = ConnectTo(server.Port());
    ASSERT_NE(s, kInvalid);
    const char request[] = "GET http://x/ HTTP/1.0\r\n\r\n";
    ASSERT_GT(ws.send(s, request, sizeof request - 1, 0), 0);
    std::atomic<int> received{1};
    std::thread reader([&] {
        char byte;
        received = ws.receive(s, &byte, 1, 0);  // no timeout: only the shutdown ends it
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ws.shutdown(s, kShutBoth), 0);
    reader.join();
    EXPECT_LE(received.load(), 0);
    ws.close(s);
}

// --- The socket streams ---------------------------------------------------------------------------

TEST(SocketAddresses, DottedHosts)
{
    struct Case {
        const char* host;
        bool dotted;
        CV_Byte bytes[4];
    } cases[] = {
        {"10.0.0.1", true, {10, 0, 0, 1}},
        {"10 . 0 . 0 . 1", true, {10, 0, 0, 1}},
        {" 127 . 0 . 0 . 1 ", true, {127, 0, 0, 1}},
        {"\t127.\n0.0 .1", true, {127, 0, 0, 1}},
        {"300.1.1.1", true, {44, 1, 1, 1}},
        {"256.257.258.511", true, {0, 1, 2, 255}},
        {"-1.0.0.1", true, {255, 0, 0, 1}},
        {"+10.0.0.1", true, {10, 0, 0, 1}},
        {"1.2.3.4:8080", true, {1, 2, 3, 4}},  // whatever follows the fourth number is ignored
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"4294967297.0.0.1", true, {1, 0, 0, 1}},
        {"99999999999999999999.0.0.1", true, {0xFF, 0, 0, 1}},  // (10^20 - 1) mod 2^32 ends in 0xFF
        {"1.2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1..2.3.4", false, {}},
        {"a.b.c.d", false, {}},
        {"localhost", false, {}},
        {"1 2.3.4.5", false, {}},
        {"- 1.2.3.4", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CV_Byte bytes[4] = {9, 9, 9, 9};
        EXPECT_EQ(tc::ParseDottedAddress(c.host, bytes), c.dotted);
        if (c.dotted) {
            EXPECT_EQ(std::memcmp(bytes, c.bytes, 4), 0);
        }
    }
}

class SocketStreams : public tctest::ProxiedServer {
protected:
    // An input stream connected through the proxy, the request already sent.
    CV_Ptr<tc::CV_SocketIStream> Open(CV_Int32 timeout = 10000)
    {
        CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
        out->Connect("//origin.test/s", timeout);
        const char request[] = "GET http://origin.test/s HTTP/1.0\r\n\r\n";
        out->Write(request, sizeof request - 1);
        CV_Ptr<tc::CV_SocketIStream> in(new tc::CV_SocketIStream());
        in->SetSocket(out->DetachSocket());
        EXPECT_EQ(out->Handle(), 0u);
        return in;
    }
};

TEST_F(SocketStreams, AShortReadCountsWithAPointerAndFailsWithout)
{
    HttpReply reply;
    reply.head = "0123456789";
    server.SetReply(reply);
    CV_Ptr<tc::CV_SocketIStream> in = Open();
    char buffer[1024];
    CV_UInt32 got = 0;
    in->Read(buffer, sizeof buffer, &got);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Nothing more: even with a pointer, a read that gets nothing fails.
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(buffer, sizeof buffer, &got); }), CV_E_READ);

    CV_Ptr<tc::CV_SocketIStream> again = Open();
    EXPECT_EQ(tctest::ErrorOf([&] { again->Read(buffer, sizeof buffer, nullptr); }), CV_E_READ);
}

TEST_F(SocketStreams, AReadWaitsForEveryByteAskedFor)
{
    HttpReply reply;
    reply.head = tctest::PatternBody(5000);
    reply.dripPiece = 333;
    reply.dripPauseMs = 1;
    server.SetReply(reply);
    CV_Ptr<tc::CV_SocketIStream> in = Open();
    std::string all(5000, '\0');
    in->Read(&all[0], 4000, nullptr);
    CV_UInt32 got = 0;
    in->Read(&all[4000], 1000, &got);
    EXPECT_EQ(got, 1000u);
    EXPECT_TRUE(all == reply.head);
}

TEST_F(SocketStreams, APeerThatSaysNothingFailsAfterSixTimeouts)
{
    HttpReply silent;
    silent.silent = true;
    server.SetReply(silent);
    CV_Ptr<tc::CV_SocketIStream> in = Open(60);
    char byte;
    CV_UInt32 got = 0;
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(&byte, 1, &got); }), CV_E_FAIL);
}

TEST_F(SocketStreams, TheStreamsAreTheirOwnStreamsAndNothingBeneath)
{
    CV_Ptr<tc::CV_SocketIStream> in = Open();
    EXPECT_EQ(in->ClassId(), 0u);
    EXPECT_EQ(in->FindStream(0), static_cast<CVI_Stream*>(in.Get()));
    EXPECT_EQ(in->FindStream(CV_CLSID_BufferedIStream), nullptr);
    EXPECT_NE(CV_Query<CVI_IStream>(in.Get()), nullptr);
    EXPECT_EQ(CV_Query<CVI_OStream>(in.Get()), nullptr);
    CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
    EXPECT_NE(CV_Query<CVI_OStream>(out.Get()), nullptr);
    EXPECT_EQ(CV_Query<CVI_IStream>(out.Get()), nullptr);
}

TEST_F(SocketStreams, StreamsWithoutASocketFail)
{
    CV_Ptr<tc::CV_SocketIStream> in(new tc::CV_SocketIStream());
    CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
    char byte = 0;
    CV_UInt32 got;
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(&byte, 1, &got); }), CV_E_READ);
    EXPECT_EQ(tctest::ErrorOf([&] { out->Write(&byte, 1); }), CV_E_WRITE);
}

TEST_F(SocketStreams, WritingToAClosedConnectionFails)
{
    HttpReply reply;
    reply.head = "";
    server.SetReply(reply);
    CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
    out->Connect("//origin.test/", 10000);
    const char request[] = "GET http://origin.test/ HTTP/1.0\r\n\r\n";
    out->Write(request, sizeof request - 1);
    server.Stop();
    std::string block(65536, 'w');
    EXPECT_EQ(tctest::ErrorOf([&] {
                  for (int i = 0; i < 100; ++i) out->Write(block.data(), static_cast<CV_UInt32>(block.size()));
              }),
              CV_E_WRITE);
}

TEST_F(SocketStreams, DetachedSocketsStayOpenAndHeldOnesCloseWithTheirHolder)
{
    server.SetReply(HttpReply());
    CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
    out->Connect("//origin.test/", 10000);
    tc::SOCKET s = out->DetachSocket();
    ASSERT_NE(s, 0u);
    out.Reset();  // the socket is not closed with it
    const char request[] = "GET http://origin.test/ HTTP/1.0\r\n\r\n";
    EXPECT_EQ(Ws().send(s, request, sizeof request - 1, 0), static_cast<int>(sizeof request - 1));
    CV_Ptr<tc::CV_SocketIStream> in(new tc::CV_SocketIStream());
    in->SetSocket(s);
    char head[19];
    in->Read(head, sizeof head, nullptr);
    EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.0 200 OK\r\n\r\n");
    in.Reset();  // closes: the server sees the connection end
    EXPECT_EQ(OnlyRequest(), request);
    EXPECT_EQ(Ws().close(s), -1);
}

TEST_F(SocketStreams, ConnectFailures)
{
    tctest::ClearProxy();
    CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
    EXPECT_EQ(tctest::ErrorOf([&] { out->Connect("origin.test/x", 1000); }), CV_E_FAIL);  // not "//host"
    EXPECT_EQ(tctest::ErrorOf([&] { out->Connect("//", 1000); }), CV_E_FAIL);
#if !defined(_WIN32)
    // A port in the url stays part of the host name, which is then no name at all (asked of
    // no resolver on the native target).
    EXPECT_EQ(tctest::ErrorOf([&] { out->Connect("//host:8080/x", 1000); }), CV_E_NOINTERFACE);
    EXPECT_NE(out->Handle(), 0u);  // the socket made stays held
#endif
    // The proxy is the endpoint: one without a listener refuses the connection.
    std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    tctest::SetProxy(closed.c_str());
    EXPECT_EQ(tctest::ErrorOf([&] { out->Connect("//origin.test/", 1000); }), CV_E_PENDING);
    EXPECT_NE(out->Handle(), 0u);
}

// Without a proxy the connection goes to the url's host on port 80, which a test may listen on
// only where it is allowed to (as root).
class PortEighty : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        tctest::ClearProxy();
        if (!server.Listening()) GTEST_SKIP() << "cannot listen on 127.0.0.1:80 here (" << server.Failure() << ")";
    }
    void TearDown() override
    {
        server.Stop();
        HeapChecked::TearDown();
    }
    HttpTestServer server{80};
};

// One test: parallel test processes would compete for the one port.
TEST_F(PortEighty, WithoutAProxyConnectionsGoToTheUrlsHostOnPort80)
{
    // Dotted hosts, blanks around the numbers and the dots allowed, connect without a lookup.
    server.SetReply(HttpReply());
    for (const char* url : {"// 127 . 0 . 0 . 1 /x", "//127.0.0.1/x", "//127.0.0.1:8080/x", "//\t127.0.0.1\t/x"}) {
        SCOPED_TRACE(url);
        CV_Ptr<tc::CV_SocketOStream> out(new tc::CV_SocketOStream());
        out->Connect(url, 10000);
        out->Write("GET / HTTP/1.0\r\n\r\n", 18);
    }
    EXPECT_EQ(server.Requests(4).size(), 4u);

    // The client: the port written in the url is not recognised.
    HttpReply reply;
    reply.body = "from port 80";
    server.SetReply(reply);
    CV_Ptr<CVI_HttpClient> client = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
    CV_AutoBlock data;
    client->GetData("http://127.0.0.1:1234/page", data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Data()), data.Size()), "from port 80");
    std::vector<std::string> requests = server.Requests(5);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4], "GET http://127.0.0.1:1234/page HTTP/1.0\r\n\r\n");
}

}  // namespace
