// Filter streams: zlib decompression (0x10302) and compression (0x10303), output buffering
// (0x10301) and XOR scrambling (0x10304 input, 0x10305 output). Each is made by ClassId, told
// the stream beneath it through Attach, and used through the ordinary stream interfaces.
// Output filters complete their output through CVI_Finish, or when they are destroyed.
#pragma once

#include "stream/serial.h"

#include <zlib.h>

namespace tc {

// Decompresses its attached source. Each Read inflates straight into the caller's buffer and
// refills the 4096-byte input block only once zlib has consumed all of it. A caller passing no
// bytesRead gets CV_E_READ on a short read.
class CV_InflateStream final : public CVI_IFilter {
public:
    static constexpr CV_UInt32 kChunk = 4096;
    CV_InflateStream();
    ~CV_InflateStream() override;
    CVI_Stream* FindStream(CV_ClassId id) override { return m_source.Find(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }
    void Attach(CV_Object* source) override { m_source.Attach(source); }

private:
    z_stream m_zlib;
    CV_AutoBlock m_input;
    // Once set, the source is not read again. An empty input then ends the read, and throws
    // CV_E_FAIL if zlib has not yet reported the end.
    bool m_endOfSource = false;  // a source read returned fewer than kChunk bytes
    bool m_ended = false;        // zlib reported the end of the compressed data
    AttachedStream<CVI_IStream> m_source;
    ReaderCache m_reader;
};

// Compresses at level 9 with a 15-bit window, memory level 9 and the filtered strategy. Each Write
// hands the sink at most kChunk bytes per call from a buffer on the stack. Finish writes the zlib
// trailer, then finishes the sink.
class CV_DeflateStream final : public CVI_OFilter, public CVI_Finish {
public:
    static constexpr CV_UInt32 kChunk = 4096;
    CV_DeflateStream();
    ~CV_DeflateStream() override;
    CVI_Stream* FindStream(CV_ClassId id) override { return m_sink.Find(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    void Attach(CV_Object* sink) override { m_sink.Attach(sink); }
    void Finish() override;
    void Abandon() override;

private:
    void EndCompression();
    // Abandons the stream beneath, passing null when nothing is attached. It is noexcept because
    // it runs on the failure paths of Write and Finish and in the destructor.
    void DropSink() noexcept { AbandonBeneath(m_sink.IsAttached() ? m_sink.Get() : nullptr); }

    z_stream m_zlib;
    AttachedStream<CVI_OStream> m_sink;
    OutputEnd m_end;
    WriterCache m_writer;
};

// Gathers writes into an 8192-byte buffer. With 8000 bytes held, a 500-byte write copies 192
// bytes, sends the full 8192 and keeps the other 308. A write above 8192 sends the held bytes and
// then passes the write on unbuffered.
class CV_BufferedOStream final : public CVI_OFilter, public CVI_Finish {
public:
    static constexpr CV_UInt32 kBufferSize = 8192;
    CV_BufferedOStream();
    ~CV_BufferedOStream() override;
    CVI_Stream* FindStream(CV_ClassId id) override { return m_sink.Find(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    void Attach(CV_Object* sink) override { m_sink.Attach(sink); }
    void Finish() override;
    void Abandon() override;

private:
    void Pass(const void* buffer, CV_UInt32 count);
    void FlushBuffer();
    void DropSink() noexcept { AbandonBeneath(m_sink.IsAttached() ? m_sink.Get() : nullptr); }

    CV_AutoBlock m_buffer;
    // Bytes held in m_buffer, from 0 to kBufferSize. Abandon clears it without writing anything.
    CV_Int32 m_count = 0;
    AttachedStream<CVI_OStream> m_sink;
    OutputEnd m_end;
    WriterCache m_writer;
};

// The key is four bytes, least significant first; the position carries across calls.
class XorKey {
public:
    // A zero key disables scrambling but leaves the stored key and position untouched. A nonzero
    // key restarts at byte 0.
    void Set(CV_UInt32 key)
    {
        m_enabled = key != 0;
        if (m_enabled) {
            m_key = key;
            m_position = 0;
        }
    }
    bool Enabled() const { return m_enabled; }
    void Apply(const CV_Byte* in, CV_Byte* out, CV_UInt32 count)
    {
        for (CV_UInt32 i = 0; i < count; ++i) {
            // Key 0x11223344 XORs successive bytes with 0x44, 0x33, 0x22, 0x11, then repeats. The
            // position carries over, so splitting the data across calls gives the same bytes.
            out[i] = static_cast<CV_Byte>(in[i] ^ static_cast<CV_Byte>(m_key >> (8 * m_position)));
            m_position = (m_position + 1) & 3;
        }
    }

private:
    CV_UInt32 m_key = 0;
    CV_UInt32 m_position = 0;
    bool m_enabled = false;
};

// Unscrambles in place after the source read, touching only the bytes delivered: *bytesRead, or
// count when bytesRead is null.
class CV_XorIStream final : public CVI_IFilter, public CVI_ScrambleKey {
public:
    CV_XorIStream();
    CVI_Stream* FindStream(CV_ClassId id) override { return m_source.Find(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }
    void Attach(CV_Object* source) override { m_source.Attach(source); }
    void SetKey(CV_UInt32 key) override { m_key.Set(key); }

private:
    XorKey m_key;
    AttachedStream<CVI_IStream> m_source;
    ReaderCache m_reader;
};

class CV_XorOStream final : public CVI_OFilter, public CVI_ScrambleKey, public CVI_Finish {
public:
    CV_XorOStream();
    ~CV_XorOStream() override;
    CVI_Stream* FindStream(CV_ClassId id) override { return m_sink.Find(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    void Attach(CV_Object* sink) override { m_sink.Attach(sink); }
    void SetKey(CV_UInt32 key) override;
    void Finish() override;
    void Abandon() override;

private:
    void DropSink() noexcept { AbandonBeneath(m_sink.IsAttached() ? m_sink.Get() : nullptr); }

    XorKey m_key;
    // Grows to the largest write seen so that the caller's buffer is never changed. It is freed
    // when the key is set to zero.
    CV_AutoBlock m_scratch;
    AttachedStream<CVI_OStream> m_sink;
    OutputEnd m_end;
    WriterCache m_writer;
};

}  // namespace tc
