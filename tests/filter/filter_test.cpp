// What each filter does on its own: chunk rules, end of source, finishing on release, buffering
// thresholds, and the XOR key's position.
#include "support/streams.h"

#include <zlib.h>

namespace {

using tctest::Bytes;

class FilterTest : public tctest::HeapChecked {};

template <class I>
CV_Ptr<CV_Object> MakeFilter(CV_ClassId id, CV_Object* below)
{
    CV_Ptr<CV_Object> filter = CV_Create<CV_Object>(id);
    CV_QueryRequired<I>(filter.Get())->Attach(below);
    return filter;
}

using tctest::Deflated;

// Both writes go in before the release at the closing brace, and the sink must then hold exactly
// what zlib produces at level 9 with Z_FILTERED, so releasing the filter finishes the stream with
// no explicit Finish call.
TEST_F(FilterTest, DeflateMatchesZlibWithTheSameParameters)
{
    // Each byte is the 20-byte phrase raised by i / 1000, so the pattern shifts every 1000 bytes:
    // byte 1005 is phrase[5] = 'u' plus 1, giving 'v'.
    Bytes plain(50000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>("the quick brown fox "[i % 20] + i / 1000);
    auto sink = tctest::Make<tctest::RecordingSink>();
    {
        CV_Ptr<CV_Object> deflate = MakeFilter<CVI_OFilter>(CV_CLSID_DeflateStream, sink.Get());
        CV_Ptr<CVI_OStream> out = CV_QueryRequired<CVI_OStream>(deflate.Get());
        // The input is split 30000 + 20000, so the result must not depend on how the caller cuts
        // its writes.
        out->Write(plain.data(), 30000);
        out->Write(plain.data() + 30000, 20000);
    }
    EXPECT_EQ(sink->bytes, Deflated(plain, 9, Z_FILTERED));
    // However large a caller's write, each write the filter passes down is at most 4096 bytes.
    for (CV_UInt32 size : sink->writes) EXPECT_LE(size, 4096u);
}

TEST_F(FilterTest, DeflateWithoutDataStillWritesACompleteStream)
{
    auto sink = tctest::Make<tctest::RecordingSink>();
    {
        CV_Ptr<CV_Object> deflate = MakeFilter<CVI_OFilter>(CV_CLSID_DeflateStream, sink.Get());
        CV_QueryRequired<CVI_OStream>(deflate.Get())->Write("x", 0);
        EXPECT_TRUE(sink->writes.empty());  // a zero-length write does nothing
    }
    // With no data at all, the release still writes a whole stream, byte for byte zlib's output
    // for empty input, and it inflates back to nothing.
    EXPECT_EQ(sink->bytes, Deflated(Bytes{}, 9, Z_FILTERED));
    EXPECT_TRUE(tctest::Inflated(sink->bytes).empty());
}

TEST_F(FilterTest, InflateTreatsOnlyAShortSourceReadAsItsEnd)
{
    Bytes plain(100000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i % 251);
    // Level 1 with the default strategy, unlike the level 9 used for writing, so inflate must
    // accept streams from other settings.
    Bytes packed = Deflated(plain, 1, Z_DEFAULT_STRATEGY);
    auto source = tctest::Make<tctest::PieceSource>(packed, 100000);
    CV_Ptr<CV_Object> inflate = MakeFilter<CVI_IFilter>(CV_CLSID_InflateStream, source.Get());
    CV_Ptr<CVI_IStream> in = CV_QueryRequired<CVI_IStream>(inflate.Get());
    EXPECT_EQ(tctest::ReadAll(in.Get(), 333), plain);
    // Every request inflate made of its source was for exactly 4096 bytes, whatever size the
    // caller read in.
    for (CV_UInt32 asked : source->asked) EXPECT_EQ(asked, 4096u);
    // After the end: with a count, nothing; without, the read fell short.
    char byte;
    // got starts at 7 so the check proves Read wrote 0 into it, not that it was left alone.
    CV_UInt32 got = 7;
    in->Read(&byte, 1, &got);
    EXPECT_EQ(got, 0u);
    // Errors arrive as a thrown long, the type CV_Throw raises and the other tests catch.
    EXPECT_THROW(in->Read(&byte, 1, nullptr), long);
}

TEST_F(FilterTest, InflateRefusesDamagedAndTruncatedData)
{
    Bytes plain(10000, 'a');
    Bytes packed = Deflated(plain, 9, Z_FILTERED);
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"truncated", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2))},
        {"damaged", [&] {
             Bytes b = packed;
             // Flipping every bit of the first byte spoils the zlib header, so inflate must refuse
             // before any data.
             b[0] ^= 0xFF;
             return b;
         }()},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case is given to the reader as a single zero byte rather than as no bytes at
        // all.
        CV_Ptr<CV_Object> inflate = MakeFilter<CVI_IFilter>(CV_CLSID_InflateStream, tctest::Reader(c.bytes.empty() ? Bytes{0} : c.bytes).Get());
        // The output buffer holds the whole plain text, so only bad input, not a small buffer, can
        // stop the read.
        Bytes out(plain.size());
        CV_UInt32 got = 0;
        try {
            CV_QueryRequired<CVI_IStream>(inflate.Get())->Read(out.data(), static_cast<CV_UInt32>(out.size()), &got);
            ADD_FAILURE() << "no throw";
        } catch (long e) {
            // All three cases report CV_E_FAIL, not the CV_E_READ used for short file reads.
            EXPECT_EQ(e, CV_E_FAIL);
        }
    }
}

TEST_F(FilterTest, BufferedOutputHoldsUpToItsSizeAndPassesBiggerWritesThrough)
{
    auto sink = tctest::Make<tctest::RecordingSink>();
    // 8193 is one byte more than the 8192 this filter holds, as the expectations below show.
    Bytes big(8193, 'b');
    {
        CV_Ptr<CV_Object> buffered = MakeFilter<CVI_OFilter>(CV_CLSID_BufferedOStream, sink.Get());
        CV_Ptr<CVI_OStream> out = CV_QueryRequired<CVI_OStream>(buffered.Get());
        // Exactly 8192 bytes still fit, so nothing reaches the sink yet.
        out->Write(big.data(), 8192);
        EXPECT_TRUE(sink->writes.empty());
        out->Write(big.data(), 1);  // overflows: the full buffer goes, the byte stays
        EXPECT_EQ(sink->writes, (std::vector<CV_UInt32>{8192}));
        // The one held byte is written first, then the 8193 bytes go straight through without
        // being copied into the buffer.
        out->Write(big.data(), 8193);
        EXPECT_EQ(sink->writes, (std::vector<CV_UInt32>{8192, 1, 8193}));
        out->Write(big.data(), 8193);  // nothing buffered: a zero-length write first
        EXPECT_EQ(sink->writes, (std::vector<CV_UInt32>{8192, 1, 8193, 0, 8193}));
        // These 10 bytes stay held until the release at the closing brace writes them.
        out->Write(big.data(), 10);
    }
    EXPECT_EQ(sink->writes, (std::vector<CV_UInt32>{8192, 1, 8193, 0, 8193, 10}));
    // 8192 + 1 + 8193 + 8193 + 10 = 24589 bytes: the zero-length write adds nothing to the total.
    EXPECT_EQ(sink->bytes.size(), 8192u + 1 + 8193 + 8193 + 10);
}

TEST_F(FilterTest, XorKeyBytesComeLeastSignificantFirstAndCarryAcrossCalls)
{
    const Bytes zeros(5, 0);
    // XOR over zeros shows the key itself: 0x44332211 gives 0x11, 0x22, 0x33, 0x44, and the fifth
    // byte wraps back to 0x11.
    const Bytes expected = {0x11, 0x22, 0x33, 0x44, 0x11};
    // The same five bytes read as 5, as 1+2+2 and as 4+1 must give one result, so the key position
    // carries from one Read to the next.
    for (const std::vector<CV_UInt32>& pieces : {std::vector<CV_UInt32>{5}, {1, 2, 2}, {4, 1}}) {
        CV_Ptr<CV_Object> filter = MakeFilter<CVI_IFilter>(CV_CLSID_XorIStream, tctest::Reader(zeros).Get());
        CV_QueryRequired<CVI_ScrambleKey>(filter.Get())->SetKey(0x44332211);
        Bytes out(5);
        CV_UInt32 at = 0;
        for (CV_UInt32 piece : pieces) {
            CV_QueryRequired<CVI_IStream>(filter.Get())->Read(out.data() + at, piece, nullptr);
            at += piece;
        }
        EXPECT_EQ(out, expected);
    }

    auto sink = tctest::Make<tctest::RecordingSink>();
    CV_Ptr<CV_Object> filter = MakeFilter<CVI_OFilter>(CV_CLSID_XorOStream, sink.Get());
    CV_Ptr<CVI_OStream> out = CV_QueryRequired<CVI_OStream>(filter.Get());
    CV_Ptr<CVI_ScrambleKey> key = CV_QueryRequired<CVI_ScrambleKey>(filter.Get());
    Bytes source = {0, 0, 0};
    out->Write(source.data(), 3);  // no key yet: unchanged
    key->SetKey(0x44332211);
    out->Write(source.data(), 3);
    key->SetKey(0);
    out->Write(source.data(), 3);
    key->SetKey(0x44332211);  // a new key starts at its first byte again
    out->Write(source.data(), 3);
    // The fourth write starts at 0x11 again; had the position carried on from the second write, it
    // would have started at 0x44.
    EXPECT_EQ(sink->bytes, (Bytes{0, 0, 0, 0x11, 0x22, 0x33, 0, 0, 0, 0x11, 0x22, 0x33}));
    EXPECT_EQ(source, (Bytes{0, 0, 0}));  // the caller's bytes are left alone
}

TEST_F(FilterTest, FindStreamSearchesDownTheStack)
{
    CV_Ptr<CVI_IStream> top;
    Bytes packed = Deflated(Bytes(10, 'z'), 9, Z_FILTERED);
    // The memory streams build a whole input stack over the block, and top receives its topmost
    // stream.
    tctest::MemoryStreams()->OpenCompressedScrambledRead(tctest::Block(packed).Get(), top.Receive());
    CVI_Stream* xor_ = top->FindStream(CV_CLSID_XorIStream);
    CVI_Stream* inflate = top->FindStream(CV_CLSID_InflateStream);
    CVI_Stream* buffered = top->FindStream(CV_CLSID_BufferedIStream);
    ASSERT_TRUE(xor_ && inflate && buffered);
    // The XOR filter is the top of the stack, so a search for it ends at the stream it starts
    // from.
    EXPECT_EQ(static_cast<CV_Object*>(xor_), static_cast<CV_Object*>(top.Get()));
    EXPECT_EQ(static_cast<CV_Object*>(inflate)->ClassId(), CV_CLSID_InflateStream);
    EXPECT_EQ(buffered->FindStream(CV_CLSID_XorIStream), nullptr);  // only downwards
    // A class id that no layer has gives null rather than an error.
    EXPECT_EQ(top->FindStream(0x7777), nullptr);
    // The memory stream at the bottom was made directly, not by the registry: its ClassId is 0.
    EXPECT_NE(top->FindStream(0), nullptr);
}

}  // namespace

// --- Finishing an output stack ---------------------------------------------------------------

namespace {

// A sink that can be finished: records Finish and Abandon, and fails its writes and its finish
// on request.
class FinishingSink final : public CVI_OStream, public CVI_Finish {
public:
    // Each interface is published so that CV_Query and the filters above can find it on this
    // object.
    FinishingSink()
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_OStream>(this);
        Publish<CVI_Finish>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override
    {
        // A failing write throws before appending, so bytes only ever hold data that was accepted.
        if (failWrites) CV_Throw(CV_E_WRITE);
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + count);
    }
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    void Finish() override
    {
        // A failing Finish throws the same CV_E_WRITE and is not counted.
        if (failWrites) CV_Throw(CV_E_WRITE);
        ++finished;
    }
    void Abandon() override { ++abandoned; }

    Bytes bytes;
    bool failWrites = false;
    int finished = 0;
    int abandoned = 0;

private:
    tc::WriterCache m_writer;
};

struct OutputFilterCase {
    const char* name;
    CV_ClassId id;
    bool holdsBytes;  // nothing reaches the sink before the filter is finished (deflate passes
                      // the zlib header on at once)
};

class OutputFilterFinish : public FilterTest, public ::testing::WithParamInterface<OutputFilterCase> {
protected:
    CV_Ptr<CVI_OStream> Over(CVI_OStream* sink)
    {
        // MakeFilter's CV_Object pointer is a temporary, so the returned interface pointer keeps
        // the only reference; resetting it releases the filter.
        return CV_QueryRequired<CVI_OStream>(MakeFilter<CVI_OFilter>(GetParam().id, sink).Get());
    }
};

TEST_P(OutputFilterFinish, FinishPushesEverythingDownAndFinishesTheStackOnce)
{
    auto sink = tctest::Make<FinishingSink>();
    CV_Ptr<CVI_OStream> out = Over(sink.Get());
    out->Write("hello", 5);
    // Only the buffered filter keeps the five bytes back; deflate and XOR have already passed
    // something to the sink.
    EXPECT_EQ(sink->bytes.empty(), GetParam().holdsBytes);
    CVI_Finish* end = CV_Query<CVI_Finish>(out.Get());
    ASSERT_NE(end, nullptr);
    end->Finish();
    EXPECT_FALSE(sink->bytes.empty());
    EXPECT_EQ(sink->finished, 1);
    end->Finish();  // a second Finish does nothing
    EXPECT_EQ(sink->finished, 1);
    // After Finish the stack takes no more data, and a write is refused with CV_E_UNEXPECTED.
    EXPECT_EQ(tctest::ErrorOf([&] { out->Write("x", 1); }), CV_E_UNEXPECTED);
    Bytes before = sink->bytes;
    out.Reset();  // the release adds nothing more
    EXPECT_EQ(sink->bytes, before);
    EXPECT_EQ(sink->finished, 1);
    EXPECT_EQ(sink->abandoned, 0);
}

TEST_P(OutputFilterFinish, AFailureWhileFinishingIsRaisedAndAbandonsTheStack)
{
    auto sink = tctest::Make<FinishingSink>();
    CV_Ptr<CVI_OStream> out = Over(sink.Get());
    out->Write("hello", 5);
    // The sink starts failing only after the write was accepted, so the failure happens during
    // Finish.
    sink->failWrites = true;
    CVI_Finish* end = CV_Query<CVI_Finish>(out.Get());
    EXPECT_EQ(tctest::ErrorOf([&] { end->Finish(); }), CV_E_WRITE);
    // A finish that fails does not count as finished; the sink is abandoned instead, once.
    EXPECT_EQ(sink->finished, 0);
    EXPECT_EQ(sink->abandoned, 1);
    EXPECT_EQ(tctest::ErrorOf([&] { end->Finish(); }), CV_E_WRITE);  // the first error again
    out.Reset();
    EXPECT_EQ(sink->finished, 0);
}

TEST_P(OutputFilterFinish, AFailedWriteAbandonsTheStack)
{
    auto sink = tctest::Make<FinishingSink>();
    sink->failWrites = true;
    CV_Ptr<CVI_OStream> out = Over(sink.Get());
    std::vector<unsigned char> big(20000, 'b');  // more than any filter holds
    // 20000 bytes are more than any of the three filters keeps back, so the failure surfaces
    // during this Write.
    EXPECT_EQ(tctest::ErrorOf([&] { out->Write(big.data(), static_cast<CV_UInt32>(big.size())); }), CV_E_WRITE);
    EXPECT_EQ(sink->abandoned, 1);
    // Once a write has failed, Finish reports that same error again.
    EXPECT_EQ(tctest::ErrorOf([&] { CV_Query<CVI_Finish>(out.Get())->Finish(); }), CV_E_WRITE);
    out.Reset();
    EXPECT_EQ(sink->finished, 0);
}

TEST_P(OutputFilterFinish, AbandonReachesTheBottomAndStopsWriting)
{
    auto sink = tctest::Make<FinishingSink>();
    CV_Ptr<CVI_OStream> out = Over(sink.Get());
    out->Write("hello", 5);
    CV_Query<CVI_Finish>(out.Get())->Abandon();
    EXPECT_EQ(sink->abandoned, 1);
    // Any nonzero error will do: writes after Abandon only have to fail.
    EXPECT_NE(tctest::ErrorOf([&] { out->Write("x", 1); }), 0);
    out.Reset();
    EXPECT_EQ(sink->finished, 0);
    EXPECT_EQ(sink->bytes.empty(), GetParam().holdsBytes);  // what was held never went down
}

#if !defined(_WIN32)
// Released without Finish, a stack whose finish fails cannot raise: the sink is abandoned and a
// developer is told on the debug output (standard error here).
TEST_P(OutputFilterFinish, AFailureAtReleaseIsReportedForADeveloper)
{
    auto sink = tctest::Make<FinishingSink>();
    CV_Ptr<CVI_OStream> out = Over(sink.Get());
    out->Write("hello", 5);
    // The write failure is armed before the release, so the finish run by the release fails.
    sink->failWrites = true;
    ::testing::internal::CaptureStderr();
    out.Reset();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink->abandoned, 1);
    EXPECT_EQ(sink->finished, 0);
    EXPECT_NE(said.find("released without Finish"), std::string::npos) << said;
    // Besides the phrase, the report must include the error number in hex.
    EXPECT_NE(said.find("0x80110204"), std::string::npos) << said;
}
#endif

// Each case is named after its name field, so a failing run shows which filter it was.
INSTANTIATE_TEST_SUITE_P(Each, OutputFilterFinish,
                         ::testing::Values(OutputFilterCase{"deflate", CV_CLSID_DeflateStream, false},
                                           OutputFilterCase{"buffered", CV_CLSID_BufferedOStream, true},
                                           OutputFilterCase{"xor", CV_CLSID_XorOStream, false}),
                         [](const ::testing::TestParamInfo<OutputFilterCase>& info) { return std::string(info.param.name); });

}  // namespace
