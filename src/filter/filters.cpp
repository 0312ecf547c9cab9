// The filter streams. zlib is driven in 4096-byte chunks in both directions: the inflating
// reader refills its input only when zlib has consumed all of it, and the deflating writer hands
// its sink at most 4096 bytes per call from a buffer local to the call, so writing allocates
// nothing.
//
// Output filters complete their output (the zlib trailer, the buffered bytes) in Finish, which
// then finishes the stream beneath, so finishing the top of a stack completes the whole stack
// and raises the first error of any layer. A write or a finish that fails abandons everything
// beneath: a file being written is discarded and the old one stays. A filter released without
// Finish finishes itself; a failure at that point cannot be raised from the destructor and is
// reported for a developer instead (ReportLostOutput).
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
    Publish<CVI_Finish>(this);
    std::memset(&m_zlib, 0, sizeof m_zlib);
    if (deflateInit2(&m_zlib, 9, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) CV_Throw(CV_E_FAIL);
}

CV_DeflateStream::~CV_DeflateStream()
{
    if (m_sink.IsAttached()) m_end.FinishAtRelease(this, [&] { EndCompression(); FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
    deflateEnd(&m_zlib);
}

void CV_DeflateStream::Write(const void* buffer, CV_UInt32 count)
{
    m_end.Guard(
        [&] {
            if (count == 0) return;  // (every other count is compressed, however large)
            CVI_OStream* sink = m_sink.Get();
            CV_Byte out[kChunk];
            m_zlib.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
            m_zlib.avail_in = count;
            do {
                m_zlib.next_out = out;
                m_zlib.avail_out = kChunk;
                deflate(&m_zlib, Z_NO_FLUSH);
                CV_UInt32 grown = kChunk - m_zlib.avail_out;
                if (grown) sink->Write(out, grown);
            } while (m_zlib.avail_in != 0);
        },
        [&] { DropSink(); });
}

void CV_DeflateStream::EndCompression()
{
    CVI_OStream* sink = m_sink.Get();
    CV_Byte out[kChunk];
    int result;
    m_zlib.next_in = nullptr;
    m_zlib.avail_in = 0;
    do {
        m_zlib.next_out = out;
        m_zlib.avail_out = kChunk;
        result = deflate(&m_zlib, Z_FINISH);
        CV_UInt32 grown = kChunk - m_zlib.avail_out;
        if (grown) sink->Write(out, grown);
    } while (result == Z_OK);
    if (result != Z_STREAM_END) CV_Throw(CV_E_FAIL);
}

void CV_DeflateStream::Finish()
{
    m_end.Finish([&] { EndCompression(); FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
}

void CV_DeflateStream::Abandon()
{
    m_end.Abandoned();
    DropSink();
}

// --- CV_BufferedOStream ----------------------------------------------------------------------

CV_BufferedOStream::CV_BufferedOStream()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
    Publish<CVI_OFilter>(this);
    Publish<CVI_Finish>(this);
    m_buffer.Allocate(kBufferSize);
}

CV_BufferedOStream::~CV_BufferedOStream()
{
    if (m_sink.IsAttached()) m_end.FinishAtRelease(this, [&] { FlushBuffer(); FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
}

void CV_BufferedOStream::Write(const void* buffer, CV_UInt32 count)
{
    m_end.Guard([&] { Pass(buffer, count); }, [&] { DropSink(); });
}

void CV_BufferedOStream::Pass(const void* buffer, CV_UInt32 count)
{
    auto* in = static_cast<const CV_Byte*>(buffer);
    if (count > kBufferSize) {
        CVI_OStream* sink = m_sink.Get();
        CV_UInt32 held = static_cast<CV_UInt32>(m_count);
        m_count = 0;
        sink->Write(m_buffer.Data(), held);
        sink->Write(in, count);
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

// The buffered bytes in one write (a zero-length write when there are none).
void CV_BufferedOStream::FlushBuffer()
{
    CV_UInt32 held = static_cast<CV_UInt32>(m_count);
    m_count = 0;
    m_sink.Get()->Write(m_buffer.Data(), held);
}

void CV_BufferedOStream::Finish()
{
    m_end.Finish([&] { FlushBuffer(); FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
}

void CV_BufferedOStream::Abandon()
{
    m_end.Abandoned();
    m_count = 0;
    DropSink();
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
    Publish<CVI_Finish>(this);
}

CV_XorOStream::~CV_XorOStream()
{
    if (m_sink.IsAttached()) m_end.FinishAtRelease(this, [&] { FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
}

void CV_XorOStream::SetKey(CV_UInt32 key)
{
    m_key.Set(key);
    if (!key) m_scratch.Free();
}

void CV_XorOStream::Write(const void* buffer, CV_UInt32 count)
{
    m_end.Guard(
        [&] {
            CVI_OStream* sink = m_sink.Get();
            if (!m_key.Enabled()) {
                sink->Write(buffer, count);
                return;
            }
            if (m_scratch.Size() < count) m_scratch.Allocate(count);
            m_key.Apply(static_cast<const CV_Byte*>(buffer), m_scratch.Data(), count);
            sink->Write(m_scratch.Data(), count);
        },
        [&] { DropSink(); });
}

void CV_XorOStream::Finish()
{
    m_end.Finish([&] { FinishBeneath(m_sink.Get()); }, [&] { DropSink(); });
}

void CV_XorOStream::Abandon()
{
    m_end.Abandoned();
    DropSink();
}

}  // namespace tc
