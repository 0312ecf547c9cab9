// The stored forms of strings, wide strings, blocks and object references, byte for byte, and
// how damaged or hostile data is refused.
#include "support/streams.h"

#include <functional>

namespace {

using tctest::Bytes;

// The fixture adds no members of its own; every test here runs with whatever HeapChecked provides.
class SerialisedForm : public tctest::HeapChecked {};

// Writes through a memory output stream and returns the bytes.
Bytes written(const std::function<void(CVI_OStream&)>& write)
{
    // The block receives everything the stream writes and outlives the stream.
    CV_AutoBlock block;
    {
        // The inner scope releases the stream before the block is turned into bytes, so anything
        // the stream does on release has happened by then.
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        write(*out);
    }
    return tctest::ToBytes(block);
}

// Each case pairs a writer, the exact bytes it must produce, and a reader that must take back
// exactly those bytes.
struct FormCase {
    const char* name;
    std::function<void(CVI_OStream&)> write;
    Bytes bytes;
    std::function<void(CVI_IStream&)> readBack;  // reads and checks the value
};

TEST_F(SerialisedForm, BytesOfEveryForm)
{
    const FormCase cases[] = {
        {"narrow abc", [](CVI_OStream& s) { s << CV_String("abc"); }, {0xFB, 0xBE, 0xFD, 0xA5, 0x2A, 0xAF, 0x65, 0x07, 0x64, 0x64},
         [](CVI_IStream& s) {
             // Starting from a non-empty value shows that the read replaces what was there rather
             // than keeping or extending it.
             CV_String v("old");
             s >> v;
             EXPECT_STREQ(v.Text(), "abc");
         }},
        {"narrow empty", [](CVI_OStream& s) { s << CV_String(); }, {0xFB, 0xBE, 0xF9, 0xA5, 0x2A, 0xAF},
         [](CVI_IStream& s) {
             CV_String v("old");
             s >> v;
             // An empty narrow string reads back as a null buffer, not as an allocated empty one.
             EXPECT_EQ(v.Raw(), nullptr);
         }},
        {"wide ab", [](CVI_OStream& s) { s << CV_WideString(CV_W("ab")); },
         {0xDE, 0xF1, 0x03, 0x00, 0x00, 0x00, 0x1F, 0xED, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00},
         [](CVI_IStream& s) {
             CV_WideString v;
             s >> v;
             EXPECT_TRUE(v.Equals(CV_W("ab")));
         }},
        {"wide empty", [](CVI_OStream& s) { s << CV_WideString(); }, {0xDE, 0xF1, 0, 0, 0, 0, 0x1F, 0xED},
         [](CVI_IStream& s) {
             CV_WideString v(CV_W("old"));
             s >> v;
             EXPECT_EQ(v.Raw(), nullptr);
         }},
        {"wide allocated empty",
         [](CVI_OStream& s) {
             // Reserve(1) gives a string with a buffer but no text, which is stored differently
             // from the default empty string in the case above.
             CV_WideString v;
             v.Reserve(1);
             s << v;
         },
         {0xDE, 0xF1, 0x01, 0x00, 0x00, 0x00, 0x1F, 0xED, 0x00, 0x00},
         [](CVI_IStream& s) {
             CV_WideString v;
             s >> v;
             ASSERT_NE(v.Raw(), nullptr);  // n = 1 is a block of one code unit, unlike n = 0
             EXPECT_EQ(v.Size(), 1u);
             EXPECT_FALSE(v.Equals(nullptr));
         }},
        {"narrow allocated empty",
         [](CVI_OStream& s) {
             CV_String v;
             v.Reserve(1);
             s << v;
         },
         {0xFB, 0xBE, 0xF8, 0xA5, 0x2A, 0xAF, 0x01},
         [](CVI_IStream& s) {
             CV_String v("old");
             s >> v;
             EXPECT_EQ(v.Raw(), nullptr);  // a narrow string whose first character is zero reads as null
         }},
        {"block",
         [](CVI_OStream& s) {
             CV_AutoBlock b;
             b.Allocate(3);
             b.CopyIn("\x01\x02\x03", 3);
             s << b;
         },
         {0xFB, 0xBE, 3, 0, 0, 0, 0x2A, 0xAF, 1, 2, 3},
         [](CVI_IStream& s) {
             CV_AutoBlock b;
             s >> b;
             EXPECT_EQ(tctest::ToBytes(b), (Bytes{1, 2, 3}));
         }},
        {"block empty", [](CVI_OStream& s) { s << CV_AutoBlock(); }, {0xFB, 0xBE, 0, 0, 0, 0, 0x2A, 0xAF},
         [](CVI_IStream& s) {
             CV_AutoBlock b;
             // The block is preloaded with four bytes so the test shows that reading an empty
             // block discards them, leaving size 0 and no data.
             b.Allocate(4);
             s >> b;
             EXPECT_EQ(b.Size(), 0u);
             EXPECT_EQ(b.Data(), nullptr);
         }},
        {"null object", [](CVI_OStream& s) { s.GetObjectWriter()->WriteObject(nullptr); },
         {0xC2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0B},
         [](CVI_IStream& s) { EXPECT_EQ(s.GetObjectReader()->ReadObject(), nullptr); }},
    };
    // Each case is written, compared byte for byte, read back, and then one byte more is asked for
    // to prove the reader consumed the whole form.
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = written(c.write);
        EXPECT_EQ(bytes, c.bytes);
        CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
        c.readBack(*in);
        // `left` starts at 1, so the check fails unless Read reports that nothing remained behind
        // the form.
        CV_UInt32 left = 1;
        char spare;
        in->Read(&spare, 1, &left);
        EXPECT_EQ(left, 0u) << "the form was not read to its end";
    }
}

TEST_F(SerialisedForm, NarrowStringStartingWithZeroReadsAsEmpty)
{
    // n = 3: the characters 0, 'x', 0 chained from k = 3.
    Bytes bytes = {0xFB, 0xBE, 0xFA, 0xA5, 0x2A, 0xAF, 0x03, 0x03 ^ 'x', 'x'};
    // The bytes hold two non-zero characters after the first, yet the result is null, so only the
    // first character decides emptiness.
    CV_String v("old");
    *tctest::Reader(bytes) >> v;
    EXPECT_EQ(v.Raw(), nullptr);
}

TEST_F(SerialisedForm, LongStringsAndBlocksRoundTrip)
{
    // 65534 characters plus the terminator make 65535 bytes, one below the 65536 that the refusal
    // test further down rejects.
    std::string text(65534, 'q');
    // One distinct character makes a misplaced or repeated piece of the text visible.
    text[100] = 'Z';
    CV_WideString wide;
    // One code unit more than the 70000 filled leaves room for the terminator; every value lies
    // from 0x100 to 0x1487, so each unit uses both of its bytes.
    wide.Reserve(70001);
    for (CV_UInt32 i = 0; i < 70000; ++i) wide.Buffer()[i] = static_cast<CV_WChar>(0x100 + i % 5000);
    CV_AutoBlock block;
    block.Allocate(3 * 1024 * 1024 + 7);  // more than one piece of the reader
    for (CV_UInt32 i = 0; i < block.Size(); ++i) block.Data()[i] = static_cast<CV_Byte>(i * 7);
    // All three forms go on one stream, so each must end exactly where the next begins; they are
    // read back in the same order.
    Bytes bytes = written([&](CVI_OStream& s) { s << CV_String(text.c_str()) << wide << block; });
    CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
    CV_String t;
    CV_WideString w;
    CV_AutoBlock b;
    *in >> t >> w >> b;
    EXPECT_EQ(t.Text(), text);
    EXPECT_TRUE(w.Equals(wide.Raw()));
    EXPECT_EQ(tctest::ToBytes(b), tctest::ToBytes(block));
}

// The payload reads a stored form makes of its source, and the bytes they fill.
struct PayloadCase {
    const char* name;
    int form;  // 1 wide, 2 block, 4 data block
    CV_UInt32 stored;  // the size field: code units for a wide string, else bytes
    CV_UInt32 present;  // payload bytes really behind it
};

// Real payloads larger than 9 MiB must arrive whole, while a size field claiming far more than is
// present must fail after reading only what arrives.
TEST_F(SerialisedForm, LargePayloadsGrowGeometricallyAndForgedSizesCostOnlyWhatArrives)
{
    constexpr CV_UInt32 kMiB = 1u << 20;
    const PayloadCase cases[] = {
        {"block of 9 MiB", 2, 9 * kMiB + 5, 9 * kMiB + 5},
        {"wide string of 9 MiB", 1, (9 * kMiB + 6) / 2, 9 * kMiB + 6},
        {"data block of 9 MiB", 4, 9 * kMiB + 5, 9 * kMiB + 5},
        {"block claiming 4 GiB", 2, 0xFFFFFFFFu, 3 * kMiB},
        {"wide string claiming 4 GiB", 1, 0x7FFFFFFFu, 3 * kMiB},
        {"data block claiming 4 GiB", 4, 0xFFFFFFFFu, 3 * kMiB},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes head;
        // The data-block form starts with a fixed head used as is; its size field is appended
        // below with no closing marker after it.
        if (c.form == 4) {
            head = {0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x0E, 0x05, 0x01, 0x00};
        } else {
            head = {c.form == 1 ? CV_Byte(0xDE) : CV_Byte(0xFB), c.form == 1 ? CV_Byte(0xF1) : CV_Byte(0xBE)};
        }
        // The size field is appended lowest byte first: 9 MiB + 5 is 0x00900005, giving 05 00 90
        // 00.
        for (int shift = 0; shift < 32; shift += 8) head.push_back(static_cast<CV_Byte>(c.stored >> shift));
        if (c.form != 4) {
            head.push_back(c.form == 1 ? 0x1F : 0x2A);
            head.push_back(c.form == 1 ? 0xED : 0xAF);
        }
        // Each payload byte is i * 13 + 1 truncated to a byte, so its value depends on its offset.
        Bytes bytes(head.size() + c.present);
        std::copy(head.begin(), head.end(), bytes.begin());
        CV_Byte* payload = bytes.data() + head.size();
        for (CV_UInt32 i = 0; i < c.present; ++i) payload[i] = static_cast<CV_Byte>(i * 13 + 1);
        // The source records the size of every read asked of it in `asked`, which the checks below
        // split into head and payload reads.
        auto source = tctest::Make<tctest::PieceSource>(bytes, 0xFFFFFFFFu);
        CV_WideString wide;
        CV_AutoBlock block;
        CV_Object* object = nullptr;
        // ErrorOf runs the read and yields the error it raised; a complete payload is expected to
        // yield 0.
        CV_HRESULT error = tctest::ErrorOf([&] {
            switch (c.form) {
            case 1: *source >> wide; break;
            case 2: *source >> block; break;
            default: object = source->GetObjectReader()->ReadObject(); break;
            }
        });
        // A wide size counts code units, so its bytes are twice the field: (9 MiB + 6) / 2 doubled
        // equals the 9 MiB + 6 present, while 0x7FFFFFFF doubled is 0xFFFFFFFE, far beyond 3 MiB,
        // so that read must fail with CV_E_READ.
        bool complete = c.present == (c.form == 1 ? c.stored * 2 : c.stored);
        EXPECT_EQ(error, complete ? 0 : CV_E_READ);
        // The reads of the payload: the first at most 1 MiB, then none larger than what has
        // arrived before it (so what is allocated stays within twice what the source really
        // holds), and few of them (so the bytes copied while growing stay linear in the size).
        std::vector<CV_UInt32> pieces;
        // Reads count as head until their sum reaches head.size(); every later read is a payload
        // piece.
        CV_UInt32 headBytes = 0;
        for (CV_UInt32 asked : source->asked) {
            if (headBytes < head.size()) headBytes += asked;
            else pieces.push_back(asked);
        }
        ASSERT_FALSE(pieces.empty());
        EXPECT_LE(pieces[0], kMiB);
        std::uint64_t arrived = 0;
        // For example, pieces of 1, 1, 2 and 4 MiB followed by the last 1 MiB + 5 bytes pass with
        // five reads; a forged size over 3 MiB stops by the third piece.
        for (CV_UInt32 piece : pieces) {
            if (arrived) {
                EXPECT_LE(piece, arrived);
            }
            arrived += piece;
        }
        EXPECT_LE(pieces.size(), complete ? 5u : 3u);
        // A failed read leaves no value whose contents could be compared.
        if (!complete) continue;
        // The data-block form yields an object, whose bytes are reached through its CVI_DataBlock
        // interface.
        const CV_Byte* data = c.form == 1 ? reinterpret_cast<const CV_Byte*>(wide.Raw())
                              : c.form == 2 ? block.Data()
                                            : static_cast<const CV_Byte*>(CV_Query<CVI_DataBlock>(object)->Data());
        ASSERT_NE(data, nullptr);
        CV_UInt32 checked = c.form == 1 ? c.present - 2 : c.present;  // the wide reader terminates the text
        EXPECT_TRUE(std::equal(data, data + checked, bytes.data() + head.size()));
    }
}

TEST_F(SerialisedForm, StringTooLongForItsSizeFieldIsRefused)
{
    std::string text(65535, 'x');  // 65536 bytes with the terminator
    CV_AutoBlock block;
    CV_Ptr<CVI_OStream> out;
    tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
    // The stream reports the refusal by throwing a long error code.
    try {
        *out << CV_String(text.c_str());
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_INVALIDARG);
    }
    EXPECT_EQ(block.Size(), 0u);  // nothing written
}

// Each case names the form to read, the damaged bytes and the error that read must throw.
struct BadCase {
    const char* name;
    Bytes bytes;
    int form;  // 0 narrow, 1 wide, 2 block, 3 object
    long error;
};

TEST_F(SerialisedForm, DamagedDataIsRefusedAndLeavesTheTargetEmpty)
{
    // Most cases change a single marker byte of a valid form, cut it short or forge its size
    // field; the object cases also give an unknown class and a negative index.
    const BadCase cases[] = {
        {"narrow head", {0xFC, 0xBE, 0xF9, 0xA5, 0x2A, 0xAF}, 0, CV_E_FAIL},
        {"narrow tail", {0xFB, 0xBE, 0xF9, 0xA5, 0x2A, 0xAE}, 0, CV_E_FAIL},
        {"narrow short", {0xFB, 0xBE, 0xFD, 0xA5, 0x2A, 0xAF, 0x65}, 0, CV_E_READ},
        {"wide head", {0xDF, 0xF1, 0, 0, 0, 0, 0x1F, 0xED}, 1, CV_E_FAIL},
        {"wide tail", {0xDE, 0xF1, 0, 0, 0, 0, 0x1F, 0xEE}, 1, CV_E_FAIL},
        {"wide size overflows", {0xDE, 0xF1, 0x00, 0x00, 0x00, 0x80, 0x1F, 0xED, 1, 2}, 1, CV_E_FAIL},
        {"wide forged size", {0xDE, 0xF1, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0xED, 1, 2}, 1, CV_E_READ},
        {"block head", {0xFB, 0xBF, 0, 0, 0, 0, 0x2A, 0xAF}, 2, CV_E_FAIL},
        {"block forged size", {0xFB, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0x2A, 0xAF, 1, 2, 3}, 2, CV_E_READ},
        {"object marker", {0xC3, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0B}, 3, CV_E_FAIL},
        {"object second marker", {0xC2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0C}, 3, CV_E_FAIL},
        {"object unknown class", {0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x01, 0xF0, 0x7F, 0}, 3, CV_E_CLASS_NOT_REGISTERED},
        {"object index negative", {0xC2, 0x0B, 0, 0, 0, 0x80, 0xC2, 0x0B, 0x01, 0xF0, 0x7F, 0}, 3, CV_E_CLASS_NOT_REGISTERED},
        {"truncated", {0xC2, 0x0B}, 3, CV_E_READ},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CV_Ptr<CVI_IStream> in = tctest::Reader(c.bytes);
        CV_String narrow("old");
        CV_WideString wide(CV_W("old"));
        CV_AutoBlock block;
        // Two preloaded bytes make it visible whether a failed read empties the block.
        block.Allocate(2);
        try {
            switch (c.form) {
            case 0: *in >> narrow; break;
            case 1: *in >> wide; break;
            case 2: *in >> block; break;
            default: in->GetObjectReader()->ReadObject(); break;
            }
            // ADD_FAILURE rather than FAIL keeps the loop going, so the remaining cases still run.
            ADD_FAILURE() << "no throw";
        } catch (long e) {
            EXPECT_EQ(e, c.error);
        }
        // Cases that fail with CV_E_FAIL skip the emptiness check, except the size-overflow case,
        // which fails with the same code but must still leave its target empty.
        bool markerFailure = c.error == CV_E_FAIL && std::string(c.name).find("overflow") == std::string::npos;
        if (!markerFailure) {
            // Each line checks only the target of its own form and passes trivially for the
            // others; object reads have no target to check.
            EXPECT_TRUE(c.form != 0 || narrow.Raw() == nullptr);
            EXPECT_TRUE(c.form != 1 || wide.Raw() == nullptr);
            EXPECT_TRUE(c.form != 2 || block.Size() == 0u);
        }
    }
}

}  // namespace
