// The stored forms of strings, wide strings, blocks and object references, byte for byte, and
// how damaged or hostile data is refused.
#include "support/streams.h"

#include <functional>

namespace {

using tctest::Bytes;

class SerialisedForm : public tctest::HeapChecked {};

// Writes through a memory output stream and returns the bytes.
Bytes written(const std::function<void(CVI_OStream&)>& write)
{
    CV_AutoBlock block;
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        write(*out);
    }
    return tctest::ToBytes(block);
}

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
             CV_String v("old");
             s >> v;
             EXPECT_STREQ(v.Text(), "abc");
         }},
        {"narrow empty", [](CVI_OStream& s) { s << CV_String(); }, {0xFB, 0xBE, 0xF9, 0xA5, 0x2A, 0xAF},
         [](CVI_IStream& s) {
             CV_String v("old");
             s >> v;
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
             b.Allocate(4);
             s >> b;
             EXPECT_EQ(b.Size(), 0u);
             EXPECT_EQ(b.Data(), nullptr);
         }},
        {"null object", [](CVI_OStream& s) { s.GetObjectWriter()->WriteObject(nullptr); },
         {0xC2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0B},
         [](CVI_IStream& s) { EXPECT_EQ(s.GetObjectReader()->ReadObject(), nullptr); }},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = written(c.write);
        EXPECT_EQ(bytes, c.bytes);
        CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
        c.readBack(*in);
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
    CV_String v("old");
    *tctest::Reader(bytes) >> v;
    EXPECT_EQ(v.Raw(), nullptr);
}

TEST_F(SerialisedForm, LongStringsAndBlocksRoundTrip)
{
    std::string text(65534, 'q');
    text[100] = 'Z';
    CV_WideString wide;
    wide.Reserve(70001);
    for (CV_UInt32 i = 0; i < 70000; ++i) wide.Buffer()[i] = static_cast<CV_WChar>(0x100 + i % 5000);
    CV_AutoBlock block;
    block.Allocate(3 * 1024 * 1024 + 7);  // more than one piece of the reader
    for (CV_UInt32 i = 0; i < block.Size(); ++i) block.Data()[i] = static_cast<CV_Byte>(i * 7);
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

TEST_F(SerialisedForm, StringTooLongForItsSizeFieldIsRefused)
{
    std::string text(65535, 'x');  // 65536 bytes with the terminator
    CV_AutoBlock block;
    CV_Ptr<CVI_OStream> out;
    tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
    try {
        *out << CV_String(text.c_str());
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_INVALIDARG);
    }
    EXPECT_EQ(block.Size(), 0u);  // nothing written
}

struct BadCase {
    const char* name;
    Bytes bytes;
    int form;  // 0 narrow, 1 wide, 2 block, 3 object
    long error;
};

TEST_F(SerialisedForm, DamagedDataIsRefusedAndLeavesTheTargetEmpty)
{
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
        block.Allocate(2);
        try {
            switch (c.form) {
            case 0: *in >> narrow; break;
            case 1: *in >> wide; break;
            case 2: *in >> block; break;
            default: in->GetObjectReader()->ReadObject(); break;
            }
            ADD_FAILURE() << "no throw";
        } catch (long e) {
            EXPECT_EQ(e, c.error);
        }
        bool markerFailure = c.error == CV_E_FAIL && std::string(c.name).find("overflow") == std::string::npos;
        if (!markerFailure) {
            EXPECT_TRUE(c.form != 0 || narrow.Raw() == nullptr);
            EXPECT_TRUE(c.form != 1 || wide.Raw() == nullptr);
            EXPECT_TRUE(c.form != 2 || block.Size() == 0u);
        }
    }
}

}  // namespace
