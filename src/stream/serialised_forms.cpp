// The serialised forms of CV_String, CV_WideString and CV_AutoBlock.
//
// Narrow string (n = size with terminator, 0 for the empty string; n < 65536):
//   FB BE | (n ^ 0xA5F9) as u16 | 2A AF | n bytes: k = low byte of n, then for each character c
//   (terminator included) k ^= c and k is stored.         "abc": FB BE FD A5 2A AF 65 07 64 64
// Wide string (n = code units with terminator, 0 for the empty string):
//   DE F1 | n as u32 | 1F ED | 2n bytes of UTF-16LE.      "ab": DE F1 03 00 00 00 1F ED 61 00 62 00 00 00
// Block:
//   FB BE | size as u32 | 2A AF | size raw bytes (one Write, of 0 bytes for an empty block).
//
// Stored sizes are untrusted: a payload is read into a buffer that grows as the data actually
// arrives, first to at most kFirstPiece bytes, then each time to at most twice what has arrived.
// A forged size therefore costs at most about twice the memory the stream really holds, and
// since the buffer doubles, the bytes copied while it grows stay below the payload's size (a
// large payload reads in time linear in its size). A size whose byte count does not fit 32 bits
// is refused with E_FAIL. A failed read leaves the target empty.
#include "stream/serial.h"

#include <cstring>

namespace {

using tc::operator>>;
using tc::operator<<;

constexpr std::uint16_t kNarrowHead = 0xBEFB;
constexpr std::uint16_t kNarrowTail = 0xAF2A;
constexpr std::uint16_t kNarrowMask = 0xA5F9;
constexpr std::uint16_t kWideHead = 0xF1DE;
constexpr std::uint16_t kWideTail = 0xED1F;
constexpr CV_UInt32 kFirstPiece = 1u << 20;

// Reads a form's head marker, its size field and its tail marker; E_FAIL on a wrong marker.
template <class Size>
Size readFrame(CVI_IStream& stream, std::uint16_t head, std::uint16_t tail)
{
    tc::ExpectMarker(stream, head);
    Size size;
    stream >> size;
    tc::ExpectMarker(stream, tail);
    return size;
}

// Reads `size` payload bytes into a buffer that `grow(capacity)` resizes to `capacity` bytes
// (keeping what it holds), returning its start. Every capacity asked for is even when `size` is
// (the first piece is), so a buffer of wide code units can follow it exactly.
template <class Grow>
void readGrowing(CVI_IStream& stream, CV_UInt32 size, Grow grow)
{
    CV_UInt32 have = 0;
    while (have < size) {
        CV_UInt32 capacity = have == 0 ? kFirstPiece : have <= size / 2 ? have * 2 : size;
        if (capacity > size) capacity = size;
        CV_Byte* data = grow(capacity);
        stream.Read(data + have, capacity - have, nullptr);
        have = capacity;
    }
}

}  // namespace

void tc::ReadPayload(CVI_IStream& stream, CV_AutoBlock& block, CV_UInt32 size)
{
    CV_AutoBlock incoming;
    readGrowing(stream, size, [&](CV_UInt32 capacity) { return incoming.Reallocate(capacity); });
    block = static_cast<CV_AutoBlock&&>(incoming);
}

CVI_OStream& operator<<(CVI_OStream& stream, const CV_String& value)
{
    CV_UInt32 n = value.Size();
    if (n > 0xFFFF) CV_Throw(CV_E_INVALIDARG);  // the size field is 16 bits: refuse, never wrap
    stream << kNarrowHead << static_cast<std::uint16_t>(n ^ kNarrowMask) << kNarrowTail;
    CV_Byte chained[256];
    CV_Byte k = static_cast<CV_Byte>(n);
    const char* text = value.Raw();
    for (CV_UInt32 done = 0; done < n;) {
        CV_UInt32 piece = n - done < sizeof chained ? n - done : static_cast<CV_UInt32>(sizeof chained);
        for (CV_UInt32 i = 0; i < piece; ++i) {
            k = static_cast<CV_Byte>(k ^ static_cast<CV_Byte>(text[done + i]));
            chained[i] = k;
        }
        stream.Write(chained, piece);
        done += piece;
    }
    return stream;
}

CVI_IStream& operator>>(CVI_IStream& stream, CV_String& value)
{
    std::uint16_t stored = readFrame<std::uint16_t>(stream, kNarrowHead, kNarrowTail);
    value.Clear();
    CV_UInt32 n = static_cast<std::uint16_t>(stored ^ kNarrowMask);
    if (n == 0) return stream;
    CV_String text;
    text.Reserve(n);
    auto* bytes = reinterpret_cast<CV_Byte*>(text.Buffer());
    stream.Read(bytes, n, nullptr);
    CV_Byte previous = static_cast<CV_Byte>(n);
    for (CV_UInt32 i = 0; i < n; ++i) {
        CV_Byte b = bytes[i];
        bytes[i] = static_cast<CV_Byte>(b ^ previous);
        previous = b;
    }
    bytes[n - 1] = 0;  // a damaged stream must not leave the text unterminated
    if (bytes[0] != 0) value = static_cast<CV_String&&>(text);
    return stream;
}

CVI_OStream& operator<<(CVI_OStream& stream, const CV_WideString& value)
{
    CV_UInt32 n = value.Size();
    if (n > 0x7FFFFFFFu) CV_Throw(CV_E_INVALIDARG);
    stream << kWideHead << n << kWideTail;
    if (n > 0) stream.Write(value.Raw(), n * 2);
    return stream;
}

CVI_IStream& operator>>(CVI_IStream& stream, CV_WideString& value)
{
    std::uint32_t n = readFrame<std::uint32_t>(stream, kWideHead, kWideTail);
    value.Clear();
    if (n == 0) return stream;
    if (n > 0x7FFFFFFFu) CV_Throw(CV_E_FAIL);  // 2n bytes cannot be counted in 32 bits
    // The string's own block is filled: it ends as exactly n code units, so n = 1 reads back as
    // the allocated empty string, as it was written.
    CV_WideString text;
    readGrowing(stream, n * 2, [&](CV_UInt32 capacity) {
        text.Reserve(capacity / 2);
        return reinterpret_cast<CV_Byte*>(text.Buffer());
    });
    text.Buffer()[n - 1] = 0;  // a damaged stream must not leave the text unterminated
    value = static_cast<CV_WideString&&>(text);
    return stream;
}

CVI_OStream& operator<<(CVI_OStream& stream, const CV_AutoBlock& value)
{
    stream << kNarrowHead << value.Size() << kNarrowTail;
    stream.Write(value.Data(), value.Size());
    return stream;
}

CVI_IStream& operator>>(CVI_IStream& stream, CV_AutoBlock& value)
{
    std::uint32_t size = readFrame<std::uint32_t>(stream, kNarrowHead, kNarrowTail);
    value.Free();
    tc::ReadPayload(stream, value, size);
    return stream;
}
