// Byte streams, their filters, the serialised forms of strings, blocks and object graphs, and
// the services that hand out ready-made stream stacks.
//
// Every interface derives virtually from CV_Object, so all interfaces of one stream share one
// count, one ClassId and one interface list. Operation order within each interface is part of
// the binary interface between modules.
#pragma once

#include "tarncore/named.h"
#include "tarncore/object.h"
#include "tarncore/string.h"

typedef void* CV_ModuleHandle;  // a module handle as the system's resource functions take it

// Class numbers of the stream classes.
inline constexpr CV_ClassId CV_CLSID_ObjectReader = 0x10200;
inline constexpr CV_ClassId CV_CLSID_ObjectWriter = 0x10201;
inline constexpr CV_ClassId CV_CLSID_BufferedIStream = 0x10300;
inline constexpr CV_ClassId CV_CLSID_BufferedOStream = 0x10301;
inline constexpr CV_ClassId CV_CLSID_InflateStream = 0x10302;
inline constexpr CV_ClassId CV_CLSID_DeflateStream = 0x10303;
inline constexpr CV_ClassId CV_CLSID_XorIStream = 0x10304;
inline constexpr CV_ClassId CV_CLSID_XorOStream = 0x10305;
inline constexpr CV_ClassId CV_CLSID_MemoryStreamService = 0x10102;
inline constexpr CV_ClassId CV_CLSID_ResourceStreamService = 0x10103;
inline constexpr CV_ClassId CV_CLSID_DataBlockOld = 0x1050A;
inline constexpr CV_ClassId CV_CLSID_DataBlock = 0x1050E;

// An owning, contiguous byte buffer from the library's heap: data is null exactly when size is 0.
// Size() is always the number of bytes the block holds; the heap block behind the data may be
// larger (Append leaves room to grow into; CV_BlockSize tells how much there is).
class CV_AutoBlock {
public:
    CV_AutoBlock() noexcept : m_data(nullptr), m_size(0) {}
    CV_AutoBlock(const CV_AutoBlock& other);
    CV_AutoBlock(CV_AutoBlock&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
    {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    virtual ~CV_AutoBlock();
    CV_AutoBlock& operator=(const CV_AutoBlock& other);
    CV_AutoBlock& operator=(CV_AutoBlock&& other) noexcept;

    // Replaces the contents with `size` uninitialised bytes (0 frees); throws E_OUTOFMEMORY
    // and leaves the block as it was.
    CV_Byte* Allocate(CV_UInt32 size);
    // Resizes keeping the contents; throws E_OUTOFMEMORY and leaves the block as it was. The
    // heap block becomes exactly `size` bytes (rounded as the heap rounds).
    CV_Byte* Reallocate(CV_UInt32 size);
    // Adds `count` bytes from `source` (which may lie in this block) behind the contents. When
    // the heap block is full it is replaced by one half as large again as the new size, so a
    // run of appends costs time linear in the bytes appended. Throws E_OUTOFMEMORY and leaves
    // the block as it was.
    CV_Byte* Append(const void* source, CV_UInt32 count);
    void Free() noexcept;
    // Gives the buffer to the caller (who frees it with CV_Free); the block becomes empty.
    CV_Byte* Detach() noexcept;
    // Copies `count` bytes to the start of the buffer; the caller guarantees they fit.
    void CopyIn(const void* source, CV_UInt32 count);
    CV_UInt32 ByteSum() const;

    CV_Byte* Data() const { return m_data; }
    CV_UInt32 Size() const { return m_size; }

private:
    CV_Byte* m_data;
    CV_UInt32 m_size;
};

class CVI_ObjectReader;
class CVI_ObjectWriter;

class CVI_Stream : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10002;
    // The first stream of the stack, from this one down, whose ClassId is `id`; no reference.
    virtual CVI_Stream* FindStream(CV_ClassId id) = 0;
};

class CVI_IStream : public virtual CVI_Stream {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10003;
    // Up to `count` bytes. With `bytesRead` the count delivered is stored and a short read at the
    // end of the data is no error; without it the caller needs all `count` bytes.
    virtual void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) = 0;
    // The stream's object reader, made on first use and owned by the stream.
    virtual CVI_ObjectReader* GetObjectReader() = 0;
};

inline constexpr CV_UInt32 CV_SEEK_CURRENT = 0;
inline constexpr CV_UInt32 CV_SEEK_END = 1;
inline constexpr CV_UInt32 CV_SEEK_BEGIN = 2;

class CVI_SeekIStream : public virtual CVI_Stream, public virtual CVI_IStream {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10004;
    // Origin CV_SEEK_CURRENT, CV_SEEK_END or CV_SEEK_BEGIN; returns the new position.
    virtual CV_UInt32 Seek(CV_Int32 offset, CV_UInt32 origin) = 0;
};

class CVI_OStream : public virtual CVI_Stream {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10005;
    virtual void Write(const void* buffer, CV_UInt32 count) = 0;
    virtual CVI_ObjectWriter* GetObjectWriter() = 0;
};

class CVI_IFilter : public virtual CVI_Stream, public virtual CVI_IStream {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10006;
    // Reads from `source` (any interface of a stream; null detaches).
    virtual void Attach(CV_Object* source) = 0;
};

class CVI_OFilter : public virtual CVI_Stream, public virtual CVI_OStream {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10007;
    virtual void Attach(CV_Object* sink) = 0;
};

// Completes an output stack. The output filters and the file output stream have it (query it
// on the top of a stack). Finish pushes everything each layer holds down the stack and completes
// it from the top down: the buffer is written, the compressed stream ended, and a file takes its
// place on disk (the old file is replaced only now). It raises the first error of any layer, and
// then nothing has replaced the old file. A finished stream takes no more writes; a second Finish
// does nothing; Finish on a stream that failed raises its error again.
// A stack released without Finish still finishes itself; a failure then keeps the old file and
// is reported for a developer through the system's debug output (OutputDebugString: a debugger
// on Windows, standard error on Linux). Only Finish tells the caller.
// Abandon gives the output up: nothing more is written beneath, and a file being written is
// discarded (the old file stays). A write that fails abandons its stack in the same way.
class CVI_Finish : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10011;
    virtual void Finish() = 0;
    virtual void Abandon() = 0;
};

class CVI_ScrambleKey : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10010;
    // 0 switches scrambling off.
    virtual void SetKey(CV_UInt32 key) = 0;
};

class CVI_Serializable : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10008;
    virtual void Load(CVI_IStream* stream) = 0;
    virtual void Save(CVI_OStream* stream) = 0;
};

class CVI_ObjectReader : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000D;
    virtual void SetStream(CVI_IStream* stream) = 0;
    // The next object of the graph (null for a null reference); the reader keeps it alive.
    virtual CV_Object* ReadObject() = 0;
};

class CVI_ObjectWriter : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000C;
    virtual void SetStream(CVI_OStream* stream) = 0;
    virtual void WriteObject(CV_Object* object) = 0;
};

class CVI_DataBlock : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10041;
    // Points the block at a resource of `module` (borrowed bytes); a missing resource leaves
    // the block empty.
    virtual void AttachResource(CV_ModuleHandle module, std::uint16_t id, const char* type) = 0;
    virtual void SetData(const void* data, CV_UInt32 size) = 0;
    // Takes over the buffer of `block`, which is left empty.
    virtual void TakeBlock(CV_AutoBlock& block) = 0;
    virtual const void* Data() = 0;
    virtual CV_UInt32 Size() = 0;
};

class CVI_MemoryStreams : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000E;
    // `block` is any interface of a data block; the slot receives the stream with one reference.
    virtual void OpenRead(CV_Object* block, CVI_IStream** out) = 0;
    virtual void OpenWrite(CV_AutoBlock* target, CVI_OStream** out) = 0;
    virtual void OpenCompressedRead(CV_Object* block, CVI_IStream** out) = 0;
    virtual void OpenCompressedWrite(CV_AutoBlock* target, CVI_OStream** out) = 0;
    virtual void OpenCompressedScrambledRead(CV_Object* block, CVI_IStream** out) = 0;
    virtual void OpenCompressedScrambledWrite(CV_AutoBlock* target, CVI_OStream** out) = 0;
};

class CVI_ResourceStreams : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000F;
    virtual void OpenResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) = 0;
    virtual void OpenCompressedResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) = 0;
    virtual void OpenCompressedScrambledResource(CV_ModuleHandle module, CV_UInt32 id, CVI_IStream** out) = 0;
};

// The serialised forms (exported by name).
#if defined(_WIN32)
#define TARNCORE_CXX_API
#else
#define TARNCORE_CXX_API __attribute__((visibility("default")))
#endif
TARNCORE_CXX_API CVI_IStream& operator>>(CVI_IStream& stream, CV_String& value);
TARNCORE_CXX_API CVI_OStream& operator<<(CVI_OStream& stream, const CV_String& value);
TARNCORE_CXX_API CVI_IStream& operator>>(CVI_IStream& stream, CV_WideString& value);
TARNCORE_CXX_API CVI_OStream& operator<<(CVI_OStream& stream, const CV_WideString& value);
TARNCORE_CXX_API CVI_IStream& operator>>(CVI_IStream& stream, CV_AutoBlock& value);
TARNCORE_CXX_API CVI_OStream& operator<<(CVI_OStream& stream, const CV_AutoBlock& value);
