// Memory streams, the buffered input filter, data blocks and the resource streams.
#include "platform/win32.h"
#include "support/streams.h"

namespace {

using tctest::Bytes;

class MemoryStreamTest : public tctest::HeapChecked {};

// Size counts exactly the bytes written so far, and it is checked after each write while the
// stream is still open.
TEST_F(MemoryStreamTest, WritesGrowTheBlockExactly)
{
    CV_AutoBlock block;
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        out->Write("abc", 3);
        EXPECT_EQ(block.Size(), 3u);
        out->Write("defgh", 5);
        EXPECT_EQ(block.Size(), 8u);
        // FindStream with id 0 is expected to return the stream itself.
        EXPECT_EQ(out->FindStream(0), static_cast<CVI_Stream*>(out.Get()));
    }
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("abcdefgh"));
}

TEST_F(MemoryStreamTest, SmallWritesMoveTheBlockRarelyAndItsSizeStaysExact)
{
    // 1 MiB in 64-byte writes. After every write the block's size is exactly the bytes written;
    // the buffer behind it grows ahead of them, so it moves a few dozen times, not 16384.
    constexpr CV_UInt32 kWrites = 16384;
    CV_AutoBlock block;
    int moves = 0;
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        const CV_Byte* last = nullptr;
        for (CV_UInt32 i = 0; i < kWrites; ++i) {
            CV_Byte piece[64];
            for (CV_UInt32 k = 0; k < 64; ++k) piece[k] = static_cast<CV_Byte>(i + k);
            out->Write(piece, 64);
            ASSERT_EQ(block.Size(), (i + 1) * 64);
            // CV_BlockSize gives the room behind the data, which may exceed the size but must
            // never fall below it.
            ASSERT_GE(CV_BlockSize(block.Data()), block.Size());
            // The first write counts as a move too, from the null pointer that last starts with.
            if (block.Data() != last) ++moves;
            last = block.Data();
        }
    }
    EXPECT_LE(moves, 40);
    ASSERT_EQ(block.Size(), kWrites * 64);
    // Byte k of write i was (i + k) cut to a byte, so a piece lost or copied twice during a move
    // shows up here.
    for (CV_UInt32 i = 0; i < kWrites; ++i)
        for (CV_UInt32 k = 0; k < 64; ++k) ASSERT_EQ(block.Data()[i * 64 + k], static_cast<CV_Byte>(i + k)) << i << "/" << k;
}

struct BetweenWritesCase {
    const char* name;
    void (*change)(CV_AutoBlock& block);
    const char* expected;  // what the block holds after the second write
};

TEST_F(MemoryStreamTest, WritesAppendToWhatTheBlockHoldsWhateverTheCallerDidToIt)
{
    // The stream must use the block's data and size as they are at each write, not as it left
    // them. Freed or taken gives just the second write; cut to one byte gives "a" before it;
    // replaced by "xy" gives "xy" before it.
    const BetweenWritesCase cases[] = {
        {"left alone", [](CV_AutoBlock&) {}, "abcdefgh"},
        {"freed", [](CV_AutoBlock& b) { b.Free(); }, "defgh"},
        {"replaced", [](CV_AutoBlock& b) { b.Allocate(2)[0] = 'x', b.Data()[1] = 'y'; }, "xydefgh"},
        {"cut", [](CV_AutoBlock& b) { b.Reallocate(1); }, "adefgh"},
        {"taken", [](CV_AutoBlock& b) { CV_Free(b.Detach()); }, "defgh"},
    };
    for (const BetweenWritesCase& c : cases) {
        SCOPED_TRACE(c.name);
        CV_AutoBlock block;
        {
            CV_Ptr<CVI_OStream> out;
            tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
            out->Write("abc", 3);
            c.change(block);
            out->Write("defgh", 5);
            EXPECT_EQ(block.Size(), std::strlen(c.expected));
        }
        EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes(c.expected));
    }
}

TEST_F(MemoryStreamTest, AutoBlockAppendTakesItsOwnBytesAndFallsBackToAnExactBlock)
{
    CV_AutoBlock block;
    block.Append("0123456789", 10);
    EXPECT_EQ(block.Size(), 10u);
    // The source lies inside the block itself: bytes 2 to 4, "234", appended while the heap block
    // has room to spare.
    block.Append(block.Data() + 2, 3);  // its own bytes, with room to spare in the heap block
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("0123456789234"));
    const CV_Byte* before = block.Data();
    // Here all 13 bytes are appended to themselves and the block must move, so they have to be
    // copied before the old buffer goes; the result is 26 bytes.
    block.Append(block.Data(), block.Size());  // its own bytes, while the block moves
    EXPECT_NE(block.Data(), before);
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("01234567892340123456789234"));
    EXPECT_GE(CV_BlockSize(block.Data()), 26u + 13u);  // room for half as much again

    // When the room cannot be had, the block grows to exactly what it holds.
    {
        tctest::FailAllocation fail(1);
        block.Append("0123456789", 10);
    }
    EXPECT_EQ(block.Size(), 36u);
    EXPECT_EQ(CV_BlockSize(block.Data()), 48u);
    // A size that cannot be counted: refused, the block as it was.
    EXPECT_EQ(tctest::ErrorOf([&] { block.Append("x", 0xFFFFFFFFu - 35); }), CV_E_OUTOFMEMORY);
    // The count above is 0xFFFFFFFF - 35, so the 36 bytes held plus that count come to exactly
    // 2^32, which wraps to 0 in 32 bits. The refused append must leave all 36 bytes in place.
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("012345678923401234567892340123456789"));
    // Appending nothing returns the current data pointer.
    EXPECT_EQ(block.Append("", 0), block.Data());
}

TEST_F(MemoryStreamTest, ReadsAndSeeks)
{
    CV_Ptr<CVI_IStream> in = tctest::Reader(tctest::ToBytes("abcd"));
    char buffer[10];
    CV_UInt32 got = 0;
    // With a count pointer, a read past the end stops short: 4 of 10 bytes, then 0.
    in->Read(buffer, 10, &got);
    EXPECT_EQ(got, 4u);
    in->Read(buffer, 10, &got);
    EXPECT_EQ(got, 0u);

    CV_Ptr<CVI_IStream> ten = tctest::Reader(tctest::ToBytes("0123456789"));
    CV_Ptr<CVI_SeekIStream> seek = CV_QueryRequired<CVI_SeekIStream>(ten.Get());
    // END offsets count back from the last byte: with 10 bytes, END 2 gives 10 - 1 - 2 = 7, and
    // END 10 would give -1, an error. From the start, 9 is the last position accepted and 10
    // fails. From 3, CURRENT -4 would give -1. For the unknown origin, offset 5 has no effect and
    // the result is 0.
    struct SeekCase {
        CV_Int32 offset;
        CV_UInt32 origin;
        long result;  // a position, or an error
    } cases[] = {
        {0, CV_SEEK_END, 9},   {2, CV_SEEK_END, 7},   {10, CV_SEEK_BEGIN, CV_E_SEEK}, {9, CV_SEEK_BEGIN, 9},
        {-9, CV_SEEK_CURRENT, 0}, {3, CV_SEEK_CURRENT, 3}, {-4, CV_SEEK_CURRENT, CV_E_SEEK}, {10, CV_SEEK_END, CV_E_SEEK},
        {5, 7, 0},  // an unknown origin means the start
    };
    for (const SeekCase& c : cases) {
        CV_UInt32 before = seek->Seek(0, CV_SEEK_CURRENT);
        try {
            // Positions and error codes share the result column, so the position is cast to long
            // for the comparison.
            EXPECT_EQ(static_cast<long>(seek->Seek(c.offset, c.origin)), c.result) << c.offset << "/" << c.origin;
        } catch (long e) {
            EXPECT_EQ(e, c.result) << c.offset << "/" << c.origin;
            EXPECT_EQ(seek->Seek(0, CV_SEEK_CURRENT), before);  // a failed seek moves nothing
        }
    }
    // After all the cases, a seek from the start still positions reads: seeking to 7 and reading 3
    // gives "789".
    seek->Seek(7, CV_SEEK_BEGIN);
    ten->Read(buffer, 3, nullptr);
    EXPECT_EQ(std::string(buffer, 3), "789");
}

TEST_F(MemoryStreamTest, EmptyBlockAcceptsAnySeekButNeverReadsOutsideIt)
{
    CV_Ptr<CVI_DataBlock> empty = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    CV_Ptr<CVI_IStream> in;
    tctest::MemoryStreams()->OpenRead(empty.Get(), in.Receive());
    CV_Ptr<CVI_SeekIStream> seek = CV_QueryRequired<CVI_SeekIStream>(in.Get());
    // On an empty block any seek succeeds and reports the position asked for, while any read
    // throws even with a count pointer. The two-byte block below instead reports 0 at its end.
    EXPECT_EQ(seek->Seek(1000, CV_SEEK_BEGIN), 1000u);
    char buffer[4];
    CV_UInt32 got = 0;
    EXPECT_THROW(in->Read(buffer, 4, &got), long);  // no data at all

    // A block with bytes, positioned at its very end by reading: nothing more comes out.
    CV_Ptr<CVI_IStream> two = tctest::Reader({1, 2});
    two->Read(buffer, 2, nullptr);
    two->Read(buffer, 4, &got);
    EXPECT_EQ(got, 0u);
}

TEST_F(MemoryStreamTest, BufferedInputPassesLargeReadsThroughInOnePiece)
{
    Bytes bytes(20000, 7);
    auto source = tctest::Make<tctest::PieceSource>(bytes, 100000);
    CV_Ptr<CVI_IFilter> buffered = CV_Create<CVI_IFilter>(CV_CLSID_BufferedIStream);
    buffered->Attach(source.Get());
    Bytes out(9000);
    buffered->Read(out.data(), 9000, nullptr);
    // A read larger than the buffer goes to the source as one request of 9000; the next small read
    // then refills the buffer with one request of 8192.
    EXPECT_EQ(source->asked, (std::vector<CV_UInt32>{9000}));
    buffered->Read(out.data(), 10, nullptr);
    EXPECT_EQ(source->asked, (std::vector<CV_UInt32>{9000, 8192}));

    auto small = tctest::Make<tctest::PieceSource>(Bytes(40, 1), 100000);
    CV_Ptr<CVI_IFilter> second = CV_Create<CVI_IFilter>(CV_CLSID_BufferedIStream);
    second->Attach(small.Get());
    CV_UInt32 got = 0;
    // The 40-byte source gives 40 of the 100 bytes asked for when a count pointer is passed.
    second->Read(out.data(), 100, &got);
    EXPECT_EQ(got, 40u);
    auto third = tctest::Make<tctest::PieceSource>(Bytes(40, 1), 100000);
    // After a new 40-byte source is attached, a read of 100 without a count pointer cannot be
    // filled and must throw.
    second->Attach(third.Get());
    EXPECT_THROW(second->Read(out.data(), 100, nullptr), long);
}

TEST_F(MemoryStreamTest, DataBlockStoredForms)
{
    CV_AutoBlock target;
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&target, out.Receive());
        CV_QueryRequired<CVI_Serializable>(block.Get())->Save(out.Get());
    }
    // An empty data block saves as four zero bytes.
    EXPECT_EQ(tctest::ToBytes(target), (Bytes{0, 0, 0, 0}));

    // The older layout (a marked block) is read under 0x1050A and saved again in the current one.
    Bytes old = {0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x0A, 0x05, 0x01, 0x00, 0xFB, 0xBE, 2, 0, 0, 0, 0x2A, 0xAF, 'h', 'i'};
    CV_Ptr<CVI_IStream> in = tctest::Reader(old);
    CV_Object* loaded = in->GetObjectReader()->ReadObject();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassId(), CV_CLSID_DataBlock);
    CVI_DataBlock* data = CV_Query<CVI_DataBlock>(loaded);
    EXPECT_EQ(std::string(static_cast<const char*>(data->Data()), data->Size()), "hi");
    CV_AutoBlock again;
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&again, out.Receive());
        out->GetObjectWriter()->WriteObject(loaded);
    }
    // Written again through the object writer, the block comes out in the current layout, holding
    // the same two bytes.
    EXPECT_EQ(tctest::ToBytes(again), (Bytes{0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x0E, 0x05, 0x01, 0x00, 2, 0, 0, 0, 'h', 'i'}));
}

TEST_F(MemoryStreamTest, DataBlockTakesABlockWithoutCopying)
{
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    CV_AutoBlock bytes;
    CV_Byte* data = bytes.Allocate(3);
    // TakeBlock moves ownership: the AutoBlock is left empty, and the data block keeps the very
    // pointer that was allocated, not a copy.
    block->TakeBlock(bytes);
    EXPECT_EQ(bytes.Data(), nullptr);
    EXPECT_EQ(bytes.Size(), 0u);
    EXPECT_EQ(block->Data(), data);
    EXPECT_EQ(block->Size(), 3u);
    // From here allocation fails, so SetData cannot copy its four bytes. The block must then hold
    // nothing, not the three bytes it had.
    tctest::FailAllocation fail(1);
    EXPECT_THROW(block->SetData("abcd", 4), long);
    EXPECT_EQ(block->Data(), nullptr);  // a failed copy leaves the block empty
    EXPECT_EQ(block->Size(), 0u);
}

// The resources of this test program (tests/stream/data/resources.rc).
CV_ModuleHandle ThisModule() { return GetModuleHandleA(nullptr); }

TEST_F(MemoryStreamTest, ResourceStreams)
{
    // Resources 1, 2 and 3 hold this text plain, compressed, and compressed and scrambled under
    // key 0x12345678.
    const std::string text = "TarnCore resource stream: the same text three ways.\n";
    CV_Ptr<CVI_ResourceStreams> resources = CV_Create<CVI_ResourceStreams>(CV_CLSID_ResourceStreamService);
    CV_Ptr<CVI_IStream> plain, compressed, scrambled;
    resources->OpenResource(ThisModule(), 1, plain.Receive());
    resources->OpenCompressedResource(ThisModule(), 2, compressed.Receive());
    resources->OpenCompressedScrambledResource(ThisModule(), 3, scrambled.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(scrambled.Get())->SetKey(0x12345678);
    EXPECT_EQ(tctest::ReadAll(plain.Get()), tctest::ToBytes(text));
    EXPECT_EQ(tctest::ReadAll(compressed.Get()), tctest::ToBytes(text));
    EXPECT_EQ(tctest::ReadAll(scrambled.Get()), tctest::ToBytes(text));

    CV_Ptr<CVI_IStream> missing = plain;
    try {
        // No resource 99 exists, so opening it throws CV_E_FAIL.
        resources->OpenResource(ThisModule(), 99, missing.Receive());
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_FAIL);
    }

    // A data block can borrow a resource's bytes; it never frees them.
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->AttachResource(ThisModule(), 1, "STREAMDATA");
    ASSERT_NE(block->Data(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(block->Data()), block->Size()), text);
    // Attaching an absent resource does not throw; it leaves the block empty.
    block->AttachResource(ThisModule(), 98, "STREAMDATA");
    EXPECT_EQ(block->Data(), nullptr);
    EXPECT_EQ(block->Size(), 0u);
}

}  // namespace
