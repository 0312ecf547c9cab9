// The client's url rules and its response reader alone, over streams in memory.
#include "net/http_client.h"
#include "net/net_support.h"
#include "support/streams.h"

#include <string>

namespace {

using tctest::Bytes;

TEST(NormaliseUrl, Table)
{
    struct Case {
        std::string url;
        // The expected text. The 512-character cap counts input characters before escaping, so 511
        // b's and two blanks keep only the first blank and end in a single %20.
        std::string normal;
    } cases[] = {
        {"http://host/a b", "//host/a%20b"},
        {"http//x", "//x"},
        {"//x", "//x"},
        {":x", "//x"},
        {"x/y", "//x/y"},
        {"http://", "////"},         // nothing after "http://": "http:" wins
        {"http:", "//http:"},        // nothing after any prefix
        {"HTTP://x", "//HTTP://x"},  // prefixes match exactly, case included
        {"//", "////"},
        {":", "//:"},
        {"", "//"},
        {"  ", "//%20%20"},
        {"http:x", "//x"},
        {"http:/x", "///x"},
        {"https://x", "//https://x"},
        {"//" + std::string(600, 'a'), "//" + std::string(512, 'a')},  // at most 512 taken
        {std::string(511, 'b') + "  ", "//" + std::string(511, 'b') + "%20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(std::string(tc::NormaliseUrl(c.url.c_str()).Text()), c.normal);
    }
}

// With the second argument true a blank passes, and with false it is refused. Bytes from 0x7F up
// pass either way, and every control byte from 1 to 0x1F is refused even with true.
TEST(NormaliseUrl, CheckUrl)
{
    EXPECT_EQ(tctest::ErrorOf([] { tc::CheckUrl(nullptr, true); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([] { tc::CheckUrl("//a b", true); }), 0);
    EXPECT_EQ(tctest::ErrorOf([] { tc::CheckUrl("//a b", false); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([] { tc::CheckUrl("//a\x7f\x80\xff", false); }), 0);
    for (int c = 1; c < 0x20; ++c) {
        std::string url = "//host/" + std::string(1, static_cast<char>(c));
        EXPECT_EQ(tctest::ErrorOf([&] { tc::CheckUrl(url.c_str(), true); }), CV_E_INVALIDARG) << c;
    }
}

class ResponseReader : public tctest::HeapChecked {
protected:
    static Bytes Response(const std::string& head, std::size_t bodySize)
    {
        // The head followed by bodySize bytes of the shared pattern, so a body can be checked
        // against PatternBody.
        return tctest::ToBytes(head + tctest::PatternBody(bodySize));
    }
};

TEST_F(ResponseReader, ReadsBodiesDeliveredInAnyPieces)
{
    // The sizes sit on and around the 1024-byte read size and its multiples.
    for (std::size_t size : {0u, 1u, 1024u, 2048u, 2049u, 10000u}) {
        for (CV_UInt32 piece : {1u, 100u, 1024u, 4096u}) {
            SCOPED_TRACE(std::to_string(size) + " in pieces of " + std::to_string(piece));
            CV_Ptr<tctest::PieceSource> source = tctest::Make<tctest::PieceSource>(Response("HTTP/1.0 200 OK\r\n\r\n", size), piece);
            tc::ResponseOptions options;
            // The terminator adds one zero byte past the body, which is why the size is expected +
            // 1. For example, size 2049 in pieces of 100 gives 100 body bytes and a block of 101.
            options.terminator = true;
            CV_AutoBlock out;
            ASSERT_TRUE(tc::ReadResponse(*source, options, out));
            // A piece source delivers less than asked at the end without an error: a body of
            // pieces shorter than 1024 ends at the first short chunk.
            std::size_t expected = piece < 1024 ? std::min<std::size_t>(size, piece) : size;
            ASSERT_EQ(out.Size(), expected + 1);
            EXPECT_EQ(out.Data()[expected], 0);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.Data()), expected) == tctest::PatternBody(size).substr(0, expected));
        }
    }
}

TEST_F(ResponseReader, TheHeaderIsReadOneByteAtATimeAndTheBodyIn1024ByteReads)
{
    const std::string head = "HTTP/1.0 200 OK\r\nA: b\r\n\r\n";
    // Pieces of 100000 exceed every request, so the recorded asked counts are exactly what the
    // reader requested.
    CV_Ptr<tctest::PieceSource> source = tctest::Make<tctest::PieceSource>(Response(head, 2500), 100000);
    CV_AutoBlock out;
    ASSERT_TRUE(tc::ReadResponse(*source, tc::ResponseOptions(), out));
    // The head here is 25 characters and is read as 25 one-byte reads. Then come three 1024-byte
    // reads: 1024 + 1024 + 452 make up 2500, and the short third read ends the body.
    std::vector<CV_UInt32> expected(head.size(), 1u);
    expected.insert(expected.end(), {1024u, 1024u, 1024u});
    EXPECT_EQ(source->asked, expected);
}

TEST_F(ResponseReader, ABodyThatCannotBeHeldIsOutOfMemoryAndLeavesTheResultAlone)
{
    const Bytes response = Response("HTTP/1.0 200 OK\r\n\r\n", 5000);
    CV_AutoBlock out = tctest::BlockOf("previous");
    // Each run fails a different allocation. After each run the result is either the untouched
    // 8-byte "previous" or the whole 5000-byte body, never a part.
    int runs = tctest::ForEachAllocationFailure(
        [&] {
            CV_Ptr<tctest::PieceSource> source = tctest::Make<tctest::PieceSource>(response, 4096);
            CV_AutoBlock attempt = tctest::BlockOf("previous");
            tc::ReadResponse(*source, tc::ResponseOptions(), attempt);
            // The move is reached only when ReadResponse returns, so a thrown failure leaves out
            // as it was.
            out = static_cast<CV_AutoBlock&&>(attempt);
        },
        [&] { EXPECT_TRUE(out.Size() == 8 || out.Size() == 5000); });
    EXPECT_GT(runs, 5);
    EXPECT_EQ(out.Size(), 5000u);

    // Larger than a body may be: refused as soon as it passes the bound.
    for (CV_UInt32 limit : {0u, 1023u, 1024u, 4999u}) {
        SCOPED_TRACE(limit);
        CV_Ptr<tctest::PieceSource> source = tctest::Make<tctest::PieceSource>(response, 4096);
        tc::ResponseOptions options;
        options.maxBodyBytes = limit;
        CV_AutoBlock kept = tctest::BlockOf("kept");
        EXPECT_EQ(tctest::ErrorOf([&] { tc::ReadResponse(*source, options, kept); }), CV_E_OUTOFMEMORY);
        EXPECT_EQ(kept.Size(), 4u);
    }
    CV_Ptr<tctest::PieceSource> source = tctest::Make<tctest::PieceSource>(response, 4096);
    tc::ResponseOptions options;
    // The bound is inclusive: a body of exactly maxBodyBytes is accepted.
    options.maxBodyBytes = 5000;
    EXPECT_TRUE(tc::ReadResponse(*source, options, out));
}

// A stream whose reads fail with a chosen code once the header is through.
class FailingBody final : public CVI_IStream {
public:
    FailingBody(std::string head, CV_HRESULT error) : m_head(std::move(head)), m_error(error)
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_IStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    // The head is given one byte per call whatever the count. After it come two reads filled with
    // 'b' to the full count asked, and every later read throws m_error.
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override
    {
        if (m_at < m_head.size()) {
            static_cast<char*>(buffer)[0] = m_head[m_at++];
            if (bytesRead) *bytesRead = 1;
            return;
        }
        if (m_chunks++ < 2) {
            std::memset(buffer, 'b', count);
            if (bytesRead) *bytesRead = count;
            return;
        }
        throw static_cast<long>(m_error);
    }
    CVI_ObjectReader* GetObjectReader() override { return nullptr; }

private:
    std::string m_head;
    CV_HRESULT m_error;
    // Index of the next head byte to hand out.
    std::size_t m_at = 0;
    // Number of body reads served so far; the third one fails.
    int m_chunks = 0;
};

TEST_F(ResponseReader, FailuresInTheBodyEndItOnlyWhenNothingMoreCame)
{
    struct Case {
        CV_HRESULT error;
        bool ends;
    } cases[] = {{CV_E_READ, true}, {1, true}, {0x7FFFFFFF, true}, {CV_E_FAIL, false}, {CV_E_OUTOFMEMORY, false}, {CV_E_WRITE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The head uses bare "\n" line ends, which the reader accepts as the end of the header.
        CV_Ptr<FailingBody> source = tctest::Make<FailingBody>("HTTP/1.0 200 OK\n\n", c.error);
        CV_AutoBlock out = tctest::BlockOf("old");
        CV_HRESULT error = tctest::ErrorOf([&] { tc::ReadResponse(*source, tc::ResponseOptions(), out); });
        EXPECT_EQ(error, c.ends ? 0 : c.error);
        EXPECT_EQ(out.Size(), c.ends ? 2048u : 3u);
    }
}

}  // namespace
