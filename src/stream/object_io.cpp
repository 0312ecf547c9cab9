#include "stream/object_io.h"

namespace tc {

namespace {

// Counts one level of nesting for the lifetime of the object.
class DepthGuard {
public:
    explicit DepthGuard(CV_UInt32& depth) : m_depth(depth)
    {
        if (m_depth >= kMaxObjectDepth) CV_Throw(CV_E_FAIL);
        ++m_depth;
    }
    ~DepthGuard() { --m_depth; }

private:
    CV_UInt32& m_depth;
};

// Writes one object reference in a single Write (so a refused write leaves none of it behind):
// the marker, the index, the marker and, for a first occurrence, the object's ClassId.
void writeReference(CVI_OStream& out, CV_UInt32 index, const CV_Object* firstOccurrence)
{
    CV_Byte bytes[12];
    auto put = [&](int at, CV_UInt32 value, int size) {
        for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<CV_Byte>(value >> (8 * i));
    };
    put(0, kObjectMarker, 2);
    put(2, index, 4);
    put(6, kObjectMarker, 2);
    if (firstOccurrence) put(8, firstOccurrence->ClassId(), 4);
    out.Write(bytes, firstOccurrence ? 12 : 8);
}

}  // namespace

void CV_ObjectWriter::WriteObject(CV_Object* object)
{
    if (!m_stream) CV_Throw(CV_E_UNEXPECTED);
    CVI_OStream& out = *m_stream;
    if (!object) {
        writeReference(out, kNullIndex, nullptr);
        return;
    }
    CV_UInt32 known = m_identities.Find(object);
    if (known != IdentityTable::kAbsent) {
        writeReference(out, known, nullptr);
        return;
    }
    DepthGuard depth(m_depth);
    // Ask for the interface before anything is written, so an object that cannot be saved
    // leaves the stream untouched.
    CV_Ptr<CVI_Serializable> serializable = CV_QueryRequired<CVI_Serializable>(object);
    // The object takes its index only once its header is in the stream: after a failed write
    // it is not in the table (met again, it is written whole) and the next object takes the
    // index. The table's room is made first, so that nothing can fail between the two.
    m_identities.MakeRoom();
    writeReference(out, m_next, object);
    m_identities.Insert(object, m_next);
    ++m_next;
    try {
        serializable->Save(m_stream);
    } catch (...) {
        // The stream now holds part of an object: nothing sensible can follow it, and a file
        // being written must not replace the old one with it.
        AbandonBeneath(m_stream);
        throw;
    }
}

CV_Object* CV_ObjectReader::ReadObject()
{
    if (!m_stream) CV_Throw(CV_E_UNEXPECTED);
    CVI_IStream& in = *m_stream;
    ExpectMarker(in, kObjectMarker);
    std::uint32_t index;
    in >> index;
    ExpectMarker(in, kObjectMarker);
    if (index == kNullIndex) return nullptr;
    if (index < m_objects.Count()) return m_objects.At(index);  // unsigned: no negative index

    DepthGuard depth(m_depth);
    CV_UInt32 first = m_objects.Count();
    try {
        std::uint32_t classId;
        in >> classId;
        CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(CV_CreateObject(classId));
        CV_Ptr<CVI_Serializable> serializable = CV_QueryRequired<CVI_Serializable>(object.Get());
        m_objects.Append(object.Get());  // before Load, so back references to it resolve
        serializable->Load(m_stream);
        return object.Get();
    } catch (...) {
        // The outermost read of a failed graph releases everything the graph made.
        if (m_depth == 1) m_objects.Truncate(first);
        throw;
    }
}

}  // namespace tc
