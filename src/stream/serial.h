// The library's own integer stream operators and the helpers every stream class shares.
// Integers are stored little-endian, one Read (that must deliver every byte) or one Write each.
#pragma once

#include "tarncore/stream.h"

#include <cstdint>

namespace tc {

inline CVI_IStream& operator>>(CVI_IStream& stream, std::uint8_t& value)
{
    stream.Read(&value, 1, nullptr);
    return stream;
}

inline CVI_IStream& operator>>(CVI_IStream& stream, std::uint16_t& value)
{
    CV_Byte bytes[2];
    stream.Read(bytes, 2, nullptr);
    value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    return stream;
}

inline CVI_IStream& operator>>(CVI_IStream& stream, std::uint32_t& value)
{
    CV_Byte bytes[4];
    stream.Read(bytes, 4, nullptr);
    value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return stream;
}

inline CVI_OStream& operator<<(CVI_OStream& stream, std::uint8_t value)
{
    stream.Write(&value, 1);
    return stream;
}

inline CVI_OStream& operator<<(CVI_OStream& stream, std::uint16_t value)
{
    const CV_Byte bytes[2] = {static_cast<CV_Byte>(value), static_cast<CV_Byte>(value >> 8)};
    stream.Write(bytes, 2);
    return stream;
}

inline CVI_OStream& operator<<(CVI_OStream& stream, std::uint32_t value)
{
    const CV_Byte bytes[4] = {static_cast<CV_Byte>(value), static_cast<CV_Byte>(value >> 8), static_cast<CV_Byte>(value >> 16),
                              static_cast<CV_Byte>(value >> 24)};
    stream.Write(bytes, 4);
    return stream;
}

// Reads one 16-bit marker and throws E_FAIL unless it is `expected`.
inline void ExpectMarker(CVI_IStream& stream, std::uint16_t expected)
{
    std::uint16_t marker;
    stream >> marker;
    if (marker != expected) CV_Throw(CV_E_FAIL);
}

// The object reader or writer of a stream: made through the class registry on first use, then
// kept (and released) by the stream. It points back at the stream without a reference.
template <class Interface, class Stream>
class CachedSerializer {
public:
    Interface* Get(CV_ClassId classId, Stream* stream)
    {
        if (!m_serializer) {
            CV_Ptr<Interface> made = CV_Create<Interface>(classId);
            made->SetStream(stream);
            m_serializer = static_cast<CV_Ptr<Interface>&&>(made);
        }
        return m_serializer.Get();
    }

private:
    CV_Ptr<Interface> m_serializer;
};

using ReaderCache = CachedSerializer<CVI_ObjectReader, CVI_IStream>;
using WriterCache = CachedSerializer<CVI_ObjectWriter, CVI_OStream>;

// The stream a filter reads from or writes to, with one reference.
template <class Interface>
class AttachedStream {
public:
    void Attach(CV_Object* stream)
    {
        m_stream.Reset();
        if (stream) m_stream = CV_QueryRequired<Interface>(stream);
    }
    Interface* Get() const
    {
        if (!m_stream) CV_Throw(CV_E_UNEXPECTED);  // used before anything was attached
        return m_stream.Get();
    }
    bool IsAttached() const { return static_cast<bool>(m_stream); }
    // FindStream for a filter: itself when `id` is its own class, else down the stack.
    CVI_Stream* Find(CVI_Stream* self, CV_ClassId id) const
    {
        if (self->ClassId() == id) return self;
        return m_stream ? m_stream->FindStream(id) : nullptr;
    }

private:
    CV_Ptr<Interface> m_stream;
};

// Tells a developer that a stack released without Finish could not complete its output (the
// system's debug output; see CVI_Finish). Never throws.
void ReportLostOutput(CVI_Stream* stream, CV_HRESULT error) noexcept;

// Where an output stream that can be finished stands: taking writes, finished, or failed. Every
// write and the finish run through Guard: an error marks the stream failed, abandons what lies
// beneath (`abandon`) and passes on. The error is kept: a later Finish raises it again.
class OutputEnd {
public:
    bool IsOpen() const { return m_state == State::Open; }
    template <class Work, class Abandon>
    void Guard(Work&& work, Abandon&& abandon)
    {
        if (m_state == State::Failed) CV_Throw(m_error);
        if (m_state == State::Finished) CV_Throw(CV_E_UNEXPECTED);  // written after Finish
        try {
            work();
        } catch (long error) {
            Fail(static_cast<CV_HRESULT>(error));
            abandon();
            throw;
        }
    }
    template <class Work, class Abandon>
    void Finish(Work&& work, Abandon&& abandon)
    {
        if (m_state == State::Finished) return;
        Guard(work, abandon);
        m_state = State::Finished;
    }
    // At the last release: finish what is still open; a failure can only be reported.
    template <class Work, class Abandon>
    void FinishAtRelease(CVI_Stream* stream, Work&& work, Abandon&& abandon) noexcept
    {
        if (m_state != State::Open) return;
        try {
            Finish(work, abandon);
        } catch (long error) {
            ReportLostOutput(stream, static_cast<CV_HRESULT>(error));
        }
    }
    // Given up from outside: nothing more is written.
    void Abandoned()
    {
        if (m_state == State::Open) Fail(CV_E_UNEXPECTED);
    }

private:
    enum class State { Open, Finished, Failed };
    void Fail(CV_HRESULT error)
    {
        m_state = State::Failed;
        m_error = error;
    }
    State m_state = State::Open;
    CV_HRESULT m_error = 0;
};

// Finishes, or abandons, the stream beneath an output filter, where it can be finished (a
// memory stream, say, has nothing to finish).
void FinishBeneath(CVI_OStream* sink);
void AbandonBeneath(CVI_OStream* sink) noexcept;

// Replaces `block` with `size` bytes read from `stream` (all of them, or the stream's error). The
// buffer grows geometrically as the bytes arrive, so a forged size costs only about twice what
// the stream really holds, and a large block reads in time linear in its size.
void ReadPayload(CVI_IStream& stream, CV_AutoBlock& block, CV_UInt32 size);

// FindStream for a stream with nothing beneath it.
inline CVI_Stream* FindSelf(CVI_Stream* self, CV_ClassId id) { return self->ClassId() == id ? self : nullptr; }

}  // namespace tc
