// Streams: the compressing and decompressing stacks against raw zlib with the same parameters,
// scrambled and compressed documents through memory, small writes to a memory stream and large
// stored forms read back (both must be linear in their size), object graphs against cereal's
// binary archive, and named-cache lookups.
#include "peers.h"

#include "stream/serial.h"
#include "tarncore/container.h"
#include "tarncore/named.h"
#include "tarncore/stream.h"

#include <benchmark/benchmark.h>
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/vector.hpp>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Text-like data that compresses about 3:1.
const Bytes& Document(std::size_t size)
{
    // Each requested size is built once and kept for the rest of the process. A later call with
    // the same size returns the stored bytes by a linear search over the sizes made so far.
    static std::vector<std::pair<std::size_t, Bytes>> made;
    for (auto& m : made)
        if (m.first == size) return m.second;
    // The fixed seed gives the same bytes for a given size in every benchmark and every run.
    std::mt19937 random(5);
    static const char* words[] = {"scena ", "layer ", "gradient ", "light ", "camera ", "the ", "of ", "water ", "sky ", "0.75 ", "1024 "};
    Bytes bytes;
    while (bytes.size() < size) {
        // Picks one of the 11 entries in words.
        const char* w = words[random() % 11];
        bytes.insert(bytes.end(), w, w + std::strlen(w));
        // About one word in seven is followed by a random lowercase letter.
        if (random() % 7 == 0) bytes.push_back(static_cast<unsigned char>('a' + random() % 26));
    }
    // The output is trimmed to the exact size, so the last word may be cut short.
    bytes.resize(size);
    made.emplace_back(size, bytes);
    return made.back().second;
}

// Counts what reaches it, as cheaply as a sink can.
class CountingSink final : public CVI_OStream {
public:
    CountingSink()
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_OStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    // Only adds up the counts and never copies data. After the filters go away, bytes holds the
    // compressed size.
    void Write(const void*, CV_UInt32 count) override { bytes += count; }
    CVI_ObjectWriter* GetObjectWriter() override { return nullptr; }
    std::size_t bytes = 0;
};

// 4 << 20 is 4,194,304 bytes. That is an exact multiple of kPiece, which the unclamped 64-byte
// write loops rely on: 65,536 writes.
constexpr std::size_t kStackData = 4 << 20;
constexpr CV_UInt32 kPiece = 64;

// The deflate parameters are level 9, window 15, memLevel 9 and Z_FILTERED. Input is fed piece
// bytes at a time, and output is drained through a 4096-byte chunk.
Bytes RawDeflate(const Bytes& plain, std::size_t piece)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_FILTERED);
    Bytes out;
    unsigned char chunk[4096];
    for (std::size_t done = 0; done < plain.size(); done += piece) {
        z.next_in = const_cast<Bytef*>(plain.data() + done);
        z.avail_in = static_cast<uInt>(std::min(piece, plain.size() - done));
        // deflate is called again with a fresh chunk until it has consumed all of this piece's
        // input.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, Z_NO_FLUSH);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_in);
    }
    int result;
    // Z_FINISH returns Z_OK while it still has output pending, so the loop ends once the stream is
    // finished.
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = deflate(&z, Z_FINISH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (result == Z_OK);
    deflateEnd(&z);
    return out;
}

// zlib fed the whole document at once: the best zlib does with these parameters.
void CompressRawZlib(benchmark::State& state)
{
    const Bytes& plain = Document(kStackData);
    // Passing the whole size as the piece makes the feed loop run once.
    for (auto _ : state) benchmark::DoNotOptimize(RawDeflate(plain, plain.size()).size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// The library's write stack (8192-byte buffer, then deflate), written 64 bytes at a time.
void CompressStack(benchmark::State& state)
{
    const Bytes& plain = Document(kStackData);
    for (auto _ : state) {
        CV_Ptr<CountingSink> sink(new CountingSink());
        {
            // The deflate filter is attached to the sink, then the buffer to the deflate filter.
            // Data flows from the buffer, through deflate, into the sink.
            CV_Ptr<CVI_OFilter> deflate = CV_Create<CVI_OFilter>(CV_CLSID_DeflateStream);
            deflate->Attach(sink.Get());
            CV_Ptr<CVI_OFilter> buffer = CV_Create<CVI_OFilter>(CV_CLSID_BufferedOStream);
            buffer->Attach(deflate.Get());
            for (std::size_t done = 0; done < plain.size(); done += kPiece) buffer->Write(plain.data() + done, kPiece);
        }
        benchmark::DoNotOptimize(sink->bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// Inflates in a single call, with all input and an output buffer of the expected size, using
// Z_FINISH.
Bytes RawInflate(const Bytes& packed, std::size_t expected)
{
    z_stream z = {};
    inflateInit(&z);
    Bytes out(expected);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return out;
}

void DecompressRawZlib(benchmark::State& state)
{
    const Bytes& plain = Document(kStackData);
    // Compressed once per process, outside any timing.
    static const Bytes packed = RawDeflate(plain, plain.size());
    for (auto _ : state) benchmark::DoNotOptimize(RawInflate(packed, plain.size()).data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// zlib fed 4096 input bytes at a time, as the inflating filter feeds it.
void DecompressRawZlibChunked(benchmark::State& state)
{
    const Bytes& plain = Document(kStackData);
    static const Bytes packed = RawDeflate(plain, plain.size());
    // The output buffer is allocated once, outside the loop, so only inflation is timed.
    Bytes out(plain.size());
    for (auto _ : state) {
        z_stream z = {};
        inflateInit(&z);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Input is given 4096 bytes per call. avail_out covers the whole document, so output space
        // never limits a call.
        for (std::size_t done = 0; done < packed.size(); done += 4096) {
            z.next_in = const_cast<Bytef*>(packed.data() + done);
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(4096, packed.size() - done));
            inflate(&z, Z_NO_FLUSH);
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// The library's read stack (memory, inflate, 8192-byte buffer), read in pieces of the argument.
void DecompressStack(benchmark::State& state)
{
    // The argument is 64 or 65536.
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const Bytes& plain = Document(kStackData);
    static const Bytes packed = RawDeflate(plain, plain.size());
    // The block holds the compressed bytes. Each iteration opens a new read stream over it.
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(packed.data(), static_cast<CV_UInt32>(packed.size()));
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    Bytes out(plain.size());
    for (auto _ : state) {
        CV_Ptr<CVI_IStream> in;
        streams->OpenCompressedRead(block.Get(), in.Receive());
        for (std::size_t done = 0; done < plain.size(); done += piece)
            in->Read(out.data() + done, static_cast<CV_UInt32>(std::min(piece, plain.size() - done)), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// A 10 MB document written to and read from a compressed, scrambled memory block.
void ScrambledDocumentRoundTrip(benchmark::State& state)
{
    // 10 << 20 is 10,485,760 bytes.
    const Bytes& plain = Document(10 << 20);
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    Bytes out(plain.size());
    for (auto _ : state) {
        CV_AutoBlock stored;
        {
            CV_Ptr<CVI_OStream> outStream;
            // The write stream fills stored. Its scope ends before the block is taken for reading.
            streams->OpenCompressedScrambledWrite(&stored, outStream.Receive());
            CV_QueryRequired<CVI_ScrambleKey>(outStream.Get())->SetKey(0x5EC12E7);
            outStream->Write(plain.data(), static_cast<CV_UInt32>(plain.size()));
        }
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->TakeBlock(stored);
        CV_Ptr<CVI_IStream> in;
        streams->OpenCompressedScrambledRead(block.Get(), in.Receive());
        // Reading uses the same key that was set on the write stream.
        CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(0x5EC12E7);
        in->Read(out.data(), static_cast<CV_UInt32>(out.size()), nullptr);
    }
    // kIsRate divides the iteration count by the elapsed time, which gives documents per second.
    state.counters["documents/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// --- stored data that grows: small writes to memory, large stored forms read back ------------

// A memory output stream written 64 bytes at a time up to the argument's size: the block it fills
// must grow in time linear in the bytes written.
void MemoryStreamSmallWrites(benchmark::State& state)
{
    const std::size_t total = static_cast<std::size_t>(state.range(0));
    const Bytes& plain = Document(total);
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    for (auto _ : state) {
        // A new block each iteration, so the growth is timed from empty every time.
        CV_AutoBlock block;
        {
            CV_Ptr<CVI_OStream> out;
            streams->OpenWrite(&block, out.Receive());
            // total must be a multiple of 64, since each write is a full kPiece. All four
            // registered arguments are.
            for (std::size_t done = 0; done < total; done += kPiece) out->Write(plain.data() + done, kPiece);
        }
        benchmark::DoNotOptimize(block.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The stored form of a block (or of a wide string) of the argument's MiB, read back from a memory
// input stream: the target must grow in time linear in its size.
template <bool Wide>
void ReadStoredForm(benchmark::State& state)
{
    // The argument counts MiB. For example, 16 gives 16,777,216 payload bytes.
    const CV_UInt32 payload = static_cast<CV_UInt32>(state.range(0)) << 20;
    // An 8-byte head followed by the payload, all filled with 0x61.
    Bytes stored(8 + static_cast<std::size_t>(payload), 0x61);
    // Wide sizes count 2-byte code units. A 16 MiB payload is therefore 8,388,608 units.
    const CV_UInt32 size = Wide ? payload / 2 : payload;  // code units or bytes
    // Two marker bytes, then the size in little-endian order in bytes 2 to 5, then two more marker
    // bytes. The markers differ between block and wide string.
    const CV_Byte head[8] = {Wide ? CV_Byte(0xDE) : CV_Byte(0xFB), Wide ? CV_Byte(0xF1) : CV_Byte(0xBE), CV_Byte(size), CV_Byte(size >> 8),
                             CV_Byte(size >> 16), CV_Byte(size >> 24), Wide ? CV_Byte(0x1F) : CV_Byte(0x2A), Wide ? CV_Byte(0xED) : CV_Byte(0xAF)};
    std::memcpy(stored.data(), head, sizeof head);
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(stored.data(), static_cast<CV_UInt32>(stored.size()));
    // Swapping with an empty vector frees stored's memory before the timed loop.
    Bytes().swap(stored);
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    for (auto _ : state) {
        CV_Ptr<CVI_IStream> in;
        // A new read stream each iteration starts at the beginning of the block, so the whole
        // stored form is parsed again.
        streams->OpenRead(block.Get(), in.Receive());
        if (Wide) {
            CV_WideString text;
            *in >> text;
            benchmark::DoNotOptimize(text.Raw());
        } else {
            CV_AutoBlock bytes;
            *in >> bytes;
            benchmark::DoNotOptimize(bytes.Data());
        }
    }
    // Counts the payload only, not the 8-byte head.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload);
}

void ReadStoredBlock(benchmark::State& state) { ReadStoredForm<false>(state); }
void ReadStoredWideString(benchmark::State& state) { ReadStoredForm<true>(state); }

// --- object graphs: 1,000,000 small objects, 10% of the references shared -------------------

constexpr int kGroups = 1000;
// 1000 groups of 1000 slots give 1,000,000 child references under the root's groups.
constexpr int kPerGroup = 1000;

class Item final : public CVI_Serializable {
public:
    static constexpr CV_ClassId kClassId = 0x7B001;
    Item() : children(4) { Publish<CVI_Serializable>(this); }
    // Writes value, then the count, then each child through the object writer. Load must read them
    // in the same order.
    void Save(CVI_OStream* out) override
    {
        using tc::operator<<;
        *out << value << children.Count();
        for (CV_UInt32 i = 0; i < children.Count(); ++i) out->GetObjectWriter()->WriteObject(children[i].Get());
    }
    void Load(CVI_IStream* in) override
    {
        using tc::operator>>;
        CV_UInt32 count;
        *in >> value >> count;
        for (CV_UInt32 i = 0; i < count; ++i) children.Append(CV_Ptr<CV_Object>(in->GetObjectReader()->ReadObject()));
    }
    CV_UInt32 value = 0;
    CV_TypedArray<CV_Ptr<CV_Object>> children;
};

// The static_cast is valid only for objects that really are Item. All objects in the graphs here
// are.
Item* ItemOf(CV_Object* o) { return static_cast<Item*>(CV_Query<CVI_Serializable>(o)); }

CV_Ptr<CV_Object> BuildGraph()
{
    static CV_Factory<Item> factory;
    // Registers Item's factory once per process, the same idiom as object_bench.
    static const bool registered = (CV_RegisterClass(&factory, Item::kClassId, 0), true);
    (void)registered;
    CV_Ptr<CV_Object> root = CV_Create<CV_Object>(Item::kClassId);
    std::vector<CV_Object*> all;
    all.reserve(kGroups * kPerGroup);
    std::mt19937 random(9);
    for (int g = 0; g < kGroups; ++g) {
        CV_Ptr<CV_Object> group = CV_Create<CV_Object>(Item::kClassId);
        for (int i = 0; i < kPerGroup; ++i) {
            // After the first slot, about one slot in ten reuses a random earlier item instead of
            // making a new one. Reused items are not added to all again, so only newly made items
            // can be shared.
            if (!all.empty() && random() % 10 == 0) {
                ItemOf(group.Get())->children.Append(CV_Ptr<CV_Object>(all[random() % all.size()]));  // shared
            } else {
                CV_Ptr<CV_Object> item = CV_Create<CV_Object>(Item::kClassId);
                ItemOf(item.Get())->value = static_cast<CV_UInt32>(g * kPerGroup + i);
                ItemOf(group.Get())->children.Append(item);
                all.push_back(item.Get());
            }
        }
        ItemOf(root.Get())->children.Append(group);
    }
    return root;
}

struct CerealItem {
    std::uint32_t value = 0;
    std::vector<std::shared_ptr<CerealItem>> children;
    template <class Archive>
    void serialize(Archive& archive)
    {
        archive(value, children);
    }
};

// The same seed and the same sequence of random() calls as BuildGraph. This gives the cereal graph
// the same shape, values and sharing.
std::shared_ptr<CerealItem> BuildCerealGraph()
{
    auto root = std::make_shared<CerealItem>();
    std::vector<std::shared_ptr<CerealItem>> all;
    std::mt19937 random(9);
    for (int g = 0; g < kGroups; ++g) {
        auto group = std::make_shared<CerealItem>();
        for (int i = 0; i < kPerGroup; ++i) {
            if (!all.empty() && random() % 10 == 0) {
                group->children.push_back(all[random() % all.size()]);
            } else {
                auto item = std::make_shared<CerealItem>();
                item->value = static_cast<std::uint32_t>(g * kPerGroup + i);
                group->children.push_back(item);
                all.push_back(item);
            }
        }
        root->children.push_back(group);
    }
    return root;
}

// Writes into a block that grows by doubling (through the stream interface), so that the graph
// is measured rather than the memory stream's exact growth.
class GrowingSink final : public CVI_OStream {
public:
    GrowingSink()
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_OStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    // Appends to a std::vector, whose capacity grows geometrically.
    void Write(const void* data, CV_UInt32 count) override
    {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + count);
    }
    // The object writer comes from m_writer, which is given this sink as its stream.
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    Bytes bytes;

private:
    tc::WriterCache m_writer;
};

// Each iteration writes the graph through a buffered output stream into GrowingSink, then reads it
// back through a buffered input over a data block.
void GraphTarnCore(benchmark::State& state)
{
    CV_Ptr<CV_Object> root = BuildGraph();
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    std::size_t stored = 0;
    for (auto _ : state) {
        Bytes bytes;
        {
            CV_Ptr<GrowingSink> sink(new GrowingSink());
            CV_Ptr<CVI_OFilter> buffer = CV_Create<CVI_OFilter>(CV_CLSID_BufferedOStream);
            buffer->Attach(sink.Get());
            CV_QueryRequired<CVI_OStream>(buffer.Get())->GetObjectWriter()->WriteObject(root.Get());
            // Releases the buffer filter before the sink's bytes are swapped out.
            buffer.Reset();
            bytes.swap(sink->bytes);
        }
        // Only the last iteration's stored size is reported.
        stored = bytes.size();
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData(bytes.data(), static_cast<CV_UInt32>(bytes.size()));
        CV_Ptr<CVI_IStream> in;
        streams->OpenRead(block.Get(), in.Receive());
        CV_Ptr<CVI_IFilter> buffered = CV_Create<CVI_IFilter>(CV_CLSID_BufferedIStream);
        buffered->Attach(in.Get());
        CV_Ptr<CV_Object> copy(CV_QueryRequired<CVI_IStream>(buffered.Get())->GetObjectReader()->ReadObject());
        benchmark::DoNotOptimize(copy.Get());
    }
    state.counters["stored MB"] = static_cast<double>(stored) / 1e6;
    // The "items" counter holds the iteration count, not the number of objects in the graph.
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

// The same graph written straight into a memory output stream (no buffer in front, so every
// integer and marker is a write of its own), as a document saved to memory is.
void GraphToMemoryStream(benchmark::State& state)
{
    CV_Ptr<CV_Object> root = BuildGraph();
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    std::size_t stored = 0;
    for (auto _ : state) {
        CV_AutoBlock block;
        {
            CV_Ptr<CVI_OStream> out;
            streams->OpenWrite(&block, out.Receive());
            out->GetObjectWriter()->WriteObject(root.Get());
        }
        // Read after the output stream's scope has ended.
        stored = block.Size();
    }
    state.counters["stored MB"] = static_cast<double>(stored) / 1e6;
}

void GraphCereal(benchmark::State& state)
{
    auto root = BuildCerealGraph();
    std::size_t stored = 0;
    for (auto _ : state) {
        // A new stringstream each iteration. The graph is written into it and then read back from
        // its start.
        std::stringstream buffer;
        {
            cereal::BinaryOutputArchive archive(buffer);
            // cereal tracks std::shared_ptr identity, so each shared item is stored once and
            // shared again on load.
            archive(root);
        }
        stored = buffer.str().size();
        std::shared_ptr<CerealItem> copy;
        {
            cereal::BinaryInputArchive archive(buffer);
            archive(copy);
        }
        benchmark::DoNotOptimize(copy.get());
    }
    state.counters["stored MB"] = static_cast<double>(stored) / 1e6;
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

// --- the named cache --------------------------------------------------------------------------

class NamedThing final : public CV_NamedObject {
public:
    NamedThing() { Publish<CVI_Named>(this); }
};

void NamedCacheLookupHits(benchmark::State& state)
{
    std::vector<CV_Object*> things;
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) {
        names.push_back("scenas/harbour/layer-" + std::to_string(i));
        CV_Object* thing = new NamedThing();
        thing->AddRef();
        CV_NamedCache::Register(thing, names.back().c_str());
        things.push_back(thing);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Each found object is released right after the lookup.
        CV_Object* found = CV_NamedLookup(names[i].c_str());
        found->Release();
        // gcd(7919, 10000) is 1, so the stride visits all 10,000 names before repeating: 0, 7919,
        // 5838, and so on.
        i = (i + 7919) % names.size();
    }
    for (CV_Object* thing : things) thing->Release();  // no cache thread: destroyed at once
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(CompressRawZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(CompressStack)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressRawZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressRawZlibChunked)->Unit(benchmark::kMillisecond);
// Reads the decompressed stream in 64-byte and 65536-byte pieces.
BENCHMARK(DecompressStack)->Unit(benchmark::kMillisecond)->Arg(64)->Arg(65536);
BENCHMARK(ScrambledDocumentRoundTrip)->Unit(benchmark::kMillisecond);
// 256,000, 512,000, 1,024,000 and 16,777,216 bytes, all multiples of 64. Time per byte should stay
// flat across them.
BENCHMARK(MemoryStreamSmallWrites)->Unit(benchmark::kMillisecond)->Arg(250 << 10)->Arg(500 << 10)->Arg(1000 << 10)->Arg(16 << 20);
// 16 MiB and 256 MiB payloads.
BENCHMARK(ReadStoredBlock)->Unit(benchmark::kMillisecond)->Arg(16)->Arg(256);
BENCHMARK(ReadStoredWideString)->Unit(benchmark::kMillisecond)->Arg(16)->Arg(256);
// Fixed at three iterations because each one writes and reads a graph of a million items.
BENCHMARK(GraphToMemoryStream)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GraphTarnCore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GraphCereal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(NamedCacheLookupHits);

}  // namespace
