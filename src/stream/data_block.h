// CV_DataBlock (ClassIds 0x1050E, and 0x1050A for the older stored layout): a named object that
// owns, or borrows from a loaded module's resource, one contiguous run of bytes.
//
// Stored form (after the object reference header):
//   0x1050E: size as u32 | size raw bytes
//   0x1050A: FB BE | size as u32 | 2A AF | size raw bytes   (read only; saved again as 0x1050E)
#pragma once

#include "stream/serial.h"

namespace tc {

class CV_DataBlock final : public CVI_DataBlock, public CV_NamedObject, public CVI_Serializable {
public:
    CV_DataBlock();
    ~CV_DataBlock() override;

    void AttachResource(CV_ModuleHandle module, std::uint16_t id, const char* type) override;
    void SetData(const void* data, CV_UInt32 size) override;
    void TakeBlock(CV_AutoBlock& block) override;
    const void* Data() override { return m_data; }
    CV_UInt32 Size() override { return m_size; }

    void Load(CVI_IStream* stream) override;
    void Save(CVI_OStream* stream) override;

private:
    void Drop();

    CV_Byte m_borrowed = 0;
    CV_Byte* m_data = nullptr;
    CV_UInt32 m_size = 0;
};

}  // namespace tc
