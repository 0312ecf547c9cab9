/*
 * Holds bytes that are either owned on the heap or borrowed from a loaded module resource, and
 * m_borrowed tells Drop which. Every setter and Load call Drop first. Save writes the size and
 * then the bytes. Load reads either the old layout or a size and payload, then takes ownership of
 * the bytes.
 */
#include "stream/data_block.h"

#include "platform/win32.h"

#include <cstring>

namespace tc {

CV_DataBlock::CV_DataBlock()
{
    Publish<CVI_DataBlock>(this);
    Publish<CVI_Named>(this);
    Publish<CVI_Serializable>(this);
}

CV_DataBlock::~CV_DataBlock() { Drop(); }

void CV_DataBlock::Drop()
{
    // Resource memory belongs to the module, so only owned bytes are freed.
    if (!m_borrowed) CV_Free(m_data);
    m_borrowed = 0;
    m_data = nullptr;
    m_size = 0;
}

void CV_DataBlock::AttachResource(CV_ModuleHandle module, std::uint16_t id, const char* type)
{
    Drop();
    auto handle = static_cast<HMODULE>(module);
    HRSRC resource = FindResourceA(handle, MAKEINTRESOURCEA(id), type);
    if (!resource) return;
    DWORD size = SizeofResource(handle, resource);
    HGLOBAL loaded = LoadResource(handle, resource);
    void* bytes = loaded ? LockResource(loaded) : nullptr;
    // Any failure here leaves the block empty, since Drop already ran.
    if (!bytes) return;
    m_data = static_cast<CV_Byte*>(bytes);
    m_size = size;
    m_borrowed = 1;
}

void CV_DataBlock::SetData(const void* data, CV_UInt32 size)
{
    Drop();
    if (size == 0) return;
    m_data = static_cast<CV_Byte*>(CV_CheckAlloc(CV_Alloc(size)));  // on failure: stays empty
    std::memcpy(m_data, data, size);
    m_size = size;
}

void CV_DataBlock::TakeBlock(CV_AutoBlock& block)
{
    Drop();
    // The size is read first because Detach sets the block's size to zero.
    m_size = block.Size();
    m_data = block.Detach();
}

void CV_DataBlock::Save(CVI_OStream* stream)
{
    *stream << m_size;
    if (m_size > 0) stream->Write(m_data, m_size);
}

void CV_DataBlock::Load(CVI_IStream* stream)
{
    Drop();
    CV_AutoBlock bytes;
    if (ClassId() == CV_CLSID_DataBlockOld) {
        *stream >> bytes;
        SetClassId(CV_CLSID_DataBlock);  // saved again in the current layout
    } else {
        std::uint32_t size;
        *stream >> size;
        ReadPayload(*stream, bytes, size);
    }
    TakeBlock(bytes);
}

}  // namespace tc
