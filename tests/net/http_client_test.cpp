// The HTTP client (class 0x10101) against the test server, reached through the user's proxy
// setting: the request bytes, the status rules, bodies of every awkward length, faulty servers,
// progress, cancelling and aborting, the raw streams.
#include "net/net_support.h"
#include "support/streams.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using tctest::HttpReply;
using tctest::PatternBody;

// Copies a block's bytes into a string. Data() is read only when Size() is nonzero, so an empty
// block gives an empty string.
std::string Text(const CV_AutoBlock& block)
{
    return block.Size() ? std::string(reinterpret_cast<const char*>(block.Data()), block.Size()) : std::string();
}

// Takes TextSize() bytes starting at Line(0), so the terminating zero comes along: a body "body"
// yields the 5-byte string "body\0" that the GET test compares against.
std::string Text(const CV_TextBuffer& text)
{
    return text.TextSize() ? std::string(text.Line(0), text.TextSize()) : std::string();
}

// Builds a reply with only head and body set. Every other HttpReply field keeps its default, so
// tests that need drip, silence or an early close set those afterwards.
HttpReply Reply(const std::string& head, const std::string& body)
{
    HttpReply reply;
    reply.head = head;
    reply.body = body;
    return reply;
}

// Adds nothing: the tests use the server, client, options and OnlyRequest that
// tctest::ProxiedServer provides.
class HttpClient : public tctest::ProxiedServer {};

TEST_F(HttpClient, IsRegisteredWithItsInterfaces)
{
    CV_Ptr<CV_Object> object = CV_Create<CV_Object>(CV_CLSID_HttpClient);
    EXPECT_EQ(object->ClassId(), CV_CLSID_HttpClient);
    EXPECT_NE(CV_Query<CVI_HttpClient>(object.Get()), nullptr);
    EXPECT_NE(CV_Query<CVI_HttpOptions>(object.Get()), nullptr);
    EXPECT_NE(CV_Query<CVI_HttpAbort>(object.Get()), nullptr);
    const CV_InterfaceNode* node = object->Interfaces();
    std::vector<CV_InterfaceId> ids;
    for (; node; node = node->next) ids.push_back(node->id);
    // The list is walked in order, and the expected vector fixes that order (0 first, then
    // 0x1000B, 0x10014, 0x10013), so adding or reordering an interface fails this check.
    EXPECT_EQ(ids, (std::vector<CV_InterfaceId>{0, 0x1000B, 0x10014, 0x10013}));
}

TEST_F(HttpClient, GetSendsTheAbsoluteRequestLineAndNothingElse)
{
    struct Case {
        const char* url;
        const char* request;
    } cases[] = {
        {"http://origin.test/a/b.html", "GET http://origin.test/a/b.html HTTP/1.0\r\n\r\n"},
        {"//origin.test/a b  c", "GET http://origin.test/a%20b%20%20c HTTP/1.0\r\n\r\n"},
        {"origin.test", "GET http://origin.test HTTP/1.0\r\n\r\n"},
        {"http//origin.test/x?q=1&r=2", "GET http://origin.test/x?q=1&r=2 HTTP/1.0\r\n\r\n"},
    };
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "body"));
    // Each case is fetched twice, GetData then GetText, so request i belongs to case i / 2. With
    // four cases the server should see eight requests, and request 5 is the GetText of
    // "origin.test".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CV_AutoBlock data;
        client->GetData(c.url, data);
        EXPECT_EQ(Text(data), "body");
        CV_TextBuffer text;
        client->GetText(c.url, text);
        EXPECT_EQ(Text(text), std::string("body", 5));
    }
    std::vector<std::string> requests = server.Requests(2 * (sizeof cases / sizeof cases[0]));
    // Asserting the count first keeps the indexing below within the vector.
    ASSERT_EQ(requests.size(), 2 * (sizeof cases / sizeof cases[0]));
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i], cases[i / 2].request);
}

TEST_F(HttpClient, TheProxyMayBeNamedForHttpAmongOthers)
{
    // Only the http entry names the test server. The ftp and https entries point at ports 1 and 2
    // of the local host, so the request reaches the server only if the client picks the http entry
    // out of the list.
    std::string setting = "ftp=127.0.0.1:1;http=" + tctest::ProxyFor(server) + ";https=127.0.0.1:2";
    tctest::SetProxy(setting.c_str());
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "via proxy"));
    CV_AutoBlock data;
    client->GetData("//origin.test/", data);
    EXPECT_EQ(Text(data), "via proxy");
    EXPECT_EQ(OnlyRequest(), "GET http://origin.test/ HTTP/1.0\r\n\r\n");
}

TEST_F(HttpClient, UrlsThatCouldAddLinesToTheRequestAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        std::string url;
        bool spaceOnly;  // refused only where the url is used as it is
    } cases[] = {
        {"//origin.test/a\r\nHost: evil", false},
        {"//origin.test/a\nX: 1", false},
        {"//origin.test/a\rb", false},
        {"//origin.test/\tx", false},
        {"//origin.test/\x01", false},
        {"//origin.test/\x1f", false},
        {std::string("//origin.test/a") + '\x1b', false},
        {"//origin.test/a b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const char* url = c.url.c_str();
        // Presetting "kept" lets the check below show that a refused url leaves the output
        // untouched, unlike a status failure, which empties it.
        CV_AutoBlock data = tctest::BlockOf("kept");
        CV_TextBuffer text;
        CV_Ptr<CVI_IStream> stream;
        // GetData and GetText percent-encode a space, as the GET cases above show, so they refuse
        // only the control-character cases. Post and both stream openers refuse every case.
        if (!c.spaceOnly) {
            EXPECT_EQ(tctest::ErrorOf([&] { client->GetData(url, data); }), CV_E_INVALIDARG);
            EXPECT_EQ(Text(data), "kept");
            EXPECT_EQ(tctest::ErrorOf([&] { client->GetText(url, text); }), CV_E_INVALIDARG);
        }
        EXPECT_EQ(tctest::ErrorOf([&] { client->Post(url, data, text); }), CV_E_INVALIDARG);
        EXPECT_EQ(tctest::ErrorOf([&] { client->OpenStream(url, stream.Receive()); }), CV_E_INVALIDARG);
        EXPECT_EQ(tctest::ErrorOf([&] { client->OpenCompressedStream(url, stream.Receive()); }), CV_E_INVALIDARG);
    }
    CV_AutoBlock data;
    CV_TextBuffer text;
    CV_Ptr<CVI_IStream> stream;
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData(nullptr, data); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetText(nullptr, text); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { client->Post(nullptr, data, text); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { client->OpenStream(nullptr, stream.Receive()); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { client->OpenCompressedStream(nullptr, stream.Receive()); }), CV_E_INVALIDARG);
    // One request that is sent: once its response is in, any earlier connection would have
    // been accepted before it.
    client->GetData("//origin.test/ok", data);
    EXPECT_EQ(server.Requests(1), std::vector<std::string>{"GET http://origin.test/ok HTTP/1.0\r\n\r\n"});
}

TEST_F(HttpClient, StatusLineRules)
{
    struct Case {
        std::string head;
        CV_HRESULT error;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", 0},
        {"HTTP/1.1 200 OK\r\n\r\n", 0},
        {"HTTP/1.0 200 OK\n\n", 0},                          // bare LF line ends
        {"HTTP/1.0 200 OK\r\r\n\r\r\r\n", 0},                // CR dropped wherever it is
        {"HT\rTP/1.0 2\r00 O\rK\r\n\r\n", 0},
        {"HTTP/1.0 200 OK\r\nServer: x\r\nContent-Length: 1\r\n\r\n", 0},  // the length is not consulted
        {"HTTP/1.0 200OK\r\n\r\n", 0},                        // as sscanf reads "%u %[^\n]"
        {"HTTP/  1.0   200   OK\r\n\r\n", 0},
        {"HTTP/2 200 OK\r\n\r\n", 0},
        {"HTTP/1e0 200 OK\r\n\r\n", 0},
        {"HTTP/0.9 200 OK\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/0.99 200 OK\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/-1.0 200 OK\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/1.0 404 Not Found\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/1.0 201 Created\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/1.0 302 Found\r\nLocation: http://elsewhere/\r\n\r\n", CV_E_ACCESSDENIED},
        {"HTTP/1.0 0200 OK\r\n\r\n", 0},
        {"HTTP/1.0 4294967496 OK\r\n\r\n", 0},               // 2^32 + 200: taken modulo 2^32
        {"HTTP/1.0 200\r\n\r\n", CV_E_POINTER},                // no reason text
        {"HTTP/1.0 200 \r\n\r\n", CV_E_POINTER},
        {"http/1.0 200 OK\r\n\r\n", CV_E_POINTER},
        {"HTTP/x 200 OK\r\n\r\n", CV_E_POINTER},
        {"HTTP/1.0 OK\r\n\r\n", CV_E_POINTER},
        {"200 OK\r\n\r\n", CV_E_POINTER},
        {"\r\n", CV_E_POINTER},                                // the header ends before a status line
        {"Server: x\r\nHTTP/1.0 200 OK\r\n\r\n", CV_E_POINTER},  // the first line must be it
        {std::string("HTTP/1.0 200 \0OK\r\n\r\n", 19), CV_E_POINTER},  // the line ends at a zero byte
        {"HTTP/1.0 200 OK\r\n", CV_E_READ},                    // closed inside the header
        {"HTTP/1.0 200 OK", CV_E_READ},
        {"", CV_E_READ},
    };
    // An error of 0 means the call returned normally. From the table: a version below 1.0 or any
    // status but 200 gives CV_E_ACCESSDENIED, an unreadable status line gives CV_E_POINTER, and a
    // connection that ends inside the header gives CV_E_READ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        server.SetReply(Reply(c.head, "the body"));
        // Presetting "old" lets the check below tell an emptied block from one left untouched.
        CV_AutoBlock data = tctest::BlockOf("old");
        EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/s", data); }), c.error);
        EXPECT_EQ(Text(data), c.error ? "" : "the body");  // emptied first, filled only on success
    }
}

TEST_F(HttpClient, AFirstLineThatIsNoStatusLineFailsAtOnceWhateverFollows)
{
    HttpReply reply;
    reply.head = "garbage\r\n";
    reply.endlessLine = true;  // without the early check this would run into the header bound
    server.SetReply(reply);
    CV_AutoBlock data;
    // The code is CV_E_POINTER, the status-line error, not the CV_E_FAIL that the header bound
    // gives.
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), CV_E_POINTER);
}

TEST_F(HttpClient, BodiesOfEveryLengthArriveWholeWithProgressPerChunk)
{
    // The sizes sit on and around multiples of the 1024-byte progress step, plus one empty body
    // and two large ones.
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 3000u, 4096u, 65536u, 1000000u}) {
        SCOPED_TRACE(size);
        std::string body = PatternBody(size);
        server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", body));
        tctest::ProgressLog progress;
        client->SetProgressSink(&progress);
        CV_AutoBlock data;
        client->GetData("//origin.test/body", data);
        EXPECT_EQ(data.Size(), size);
        EXPECT_TRUE(Text(data) == body);

        // Progress starts with 0, then reports once per full 1024 bytes, then reports the total if
        // it is not a multiple. So 2500 bytes give {0, 1024, 2048, 2500}, 1024 gives {0, 1024},
        // and 0 gives {0}.
        std::vector<CV_Int32> expected{0};
        for (std::size_t done = 1024; done <= size; done += 1024) expected.push_back(static_cast<CV_Int32>(done));
        if (size % 1024) expected.push_back(static_cast<CV_Int32>(size));
        EXPECT_EQ(progress.reports, expected);

        CV_TextBuffer text;
        // The sink is cleared before GetText, so the comparison below shows that nothing more
        // reached it.
        client->SetProgressSink(nullptr);
        client->GetText("//origin.test/body", text);
        EXPECT_EQ(text.TextSize(), size + 1);  // the body and its terminating zero
        EXPECT_EQ(progress.reports, expected);  // the sink was removed
    }
}

TEST_F(HttpClient, GetTextOfAnEmptyBodyIsOneZeroByte)
{
    // Even an empty body comes back as one zero byte, which makes one empty line.
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", ""));
    CV_TextBuffer text;
    client->GetText("//origin.test/", text);
    ASSERT_EQ(text.TextSize(), 1u);
    EXPECT_EQ(text.LineCount(), 1u);
    EXPECT_STREQ(text.Line(0), "");
}

TEST_F(HttpClient, GetTextIndexesTheLinesOfTheBody)
{
    // Lines break at CRLF and at a bare LF alike, and the last line is counted without a line end.
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "one\r\ntwo\nthree"));
    CV_TextBuffer text;
    client->GetText("//origin.test/", text);
    ASSERT_EQ(text.LineCount(), 3u);
    EXPECT_STREQ(text.Line(0), "one");
    EXPECT_STREQ(text.Line(1), "two");
    EXPECT_STREQ(text.Line(2), "three");
}

TEST_F(HttpClient, AConnectionClosedEarlyEndsTheBodyWhereItStops)
{
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    const std::string body = PatternBody(5000);
    // keep counts body bytes; a keep of 0 ends the connection right after the header.
    for (std::size_t keep : {std::size_t(0), std::size_t(1), std::size_t(1024), std::size_t(2047), std::size_t(4999)}) {
        SCOPED_TRACE(keep);
        HttpReply reply = Reply(head, body);
        // closeAfter counts from the start of the reply, so the head's size is added to reach into
        // the body.
        reply.closeAfter = head.size() + keep;
        server.SetReply(reply);
        CV_AutoBlock data;
        // The call is not wrapped in ErrorOf: a connection that ends early ends the body, and the
        // truncated body is returned as a success.
        client->GetData("//origin.test/", data);
        EXPECT_TRUE(Text(data) == body.substr(0, keep));
    }
}

TEST_F(HttpClient, ASlowDripArrivesWhole)
{
    HttpReply reply = Reply("HTTP/1.0 200 OK\r\nServer: drip\r\n\r\n", PatternBody(3000));
    // Pieces of 97 bytes end at offsets that match neither the end of the header nor the 1024-byte
    // progress steps, so partial reads must be joined on both sides of the header end.
    reply.dripPiece = 97;
    reply.dripPauseMs = 2;
    server.SetReply(reply);
    CV_AutoBlock data;
    client->GetData("//origin.test/", data);
    EXPECT_TRUE(Text(data) == reply.body);
}

TEST_F(HttpClient, ASilentServerFailsAfterSixTimeouts)
{
    HttpReply reply;
    reply.silent = true;
    server.SetReply(reply);
    // The 100 ms timeout keeps the failure quick; it ends as CV_E_FAIL.
    options->SetTimeout(100);
    CV_AutoBlock data = tctest::BlockOf("old");
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), CV_E_FAIL);
    // On this failure GetData has emptied its block, while GetText below leaves its buffer as it
    // was.
    EXPECT_EQ(data.Size(), 0u);
    CV_TextBuffer text;
    text.Load("kept", 5);
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetText("//origin.test/", text); }), CV_E_FAIL);
    EXPECT_STREQ(text.Line(0), "kept");
}

TEST_F(HttpClient, SilenceInTheBodyFailsToo)
{
    HttpReply reply = Reply("HTTP/1.0 200 OK\r\n\r\n", "part of a body");
    reply.dripPiece = 5;
    reply.dripPauseMs = 60000;  // then nothing more while the test runs
    server.SetReply(reply);
    options->SetTimeout(100);
    CV_AutoBlock data;
    // The timeout also applies once part of the reply has arrived, and the block is still emptied.
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), CV_E_FAIL);
    EXPECT_EQ(data.Size(), 0u);
}

TEST_F(HttpClient, AHeaderThatNeverEndsIsRefusedAtItsBound)
{
    // The bound is 65536 bytes of header block, line ends and the empty line included.
    CV_AutoBlock data = tctest::BlockOf("old");
    const std::string status = "HTTP/1.0 200 OK\r\n";
    for (std::size_t total : {std::size_t(65536), std::size_t(65537)}) {
        SCOPED_TRACE(total);
        std::string head = status;
        while (head.size() + 102 < total) head += "X-Line: " + std::string(90, 'v') + "\r\n";  // 100 bytes a line
        // The last line carries 12 fixed bytes: "X-Last: ", its CRLF and the closing CRLF. For
        // 65536, the 17-byte status line and 655 filler lines make 65517 bytes, leaving 19, so the
        // line gets 7 'w's; for 65537 it gets 8.
        head += "X-Last: " + std::string(total - head.size() - 12, 'w') + "\r\n" + "\r\n";
        ASSERT_EQ(head.size(), total);
        server.SetReply(Reply(head, "body"));
        // (Asserted: without the bound the endless header below would never end.)
        ASSERT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), total <= 65536 ? 0 : CV_E_FAIL);
        // At exactly 65536 bytes the header is accepted; one byte more gives CV_E_FAIL and an
        // emptied block.
        EXPECT_EQ(Text(data), total <= 65536 ? "body" : "");
    }

    HttpReply endless;
    // This header never ends, so only the bound can stop the read.
    endless.head = "HTTP/1.0 200 OK\r\nX-Filler: ";
    endless.endlessLine = true;
    server.SetReply(endless);
    data = tctest::BlockOf("old");
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), CV_E_FAIL);
    EXPECT_EQ(data.Size(), 0u);
}

TEST_F(HttpClient, EachRequestHasAConnectionOfItsOwn)
{
    // The handler echoes the 25 bytes after "GET ", which for these urls are the absolute url and
    // " HT", so each body shows which request it answered.
    server.SetHandler([](const std::string& request) { return Reply("HTTP/1.0 200 OK\r\n\r\n", request.substr(4, 25)); });
    CV_AutoBlock first, second;
    client->GetData("//origin.test/one", first);
    client->GetData("//origin.test/two", second);
    EXPECT_EQ(Text(first), "http://origin.test/one HT");
    EXPECT_EQ(Text(second), "http://origin.test/two HT");
    // Two requests make two accepted connections: nothing is kept open between calls.
    EXPECT_EQ(server.Connections(), 2u);
}

TEST_F(HttpClient, PostSendsItsHeadWithBareLineEndsAndTheDataInPiecesWithProgress)
{
    struct Case {
        std::size_t size;
        bool sink;
        std::vector<CV_Int32> reports;
    } cases[] = {
        {2500, true, {1024, 2048, 2500}},
        {2048, true, {1024, 2048, 2048}},
        {1023, true, {1023}},
        {0, true, {0}},
        {5000, false, {}},
        {0, false, {}},
    };
    // The reply names the size of the request as the server received it, so the check below shows
    // that the whole head and payload arrived.
    server.SetHandler([](const std::string& request) { return Reply("HTTP/1.0 200 OK\r\n\r\n", "got " + std::to_string(request.size())); });
    // Upload progress has no leading 0. It reports once per full 1024 bytes and then the total, so
    // 2048 bytes report 2048 twice and 1023 bytes report once; with no sink nothing is logged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        tctest::ProgressLog progress;
        client->SetProgressSink(c.sink ? &progress : nullptr);
        std::string payload = PatternBody(c.size);
        CV_AutoBlock data = tctest::BlockOf(payload);
        CV_TextBuffer reply;
        client->Post("//origin.test/upload", data, reply);
        // Unlike the GET request line, the POST head ends its lines with a bare LF.
        std::string head = "POST http://origin.test/upload HTTP/1.0\nContent-Type: application/octet-stream\nContent-Length: " +
                           std::to_string(c.size) + "\n\n";
        // For 2500 bytes the head is 40 + 39 + 16 + 4 digits + 2 line ends = 101 bytes, so the
        // reply reads "got 2601".
        EXPECT_STREQ(reply.Line(0), ("got " + std::to_string(head.size() + c.size)).c_str());
        EXPECT_EQ(progress.reports, c.reports);

        // The sink is gone after the upload: the response and the next request report nothing.
        CV_AutoBlock fetched;
        client->GetData("//origin.test/after", fetched);
        EXPECT_EQ(progress.reports, c.reports);

        std::vector<std::string> requests = server.Requests();
        ASSERT_GE(requests.size(), 2u);
        // Requests() is called without a count here; the post is second to last because the
        // GetData above followed it.
        EXPECT_TRUE(requests[requests.size() - 2] == head + payload);
    }
}

TEST_F(HttpClient, PostFollowsTheStatusRulesAndGivesTheBodyWithATerminator)
{
    server.SetReply(Reply("HTTP/1.0 403 Forbidden\r\n\r\n", "no"));
    CV_AutoBlock data = tctest::BlockOf("x");
    CV_TextBuffer reply;
    reply.Load("old", 4);
    // A refused post leaves the reply buffer as it was.
    EXPECT_EQ(tctest::ErrorOf([&] { client->Post("//origin.test/", data, reply); }), CV_E_ACCESSDENIED);
    EXPECT_STREQ(reply.Line(0), "old");
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "yes"));
    client->Post("//origin.test/", data, reply);
    // The four bytes are "yes" plus its terminating zero.
    ASSERT_EQ(reply.TextSize(), 4u);
    EXPECT_STREQ(reply.Line(0), "yes");
}

TEST_F(HttpClient, ACancelFlagAlreadySetStopsAfterTheRequestIsSent)
{
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "body"));
    // The flag is already set, so each call sends its request and then stops. GetData empties its
    // block, GetText and Post leave the text alone, and nothing throws.
    CV_Byte cancel = 1;
    options->SetCancelFlag(&cancel);
    tctest::ProgressLog progress;
    client->SetProgressSink(&progress);
    CV_AutoBlock data = tctest::BlockOf("old");
    client->GetData("//origin.test/c", data);
    EXPECT_EQ(data.Size(), 0u);
    CV_TextBuffer text;
    text.Load("kept", 5);
    client->GetText("//origin.test/c", text);
    EXPECT_STREQ(text.Line(0), "kept");
    client->SetProgressSink(nullptr);
    client->Post("//origin.test/c", tctest::BlockOf("up"), text);
    EXPECT_STREQ(text.Line(0), "kept");
    // The two zeros come from GetData and GetText; Post ran without a sink.
    EXPECT_EQ(progress.reports, (std::vector<CV_Int32>{0, 0}));

    std::vector<std::string> requests = server.Requests(3);
    // Three requests reached the server, which shows the cancel takes effect only after sending.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "GET http://origin.test/c HTTP/1.0\r\n\r\n");

    cancel = 0;  // the flag is the caller's: clearing it lets transfers run again
    client->GetData("//origin.test/c", data);
    EXPECT_EQ(Text(data), "body");
}

// Sets the cancel flag once the body has passed `after` bytes.
class CancelAfter : public CV_ProgressSink {
public:
    // m_flag is the caller's byte, the same one given to the client through SetCancelFlag; m_after
    // is the byte count at which it gets set.
    CancelAfter(CV_Byte* flag, CV_Int32 after) : m_flag(flag), m_after(after) {}
    void OnProgress(CV_Int32 bytes) override
    {
        reports.push_back(bytes);
        // The store goes through std::atomic_ref so the write to the shared byte is atomic. With
        // after 4096, the reports 0, 1024, 2048 and 3072 pass, and the report of 4096 sets the
        // flag.
        if (bytes >= m_after) std::atomic_ref<CV_Byte>(*m_flag).store(1);
    }
    // reports is public so the test can read it after the transfer.
    std::vector<CV_Int32> reports;

private:
    CV_Byte* m_flag;
    CV_Int32 m_after;
};

TEST_F(HttpClient, ACancelDuringTheBodyLeavesTheResultAlone)
{
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", PatternBody(100000)));
    CV_Byte cancel = 0;
    options->SetCancelFlag(&cancel);
    CancelAfter sink(&cancel, 4096);
    client->SetProgressSink(&sink);
    CV_AutoBlock data = tctest::BlockOf("old");
    client->GetData("//origin.test/", data);
    EXPECT_EQ(data.Size(), 0u);
    // The transfer stops right after the report that set the flag, and the block is emptied rather
    // than holding 4096 bytes.
    EXPECT_EQ(sink.reports, (std::vector<CV_Int32>{0, 1024, 2048, 3072, 4096}));

    // The sink stays installed, so clearing the flag lets the next transfer run only until the
    // sink sets it again at 4096.
    cancel = 0;
    sink.reports.clear();
    CV_TextBuffer text;
    text.Load("kept", 5);
    client->GetText("//origin.test/", text);
    EXPECT_STREQ(text.Line(0), "kept");
    EXPECT_EQ(sink.reports.back(), 4096);
}

TEST_F(HttpClient, TimeoutAndSinkPersistBetweenRequests)
{
    HttpReply reply = Reply("HTTP/1.0 200 OK\r\n\r\n", "abc");
    server.SetReply(reply);
    tctest::ProgressLog progress;
    client->SetProgressSink(&progress);
    options->SetTimeout(100);
    CV_AutoBlock data;
    client->GetData("//origin.test/", data);
    client->GetData("//origin.test/", data);
    // Each GetData reports 0 and then 3: the sink installed once served both calls.
    EXPECT_EQ(progress.reports, (std::vector<CV_Int32>{0, 3, 0, 3}));
    reply.silent = true;
    server.SetReply(reply);
    EXPECT_EQ(tctest::ErrorOf([&] { client->GetData("//origin.test/", data); }), CV_E_FAIL);  // still 100 ms
}

TEST_F(HttpClient, OpenStreamDeliversTheRawResponse)
{
    const std::string head = "HTTP/1.0 404 Not Found\r\nX: y\r\n\r\n";  // nothing is examined
    const std::string body = PatternBody(20000);
    server.SetReply(Reply(head, body));
    CV_Ptr<CVI_IStream> stream;
    client->OpenStream("//origin.test/raw", stream.Receive());
    ASSERT_TRUE(stream);
    // Asked for the buffered-stream class, FindStream returns the same object, so the stream
    // handed out is itself the buffered stream.
    EXPECT_EQ(stream->FindStream(CV_CLSID_BufferedIStream), static_cast<CVI_Stream*>(stream.Get()));
    CV_QueryRequired<CVI_HttpAbort>(client.Get())->Abort();  // the stream is the caller's now
    std::string all(head.size() + body.size(), '\0');
    // Reading in 777-byte pieces, the 32-byte head plus 20000 body bytes make 20032 bytes. That is
    // 25 full pieces and a last one of 607, which the min gives.
    for (std::size_t at = 0; at < all.size(); at += 777) {
        CV_UInt32 piece = static_cast<CV_UInt32>(std::min<std::size_t>(777, all.size() - at));
        stream->Read(&all[at], piece, nullptr);
    }
    EXPECT_TRUE(all == head + body);
    // The end of the connection is an error of the socket stream beneath, even with a count.
    char byte;
    CV_UInt32 got = 0;
    EXPECT_EQ(tctest::ErrorOf([&] { stream->Read(&byte, 1, &got); }), CV_E_READ);
    stream.Reset();
    EXPECT_EQ(OnlyRequest(), "GET http://origin.test/raw HTTP/1.0\r\n\r\n");
}

TEST_F(HttpClient, OpenCompressedStreamInflatesTheWholeResponse)
{
    const std::string plain = "HTTP/1.0 200 OK\r\n\r\n" + PatternBody(30000);
    // The whole response, status line included, is deflated and sent as the head with an empty
    // body, so inflating starts at the first byte received.
    tctest::Bytes packed = tctest::Deflated(tctest::ToBytes(plain));
    server.SetReply(Reply(std::string(packed.begin(), packed.end()), ""));
    CV_Ptr<CVI_IStream> stream;
    client->OpenCompressedStream("//origin.test/z", stream.Receive());
    EXPECT_NE(stream->FindStream(CV_CLSID_InflateStream), nullptr);
    tctest::Bytes all = tctest::ReadAll(stream.Get(), 4096);
    EXPECT_TRUE(std::string(all.begin(), all.end()) == plain);
}

TEST_F(HttpClient, OpenStreamReplacesWhatTheSlotHeld)
{
    server.SetReply(Reply("HTTP/1.0 200 OK\r\n\r\n", "x"));
    CV_Ptr<CVI_IStream> stream;
    client->OpenStream("//origin.test/1", stream.Receive());
    CVI_IStream* first = stream.Get();
    first->AddRef();
    // Detach moves the CV_Ptr's reference into slot, leaving first with two references: the slot's
    // and the one from AddRef.
    CVI_IStream* slot = stream.Detach();
    // OpenStream is handed a slot that already holds a stream.
    client->OpenStream("//origin.test/2", &slot);
    ASSERT_NE(slot, first);
    EXPECT_EQ(first->Release(), 0u);  // the slot's reference went back: this one was the last
    slot->Release();
    EXPECT_EQ(server.Requests(2).size(), 2u);
}

TEST_F(HttpClient, AnAbortedClientDoesNothingMore)
{
    CV_Ptr<CVI_HttpAbort> abort = CV_QueryRequired<CVI_HttpAbort>(client.Get());
    // A second Abort is accepted too.
    abort->Abort();
    abort->Abort();
    CV_AutoBlock data = tctest::BlockOf("old");
    // After the abort, GetData only empties its block, GetText and Post leave the text, and
    // nothing throws; only the two stream openers fail, with CV_E_FAIL.
    client->GetData("//origin.test/", data);
    EXPECT_EQ(data.Size(), 0u);
    CV_TextBuffer text;
    text.Load("kept", 5);
    client->GetText("//origin.test/", text);
    client->Post("//origin.test/", data, text);
    EXPECT_STREQ(text.Line(0), "kept");
    CV_Ptr<CVI_IStream> stream;
    EXPECT_EQ(tctest::ErrorOf([&] { client->OpenStream("//origin.test/", stream.Receive()); }), CV_E_FAIL);
    EXPECT_EQ(tctest::ErrorOf([&] { client->OpenCompressedStream("//origin.test/", stream.Receive()); }), CV_E_FAIL);
    CV_Ptr<CVI_HttpClient> other = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
    other->GetData("//origin.test/other", data);  // accepted after anything the first one sent
    // The server's single request is the new client's, so the aborted client sent nothing.
    EXPECT_EQ(server.Requests(1), std::vector<std::string>{"GET http://origin.test/other HTTP/1.0\r\n\r\n"});
}

// Another thread aborts a transfer blocked in a receive: the transfer ends as cancelled, long
// before its six timeouts of 30 s could have passed (which would exceed the test's time limit).
TEST_F(HttpClient, AbortFromAnotherThreadsEndsABlockedReceive)
{
    for (bool inBody : {false, true}) {
        SCOPED_TRACE(inBody);
        HttpReply reply = Reply("HTTP/1.0 200 OK\r\n\r\n", "some of the body");
        if (inBody) {
            // The first piece is the head and 4 body bytes, then a 600 s pause follows, so the
            // receive blocks inside the body; the silent case blocks before the header.
            reply.dripPiece = reply.head.size() + 4;
            reply.dripPauseMs = 600000;
        } else {
            reply.silent = true;
        }
        server.SetReply(reply);
        CV_Ptr<CVI_HttpClient> blocked = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
        CV_QueryRequired<CVI_HttpOptions>(blocked.Get())->SetTimeout(30000);
        // The aborter waits until the connection count rises above this value, so the abort comes
        // only after the transfer has connected.
        std::size_t before = server.Connections();
        std::thread aborter([&] {
            while (server.Connections() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely blocked in recv by now
            CV_QueryRequired<CVI_HttpAbort>(blocked.Get())->Abort();
        });
        CV_AutoBlock data = tctest::BlockOf("old");
        CV_HRESULT error = tctest::ErrorOf([&] { blocked->GetData("//origin.test/", data); });
        aborter.join();
        // An aborted transfer returns without an error, with its block emptied.
        EXPECT_EQ(error, 0);
        EXPECT_EQ(data.Size(), 0u);
    }
}

TEST_F(HttpClient, AbortFromAnotherThreadsEndsAnUpload)
{
#if defined(_WIN32)
    // On Windows the test is skipped for the reason its message gives.
    GTEST_SKIP() << "a send blocked in Windows sockets ends only by itself";
#endif
    // The server reads the head, then no more: the upload fills the connection's buffers and
    // blocks in send until the abort shuts the connection down.
    server.StallAfterHead(true);
    CV_Ptr<CVI_HttpClient> blocked = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
    std::thread aborter([&] {
        while (server.Connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CV_QueryRequired<CVI_HttpAbort>(blocked.Get())->Abort();
    });
    CV_AutoBlock data;
    // 64 MiB is far more than the connection's buffers hold once the server stops reading after
    // the head.
    data.Allocate(64u << 20);
    std::memset(data.Data(), 'p', data.Size());
    CV_TextBuffer text;
    text.Load("kept", 5);
    CV_HRESULT error = tctest::ErrorOf([&] { blocked->Post("//origin.test/", data, text); });
    aborter.join();
    // The aborted upload returns normally and leaves the reply text as it was.
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(text.Line(0), "kept");
}

}  // namespace
