// Streams for tests: a source that hands out its bytes in pieces of a chosen size and records
// every read, a sink that records every write, memory helpers, and a serialisable node class
// for object graphs.
#pragma once

#include "stream/serial.h"
#include "support/test_support.h"
#include "tarncore/container.h"
#include "tarncore/stream.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace tctest {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const CV_AutoBlock& block) { return Bytes(block.Data(), block.Data() + block.Size()); }
inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// A block holding the bytes of `text`.
inline CV_AutoBlock BlockOf(const std::string& text)
{
    CV_AutoBlock block;
    block.Allocate(static_cast<CV_UInt32>(text.size()));
    if (!text.empty()) std::memcpy(block.Data(), text.data(), text.size());
    return block;
}

// Delivers its bytes at most `piece` bytes per Read; records the count asked of each Read.
class PieceSource final : public CVI_IStream {
public:
    PieceSource(Bytes bytes, CV_UInt32 piece) : m_bytes(std::move(bytes)), m_piece(piece)
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_IStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override
    {
        asked.push_back(count);
        std::size_t left = m_bytes.size() - m_position;
        CV_UInt32 n = count < m_piece ? count : m_piece;
        if (n > left) n = static_cast<CV_UInt32>(left);
        if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        if (bytesRead) *bytesRead = n;
        else if (n < count) CV_Throw(CV_E_READ);
    }
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }

    std::vector<CV_UInt32> asked;

private:
    Bytes m_bytes;
    CV_UInt32 m_piece;
    std::size_t m_position = 0;
    tc::ReaderCache m_reader;
};

// Keeps everything written, and the size of each Write.
class RecordingSink final : public CVI_OStream {
public:
    RecordingSink()
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_OStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override
    {
        writes.push_back(count);
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(buffer), static_cast<const unsigned char*>(buffer) + count);
    }
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }

    Bytes bytes;
    std::vector<CV_UInt32> writes;

private:
    tc::WriterCache m_writer;
};

template <class T, class... Args>
CV_Ptr<T> Make(Args&&... args)
{
    return CV_Ptr<T>(new T(std::forward<Args>(args)...));
}

// A data block holding `bytes`.
inline CV_Ptr<CVI_DataBlock> Block(const Bytes& bytes)
{
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(bytes.data(), static_cast<CV_UInt32>(bytes.size()));
    return block;
}

inline CV_Ptr<CVI_MemoryStreams> MemoryStreams() { return CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService); }

// A memory input stream over `bytes`.
inline CV_Ptr<CVI_IStream> Reader(const Bytes& bytes)
{
    CV_Ptr<CVI_IStream> in;
    MemoryStreams()->OpenRead(Block(bytes).Get(), in.Receive());
    return in;
}

// Everything `stream` still delivers, read `piece` bytes at a time with a count pointer.
inline Bytes ReadAll(CVI_IStream* stream, CV_UInt32 piece = 1000)
{
    Bytes all;
    std::vector<unsigned char> buffer(piece);
    for (;;) {
        CV_UInt32 got = 0;
        stream->Read(buffer.data(), piece, &got);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (got < piece) return all;
    }
}

// A node of an object graph: a name and child references, registered as class 0x7C000.
class Node final : public CVI_Serializable {
public:
    static constexpr CV_ClassId kClassId = 0x7C000;
    static int live;
    Node() : children(4)
    {
        Publish<CVI_Serializable>(this);
        ++live;
    }
    ~Node() override { --live; }
    void Save(CVI_OStream* out) override
    {
        using tc::operator<<;
        *out << name << children.Count();
        for (CV_UInt32 i = 0; i < children.Count(); ++i) out->GetObjectWriter()->WriteObject(children[i].Get());
    }
    void Load(CVI_IStream* in) override
    {
        using tc::operator>>;
        CV_UInt32 count;
        *in >> name >> count;
        for (CV_UInt32 i = 0; i < count; ++i) children.Append(CV_Ptr<CV_Object>(in->GetObjectReader()->ReadObject()));
    }
    static Node* Of(CV_Object* object) { return static_cast<Node*>(CV_Query<CVI_Serializable>(object)); }

    CV_String name;
    CV_TypedArray<CV_Ptr<CV_Object>> children;
};

inline CV_Ptr<CV_Object> NewNode(const char* name)
{
    CV_Ptr<CV_Object> node = CV_Create<CV_Object>(Node::kClassId);
    Node::Of(node.Get())->name = name;
    return node;
}

void RegisterNodeClass();

// The stored form of the object graph under `root`, written to memory.
inline Bytes SaveRoot(CV_Object* root)
{
    CV_AutoBlock block;
    {
        CV_Ptr<CVI_OStream> out;
        MemoryStreams()->OpenWrite(&block, out.Receive());
        out->GetObjectWriter()->WriteObject(root);
    }
    return ToBytes(block);
}

// The root of the object graph stored in `bytes`.
inline CV_Ptr<CV_Object> LoadRoot(const Bytes& bytes)
{
    CV_Ptr<CVI_IStream> in = Reader(bytes);
    return CV_Ptr<CV_Object>(in->GetObjectReader()->ReadObject());
}

// zlib-format data made and undone with zlib itself, through only the functions the library
// passes on (so the windows tests use the library's exports).
Bytes Deflated(const Bytes& plain, int level = 9, int strategy = Z_DEFAULT_STRATEGY);
Bytes Inflated(const Bytes& packed);

}  // namespace tctest
