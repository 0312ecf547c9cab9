#include "stream/memory_streams.h"

#include "platform/win32.h"

#include <cstring>

namespace tc {

// --- CV_MemoryIStream ------------------------------------------------------------------------

CV_MemoryIStream::CV_MemoryIStream(CV_Object* block) : m_block(CV_QueryRequired<CVI_DataBlock>(block))
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
    Publish<CVI_SeekIStream>(this);
}

void CV_MemoryIStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    const void* data = m_block->Data();
    if (!data) CV_Throw(CV_E_READ);
    CV_UInt32 size = m_block->Size();
    // Whatever position Seek accepted, nothing outside the block is copied.
    CV_UInt32 left = m_position < size ? size - m_position : 0;
    CV_UInt32 n = count < left ? count : left;
    if (!bytesRead && n < count) CV_Throw(CV_E_READ);  // the caller needs every byte it asked for
    if (n) std::memcpy(buffer, static_cast<const CV_Byte*>(data) + m_position, n);
    m_position += n;
    if (bytesRead) *bytesRead = n;
}

CV_UInt32 CV_MemoryIStream::Seek(CV_Int32 offset, CV_UInt32 origin)
{
    CV_UInt32 size = m_block->Size();
    CV_UInt32 target;
    switch (origin) {
    case CV_SEEK_CURRENT: target = m_position + static_cast<CV_UInt32>(offset); break;
    case CV_SEEK_END: target = size - static_cast<CV_UInt32>(offset) - 1; break;  // back from the last byte
    case CV_SEEK_BEGIN: target = static_cast<CV_UInt32>(offset); break;
    default: target = 0; break;
    }
    if (target > size - 1) CV_Throw(CV_E_SEEK);
    m_position = target;
    return target;
}

// --- CV_MemoryOStream ------------------------------------------------------------------------

CV_MemoryOStream::CV_MemoryOStream(CV_AutoBlock* target) : m_target(target)
{
    if (!target) CV_Throw(CV_E_POINTER);
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
}

void CV_MemoryOStream::Write(const void* buffer, CV_UInt32 count)
{
    if (count == 0) return;
    if (count > 0xFFFFFFFFu - m_target->Size()) CV_Throw(CV_E_WRITE);
    // The block's size is exactly the bytes it holds after every write; the heap block behind it
    // grows ahead of them, so writing N bytes costs time linear in N. Nothing is cached here:
    // the caller may change the block between writes, and the next write appends to whatever it
    // then holds.
    m_target->Append(buffer, count);
}

// --- CV_BufferedIStream ----------------------------------------------------------------------

CV_BufferedIStream::CV_BufferedIStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
    Publish<CVI_IFilter>(this);
    m_buffer.Allocate(kBufferSize);
}

void CV_BufferedIStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    // A source may deliver less than asked before its end (a socket does), so the buffer is
    // refilled, and a large read repeated, until the request is met or the source gives nothing.
    auto* out = static_cast<CV_Byte*>(buffer);
    CV_UInt32 wanted = count;
    CV_UInt32 delivered = 0;
    auto deliver = [&] {
        CV_UInt32 buffered = static_cast<CV_UInt32>(m_fill - m_position);
        CV_UInt32 n = count < buffered ? count : buffered;
        std::memcpy(out + delivered, m_buffer.Data() + m_position, n);
        m_position += static_cast<CV_Int32>(n);
        delivered += n;
        count -= n;
    };
    if (m_fill - m_position > 0) deliver();
    if (count > kBufferSize) {
        // Large reads go straight through to the source, in as many pieces as it needs.
        if (!bytesRead) {
            m_source.Get()->Read(out + delivered, count, nullptr);
            delivered += count;
            count = 0;
        }
        while (count > 0) {
            CV_UInt32 got = 0;
            m_source.Get()->Read(out + delivered, count, &got);
            if (got == 0) break;
            delivered += got;
            count -= got;
        }
    }
    while (count > 0) {
        m_position = 0;
        m_fill = 0;
        CV_UInt32 filled = 0;
        m_source.Get()->Read(m_buffer.Data(), kBufferSize, &filled);
        m_fill = static_cast<CV_Int32>(filled);
        if (filled == 0) break;
        deliver();
    }
    if (bytesRead) *bytesRead = delivered;
    else if (delivered < wanted) CV_Throw(CV_E_READ);
}

// --- the stacks and the services ------------------------------------------------------------

CV_Ptr<CV_Object> StackFilter(CV_ClassId classId, CV_Object* below, bool input)
{
    CV_Ptr<CV_Object> filter = CV_Create<CV_Object>(classId);
    if (input) CV_QueryRequired<CVI_IFilter>(filter.Get())->Attach(below);
    else CV_QueryRequired<CVI_OFilter>(filter.Get())->Attach(below);
    return filter;
}

CV_Ptr<CV_Object> InputStack(CV_Ptr<CV_Object> stream, bool compressed, bool scrambled)
{
    if (compressed) stream = StackFilter(CV_CLSID_InflateStream, stream.Get(), true);
    stream = StackFilter(CV_CLSID_BufferedIStream, stream.Get(), true);
    if (scrambled) stream = StackFilter(CV_CLSID_XorIStream, stream.Get(), true);
    return stream;
}

CV_Ptr<CV_Object> OutputStack(CV_Ptr<CV_Object> stream, bool compressed, bool scrambled)
{
    if (compressed) stream = StackFilter(CV_CLSID_DeflateStream, stream.Get(), false);
    stream = StackFilter(CV_CLSID_BufferedOStream, stream.Get(), false);
    if (scrambled) stream = StackFilter(CV_CLSID_XorOStream, stream.Get(), false);
    return stream;
}

namespace {

CV_Ptr<CV_Object> memoryIn(CV_Object* block)
{
    return CV_Ptr<CV_Object>(new CV_MemoryIStream(block));
}

CV_Ptr<CV_Object> memoryOut(CV_AutoBlock* target) { return CV_Ptr<CV_Object>(new CV_MemoryOStream(target)); }

// The resource's bytes copied into a new data block, under a memory input stream.
CV_Ptr<CV_Object> resourceIn(CV_ModuleHandle module, CV_UInt32 id)
{
    auto handle = static_cast<HMODULE>(module);
    HRSRC resource = FindResourceA(handle, MAKEINTRESOURCEA(id & 0xFFFF), "STREAMDATA");
    if (!resource) CV_Throw(CV_E_FAIL);
    DWORD size = SizeofResource(handle, resource);
    if (size == 0) CV_Throw(CV_E_FAIL);
    HGLOBAL loaded = LoadResource(handle, resource);
    if (!loaded) CV_Throw(CV_E_FAIL);
    const void* bytes = LockResource(loaded);
    if (!bytes) CV_Throw(CV_E_FAIL);
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(bytes, size);
    return memoryIn(block.Get());
}

}  // namespace

void CV_MemoryStreamService::OpenRead(CV_Object* block, CVI_IStream** out) { DeliverStream(memoryIn(block), out); }

void CV_MemoryStreamService::OpenWrite(CV_AutoBlock* target, CVI_OStream** out) { DeliverStream(memoryOut(target), out); }

void CV_MemoryStreamService::OpenCompressedRead(CV_Object* block, CVI_IStream** out)
{
    DeliverStream(InputStack(memoryIn(block), true, false), out);
}

void CV_MemoryStreamService::OpenCompressedWrite(CV_AutoBlock* target, CVI_OStream** out)
{
    DeliverStream(OutputStack(memoryOut(target), true, false), out);
}

void CV_MemoryStreamService::OpenCompressedScrambledRead(CV_Object* block, CVI_IStream** out)
{
    DeliverStream(InputStack(memoryIn(block), true, true), out);
}

void CV_MemoryStreamService::OpenCompressedScrambledWrite(CV_AutoBlock* target, CVI_OStream** out)
{
    DeliverStream(OutputStack(memoryOut(target), true, true), out);
}

void CV_ResourceStreamService::OpenResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out)
{
    DeliverStream(InputStack(resourceIn(module, id), false, false), out);
}

void CV_ResourceStreamService::OpenCompressedResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out)
{
    DeliverStream(InputStack(resourceIn(module, id), true, false), out);
}

void CV_ResourceStreamService::OpenCompressedScrambledResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out)
{
    DeliverStream(InputStack(resourceIn(module, id), true, true), out);
}

}  // namespace tc
