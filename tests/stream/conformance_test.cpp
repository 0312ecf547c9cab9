// The contract every input stream and every output stream keeps, run over each class and each
// stack the library builds.
#include "support/streams.h"

#include <zlib.h>

#include <functional>

namespace {

using tctest::Bytes;

Bytes Payload()
{
    Bytes bytes(20000);
    // Mixing i >> 7 into i * 31 makes bytes that are 256 apart differ, so a piece delivered at the
    // wrong offset fails the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 31) ^ (i >> 7));
    return bytes;
}

Bytes Zlib(const Bytes& plain) { return tctest::Deflated(plain); }

// The size argument is ignored.
Bytes Unzlib(const Bytes& packed, std::size_t) { return tctest::Inflated(packed); }

Bytes Xor(Bytes bytes, CV_UInt32 key)
{
    // Byte i is XORed with byte i % 4 of the key, lowest byte first; applying the same key twice
    // gives back the input.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<unsigned char>(key >> (8 * (i % 4)));
    return bytes;
}

// Any nonzero key will do: Filter and OFilter skip SetKey when the key is 0.
constexpr CV_UInt32 kKey = 0x9E3779B9;

// Creates the filter class, attaches it above below, sets the scramble key only when one is given,
// and returns its input-stream side.
CV_Ptr<CVI_IStream> Filter(CV_ClassId id, CV_Object* below, CV_UInt32 key = 0)
{
    CV_Ptr<CVI_IFilter> filter = CV_Create<CVI_IFilter>(id);
    filter->Attach(below);
    if (key) CV_QueryRequired<CVI_ScrambleKey>(filter.Get())->SetKey(key);
    return CV_QueryRequired<CVI_IStream>(filter.Get());
}

struct InputCase {
    const char* name;
    std::function<CV_Ptr<CVI_IStream>(const Bytes&)> open;
};

// Each entry builds a stream whose reads should yield exactly the bytes given. The source holds
// them encoded the way the filter on top decodes them: compressed, XORed, or both.
const InputCase kInputs[] = {
    {"memory", [](const Bytes& b) { return tctest::Reader(b); }},
    {"buffered", [](const Bytes& b) { return Filter(CV_CLSID_BufferedIStream, tctest::Make<tctest::PieceSource>(b, 700).Get()); }},
    {"inflate", [](const Bytes& b) { return Filter(CV_CLSID_InflateStream, tctest::Reader(Zlib(b)).Get()); }},
    // Exactly one chunk per read is not the end of the source; only a shorter read is.
    {"inflate_by_whole_chunks", [](const Bytes& b) { return Filter(CV_CLSID_InflateStream, tctest::Make<tctest::PieceSource>(Zlib(b), 4096).Get()); }},
    {"xor", [](const Bytes& b) { return Filter(CV_CLSID_XorIStream, tctest::Reader(Xor(b, kKey)).Get(), kKey); }},
    {"compressed_service",
     [](const Bytes& b) {
         CV_Ptr<CVI_IStream> in;
         tctest::MemoryStreams()->OpenCompressedRead(tctest::Block(Zlib(b)).Get(), in.Receive());
         return in;
     }},
    {"compressed_scrambled_service",
     [](const Bytes& b) {
         CV_Ptr<CVI_IStream> in;
         // The stored form is the compressed XORed payload. The key is set after opening and
         // before the first read.
         tctest::MemoryStreams()->OpenCompressedScrambledRead(tctest::Block(Zlib(Xor(b, kKey))).Get(), in.Receive());
         CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(kKey);
         return in;
     }},
};

class InputStreams : public tctest::HeapChecked, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputStreams, DeliverTheSameBytesInAnyPieces)
{
    const Bytes payload = Payload();
    // Piece sizes run from single bytes, through sizes just past a 4096 or 8192 boundary, to one
    // larger than the whole 20000-byte payload; each size gets a fresh stream.
    for (CV_UInt32 piece : {1u, 7u, 4096u, 8193u, 30000u}) {
        SCOPED_TRACE(piece);
        CV_Ptr<CVI_IStream> in = GetParam().open(payload);
        EXPECT_EQ(tctest::ReadAll(in.Get(), piece), payload);
    }
}

TEST_P(InputStreams, ShortReadIsCountedWithAPointerAndAnErrorWithout)
{
    const Bytes payload = Payload();
    // The buffer is 100 bytes longer than the payload, so the first read asks for more than the
    // stream holds.
    Bytes buffer(payload.size() + 100);
    {
        CV_Ptr<CVI_IStream> in = GetParam().open(payload);
        CV_UInt32 got = 0;
        in->Read(buffer.data(), static_cast<CV_UInt32>(buffer.size()), &got);
        // Some streams deliver less than is left in one call; together they deliver it all.
        Bytes all(buffer.begin(), buffer.begin() + got);
        Bytes rest = tctest::ReadAll(in.Get());
        all.insert(all.end(), rest.begin(), rest.end());
        EXPECT_EQ(all, payload);
        // At the end, a read with a count pointer reports 0 instead of throwing.
        in->Read(buffer.data(), 10, &got);
        EXPECT_EQ(got, 0u);
    }
    {
        CV_Ptr<CVI_IStream> in = GetParam().open(payload);
        in->Read(buffer.data(), 100, nullptr);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, payload.begin()));
        try {
            // Without a count pointer a read must fill the whole request. After 100 bytes only
            // 19900 remain, so asking for 20000 has to throw CV_E_READ.
            in->Read(buffer.data(), static_cast<CV_UInt32>(payload.size()), nullptr);
            ADD_FAILURE() << "no throw";
        } catch (long e) {
            EXPECT_EQ(e, CV_E_READ);
        }
    }
}

TEST_P(InputStreams, CarryAnObjectReaderOwnedByTheStream)
{
    CV_Ptr<CVI_IStream> in = GetParam().open(Payload());
    CVI_ObjectReader* reader = in->GetObjectReader();
    ASSERT_NE(reader, nullptr);
    // The reader belongs to the stream, so every call returns the same one.
    EXPECT_EQ(in->GetObjectReader(), reader);
}

// Test names end in the case name, as in Each/InputStreams.DeliverTheSameBytesInAnyPieces/memory.
INSTANTIATE_TEST_SUITE_P(Each, InputStreams, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

struct OutputCase {
    const char* name;
    // Opens a stream writing into `target`; `decode` turns what reached `target` into the payload.
    std::function<CV_Ptr<CVI_OStream>(CV_AutoBlock&)> open;
    std::function<Bytes(const Bytes&)> decode;
};

CV_Ptr<CVI_OStream> OFilter(CV_ClassId id, CV_Object* below, CV_UInt32 key = 0)
{
    CV_Ptr<CVI_OFilter> filter = CV_Create<CVI_OFilter>(id);
    filter->Attach(below);
    if (key) CV_QueryRequired<CVI_ScrambleKey>(filter.Get())->SetKey(key);
    return CV_QueryRequired<CVI_OStream>(filter.Get());
}

CV_Ptr<CVI_OStream> MemoryOut(CV_AutoBlock& target)
{
    CV_Ptr<CVI_OStream> out;
    tctest::MemoryStreams()->OpenWrite(&target, out.Receive());
    return out;
}

// Each decode undoes its stack; the compressed scrambled stack stores the compressed XORed
// payload, so decode inflates first and XORs after. The 20000 passed to Unzlib goes unused.
const OutputCase kOutputs[] = {
    {"memory", MemoryOut, [](const Bytes& b) { return b; }},
    {"buffered", [](CV_AutoBlock& t) { return OFilter(CV_CLSID_BufferedOStream, MemoryOut(t).Get()); }, [](const Bytes& b) { return b; }},
    {"deflate", [](CV_AutoBlock& t) { return OFilter(CV_CLSID_DeflateStream, MemoryOut(t).Get()); },
     [](const Bytes& b) { return Unzlib(b, 20000); }},
    {"xor", [](CV_AutoBlock& t) { return OFilter(CV_CLSID_XorOStream, MemoryOut(t).Get(), kKey); },
     [](const Bytes& b) { return Xor(b, kKey); }},
    {"compressed_service",
     [](CV_AutoBlock& t) {
         CV_Ptr<CVI_OStream> out;
         tctest::MemoryStreams()->OpenCompressedWrite(&t, out.Receive());
         return out;
     },
     [](const Bytes& b) { return Unzlib(b, 20000); }},
    {"compressed_scrambled_service",
     [](CV_AutoBlock& t) {
         CV_Ptr<CVI_OStream> out;
         tctest::MemoryStreams()->OpenCompressedScrambledWrite(&t, out.Receive());
         CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(kKey);
         return out;
     },
     [](const Bytes& b) { return Xor(Unzlib(b, 20000), kKey); }},
};

class OutputStreams : public tctest::HeapChecked, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputStreams, WriteTheSameBytesInAnyPieces)
{
    const Bytes payload = Payload();
    Bytes first;
    // The last write of a round is shorter: pieces of 9000 give writes of 9000, 9000 and 2000.
    for (CV_UInt32 piece : {1u, 5u, 4096u, 9000u, 20000u}) {
        SCOPED_TRACE(piece);
        CV_AutoBlock target;
        {
            CV_Ptr<CVI_OStream> out = GetParam().open(target);
            for (std::size_t done = 0; done < payload.size(); done += piece) {
                CV_UInt32 n = static_cast<CV_UInt32>(std::min<std::size_t>(piece, payload.size() - done));
                out->Write(payload.data() + done, n);
            }
        }  // releasing the top of the stack completes the output
        Bytes stored = tctest::ToBytes(target);
        EXPECT_EQ(GetParam().decode(stored), payload);
        // The first round's bytes become the reference, so every later cut must store byte for
        // byte the same result, not merely bytes that decode the same.
        if (first.empty()) first = stored;
        EXPECT_EQ(stored, first) << "the stored bytes depend on how the writes were cut";
    }
}

TEST_P(OutputStreams, CarryAnObjectWriterOwnedByTheStream)
{
    CV_AutoBlock target;
    CV_Ptr<CVI_OStream> out = GetParam().open(target);
    CVI_ObjectWriter* writer = out->GetObjectWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(out->GetObjectWriter(), writer);
}

INSTANTIATE_TEST_SUITE_P(Each, OutputStreams, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
