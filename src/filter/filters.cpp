// The filter streams. zlib is driven in 4096-byte chunks in both directions: the inflating
// reader refills its input only when zlib has consumed all of it, and the deflating writer hands
// its sink at most 4096 bytes per call from a buffer local to the call, so writing allocates
// nothing.
//
// Output filters finish their output (the zlib trailer, the buffered bytes) when destroyed.
// A destructor cannot report a failure (an exception leaving it would end the process), so a
// sink that fails at that point loses the tail without an error here; a caller that must know
// keeps its own reference to the stream beneath and checks that stream afterwards.
#include "filter/filters.h"

#include <cstring>

namespace tc {

// --- CV_InflateStream ------------------------------------------------------------------------

CV_InflateStream::CV_InflateStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
    Publish<CVI_IFilter>(this);
    std::memset(&m_zlib, 0, sizeof m_zlib);  // zlib's own allocator
    m_input.Allocate(kChunk);
    if (inflateInit(&m_zlib) != Z_OK) CV_Throw(CV_E_FAIL);
}

CV_InflateStream::~CV_InflateStream() { inflateEnd(&m_zlib); }

void CV_InflateStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    m_zlib.next_out = static_cast<Bytef*>(buffer);
    m_zlib.avail_out = count;
    auto produced = [&] { return count - m_zlib.avail_out; };
    while (produced() < count) {
        if (m_zlib.avail_in == 0) {
            if (m_endOfSource) {
                // The source is exhausted: before the end of the compressed data that is damage;
                // after it, this read simply has nothing more to give.
                if (!m_ended) CV_Throw(CV_E_FAIL);
                break;
            }
            CV_UInt32 got = 0;
            m_source.Get()->Read(m_input.Data(), kChunk, &got);
            m_zlib.next_in = m_input.Data();
            m_zlib.avail_in = got;
            if (got != kChunk) m_endOfSource = true;
            if (got == 0) continue;
        }
        int result = inflate(&m_zlib, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            m_ended = true;
            break;
        }
        if (result != Z_OK) CV_Throw(CV_E_FAIL);
    }
    // A caller without a count needs every byte it asked for.
    if (bytesRead) *bytesRead = produced();
    else if (produced() < count) CV_Throw(CV_E_READ);
}

// --- CV_DeflateStream ------------------------------------------------------------------------

CV_DeflateStream::CV_DeflateStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
    Publish<CVI_OFilter>(this);
    std::memset(&m_zlib, 0, sizeof m_zlib);
    if (deflateInit2(&m_zlib, 9, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) CV_Throw(CV_E_FAIL);
}

CV_DeflateStream::~CV_DeflateStream()
{
    try {
        if (m_sink.IsAttached()) Finish();
    } catch (long) {
        // See the head of this file.
    }
    deflateEnd(&m_zlib);
}

void CV_DeflateStream::Write(const void* buffer, CV_UInt32 count)
{
    if (count == 0) return;  // (every other count is compressed, however large)
    CV_Byte out[kChunk];
    m_zlib.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    m_zlib.avail_in = count;
    do {
        m_zlib.next_out = out;
        m_zlib.avail_out = kChunk;
        deflate(&m_zlib, Z_NO_FLUSH);
        CV_UInt32 grown = kChunk - m_zlib.avail_out;
        if (grown) m_sink.Get()->Write(out, grown);
    } while (m_zlib.avail_in != 0);
}

void CV_DeflateStream::Finish()
{
    CV_Byte out[kChunk];
    int result;
    m_zlib.next_in = nullptr;
    m_zlib.avail_in = 0;
    do {
        m_zlib.next_out = out;
        m_zlib.avail_out = kChunk;
        result = deflate(&m_zlib, Z_FINISH);
        CV_UInt32 grown = kChunk - m_zlib.avail_out;
        if (grown) m_sink.Get()->Write(out, grown);
    } while (result == Z_OK);
    if (result != Z_STREAM_END) CV_Throw(CV_E_FAIL);
}

// --- CV_BufferedOStream ----------------------------------------------------------------------

CV_BufferedOStream::CV_BufferedOStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
    Publish<CVI_OFilter>(this);
    m_buffer.Allocate(kBufferSize);
}

CV_BufferedOStream::~CV_BufferedOStream()
{
    try {
        if (m_sink.IsAttached()) m_sink.Get()->Write(m_buffer.Data(), static_cast<CV_UInt32>(m_count));
    } catch (long) {
        // See the head of this file.
    }
}

void CV_BufferedOStream::Write(const void* buffer, CV_UInt32 count)
{
    auto* in = static_cast<const CV_Byte*>(buffer);
    if (count > kBufferSize) {
        CV_UInt32 held = static_cast<CV_UInt32>(m_count);
        m_count = 0;
        m_sink.Get()->Write(m_buffer.Data(), held);
        m_sink.Get()->Write(in, count);
        return;
    }
    CV_UInt32 free = kBufferSize - static_cast<CV_UInt32>(m_count);
    if (count <= free) {
        if (count) std::memcpy(m_buffer.Data() + m_count, in, count);
        m_count += static_cast<CV_Int32>(count);
        return;
    }
    std::memcpy(m_buffer.Data() + m_count, in, free);
    m_count = static_cast<CV_Int32>(kBufferSize);
    m_sink.Get()->Write(m_buffer.Data(), kBufferSize);
    std::memcpy(m_buffer.Data(), in + free, count - free);
    m_count = static_cast<CV_Int32>(count - free);
}

// --- XOR scrambling --------------------------------------------------------------------------

CV_XorIStream::CV_XorIStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
    Publish<CVI_IFilter>(this);
    Publish<CVI_ScrambleKey>(this);
}

void CV_XorIStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    m_source.Get()->Read(buffer, count, bytesRead);
    if (!m_key.Enabled()) return;
    CV_UInt32 delivered = bytesRead ? *bytesRead : count;
    auto* bytes = static_cast<CV_Byte*>(buffer);
    m_key.Apply(bytes, bytes, delivered);
}

CV_XorOStream::CV_XorOStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
    Publish<CVI_OFilter>(this);
    Publish<CVI_ScrambleKey>(this);
}

void CV_XorOStream::SetKey(CV_UInt32 key)
{
    m_key.Set(key);
    if (!key) m_scratch.Free();
}

void CV_XorOStream::Write(const void* buffer, CV_UInt32 count)
{
    if (!m_key.Enabled()) {
        m_sink.Get()->Write(buffer, count);
        return;
    }
    if (m_scratch.Size() < count) m_scratch.Allocate(count);
    m_key.Apply(static_cast<const CV_Byte*>(buffer), m_scratch.Data(), count);
    m_sink.Get()->Write(m_scratch.Data(), count);
}

}  // namespace tc
