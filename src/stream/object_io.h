// The object writer (ClassId 0x10201) and reader (0x10200): whole graphs of serialisable
// objects through one stream.
//
// Object reference:
//   null:              C2 0B | FF FF FF FF | C2 0B
//   written before:    C2 0B | index as u32 | C2 0B
//   first occurrence:  C2 0B | index as u32 | C2 0B | ClassId as u32 | what the object's Save writes
// Indexes run 0, 1, 2, ... in order of first occurrence over everything written through one
// writer, so an object met again (or referring back to itself) is stored once. A reference goes
// out in one Write, and an object takes its index only once its header is out: a refused write
// takes no index.
//
// Graphs nested deeper than kMaxObjectDepth (an object whose Save or Load writes or reads an
// object, and so on) fail with E_FAIL instead of exhausting the stack.
#pragma once

#include "stream/identity_table.h"
#include "stream/serial.h"

namespace tc {

constexpr CV_UInt32 kMaxObjectDepth = 1000;
constexpr std::uint16_t kObjectMarker = 0x0BC2;
constexpr CV_UInt32 kNullIndex = 0xFFFFFFFFu;

class CV_ObjectWriter final : public CVI_ObjectWriter {
public:
    CV_ObjectWriter() { Publish<CVI_ObjectWriter>(this); }
    void SetStream(CVI_OStream* stream) override { m_stream = stream; }
    void WriteObject(CV_Object* object) override;

private:
    CVI_OStream* m_stream = nullptr;
    IdentityTable m_identities;
    CV_UInt32 m_next = 0;
    CV_UInt32 m_depth = 0;
};

class CV_ObjectReader final : public CVI_ObjectReader {
public:
    CV_ObjectReader() { Publish<CVI_ObjectReader>(this); }
    void SetStream(CVI_IStream* stream) override { m_stream = stream; }
    CV_Object* ReadObject() override;

private:
    CVI_IStream* m_stream = nullptr;
    ObjectTable m_objects;
    CV_UInt32 m_depth = 0;
};

}  // namespace tc
