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

// Replaces `block` with `size` bytes read from `stream` (all of them, or the stream's error). The
// buffer grows geometrically as the bytes arrive, so a forged size costs only about twice what
// the stream really holds, and a large block reads in time linear in its size.
void ReadPayload(CVI_IStream& stream, CV_AutoBlock& block, CV_UInt32 size);

// FindStream for a stream with nothing beneath it.
inline CVI_Stream* FindSelf(CVI_Stream* self, CV_ClassId id) { return self->ClassId() == id ? self : nullptr; }

}  // namespace tc
