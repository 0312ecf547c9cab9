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

}  // namespace

void CV_ObjectWriter::WriteObject(CV_Object* object)
{
    if (!m_stream) CV_Throw(CV_E_UNEXPECTED);
    CVI_OStream& out = *m_stream;
    if (!object) {
        out << kObjectMarker << kNullIndex << kObjectMarker;
        return;
    }
    CV_UInt32 known = m_identities.Find(object);
    if (known != IdentityTable::kAbsent) {
        out << kObjectMarker << known << kObjectMarker;
        return;
    }
    DepthGuard depth(m_depth);
    // Ask for the interface before anything is written, so an object that cannot be saved
    // leaves the stream untouched.
    CV_Ptr<CVI_Serializable> serializable = CV_QueryRequired<CVI_Serializable>(object);
    m_identities.Insert(object, m_next);
    out << kObjectMarker << m_next << kObjectMarker << object->ClassId();
    ++m_next;
    serializable->Save(m_stream);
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
