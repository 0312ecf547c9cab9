// Streams over bytes in memory, the read-side buffering filter, and the services that hand out
// memory and resource stream stacks.
#pragma once

#include "stream/serial.h"

namespace tc {

// A seekable input stream over the bytes of a data block (made directly, ClassId 0).
class CV_MemoryIStream final : public CVI_SeekIStream {
public:
    explicit CV_MemoryIStream(CV_Object* block);
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }
    CV_UInt32 Seek(CV_Int32 offset, CV_UInt32 origin) override;

private:
    CV_Ptr<CVI_DataBlock> m_block;
    ReaderCache m_reader;
    CV_UInt32 m_position = 0;
};

// An output stream appending to a caller's CV_AutoBlock. The block's size is always exactly the
// bytes it holds; its heap block keeps room to grow into (CV_AutoBlock::Append).
class CV_MemoryOStream final : public CVI_OStream {
public:
    explicit CV_MemoryOStream(CV_AutoBlock* target);
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }

private:
    CV_AutoBlock* m_target;
    WriterCache m_writer;
};

// ClassId 0x10300: reads its source 8192 bytes at a time.
class CV_BufferedIStream final : public CVI_IFilter {
public:
    static constexpr CV_UInt32 kBufferSize = 8192;
    CV_BufferedIStream();
    CVI_Stream* FindStream(CV_ClassId id) override { return m_source.Find(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }
    void Attach(CV_Object* source) override { m_source.Attach(source); }

private:
    AttachedStream<CVI_IStream> m_source;
    CV_AutoBlock m_buffer;
    CV_Int32 m_position = 0;
    CV_Int32 m_fill = 0;
    ReaderCache m_reader;
};

// Stream stacks shared by the stream services. Input: [inflate] -> buffered -> [scramble];
// output: [deflate] <- buffered <- [scramble]; each returns the top of the stack.
CV_Ptr<CV_Object> StackFilter(CV_ClassId classId, CV_Object* below, bool input);
CV_Ptr<CV_Object> InputStack(CV_Ptr<CV_Object> bottom, bool compressed, bool scrambled);
CV_Ptr<CV_Object> OutputStack(CV_Ptr<CV_Object> bottom, bool compressed, bool scrambled);

// Hands the top of a stack out through a service's out-parameter slot.
template <class I>
void DeliverStream(const CV_Ptr<CV_Object>& stream, I** out)
{
    CV_StoreInSlot(out, CV_QueryRequired<I>(stream.Get()).Get());
}

// ClassId 0x10102.
class CV_MemoryStreamService final : public CVI_MemoryStreams {
public:
    CV_MemoryStreamService() { Publish<CVI_MemoryStreams>(this); }
    void OpenRead(CV_Object* block, CVI_IStream** out) override;
    void OpenWrite(CV_AutoBlock* target, CVI_OStream** out) override;
    void OpenCompressedRead(CV_Object* block, CVI_IStream** out) override;
    void OpenCompressedWrite(CV_AutoBlock* target, CVI_OStream** out) override;
    void OpenCompressedScrambledRead(CV_Object* block, CVI_IStream** out) override;
    void OpenCompressedScrambledWrite(CV_AutoBlock* target, CVI_OStream** out) override;
};

// ClassId 0x10103: streams over resources of type "STREAMDATA".
class CV_ResourceStreamService final : public CVI_ResourceStreams {
public:
    CV_ResourceStreamService() { Publish<CVI_ResourceStreams>(this); }
    void OpenResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) override;
    void OpenCompressedResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) override;
    void OpenCompressedScrambledResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) override;
};

}  // namespace tc
