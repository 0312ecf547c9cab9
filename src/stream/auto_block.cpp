// CV_AutoBlock. Every change that needs memory gets it before touching the block, so a failure
// throws E_OUTOFMEMORY and leaves the block as it was.
#include "foundation/alloc/resize.h"
#include "tarncore/errors.h"
#include "tarncore/stream.h"

#include <cstring>

CV_AutoBlock::CV_AutoBlock(const CV_AutoBlock& other) : m_data(nullptr), m_size(0)
{
    if (other.m_data && other.m_size) {
        m_data = static_cast<CV_Byte*>(CV_CheckAlloc(CV_Alloc(other.m_size)));
        std::memcpy(m_data, other.m_data, other.m_size);
        m_size = other.m_size;
    }
}

CV_AutoBlock::~CV_AutoBlock() { CV_Free(m_data); }

CV_AutoBlock& CV_AutoBlock::operator=(const CV_AutoBlock& other)
{
    if (this == &other) return *this;
    if (m_size != other.m_size || !m_data) {
        CV_Byte* fresh = nullptr;
        if (other.m_data && other.m_size) fresh = static_cast<CV_Byte*>(CV_CheckAlloc(CV_Alloc(other.m_size)));
        CV_Free(m_data);
        m_data = fresh;
        m_size = fresh ? other.m_size : 0;
    }
    if (m_data) std::memcpy(m_data, other.m_data, m_size);
    return *this;
}

CV_AutoBlock& CV_AutoBlock::operator=(CV_AutoBlock&& other) noexcept
{
    if (this != &other) {
        CV_Free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

CV_Byte* CV_AutoBlock::Allocate(CV_UInt32 size)
{
    CV_Byte* fresh = size ? static_cast<CV_Byte*>(CV_CheckAlloc(CV_Alloc(size))) : nullptr;
    CV_Free(m_data);
    m_data = fresh;
    m_size = size;
    return m_data;
}

CV_Byte* CV_AutoBlock::Reallocate(CV_UInt32 size)
{
    if (size == 0) {
        Free();
        return nullptr;
    }
    m_data = static_cast<CV_Byte*>(CV_CheckAlloc(tc::resizeOrKeep(m_data, size)));
    m_size = size;
    return m_data;
}

CV_Byte* CV_AutoBlock::Append(const void* source, CV_UInt32 count)
{
    if (count == 0) return m_data;
    if (count > 0xFFFFFFFFu - m_size) CV_Throw(CV_E_OUTOFMEMORY);
    CV_UInt32 size = m_size + count;
    if (m_data && size <= CV_BlockSize(m_data)) {
        std::memmove(m_data + m_size, source, count);
        m_size = size;
        return m_data;
    }
    // Room for half as much again, so that the block moves again only once its contents have
    // grown by half; when that much cannot be had, exactly what is needed.
    CV_UInt32 ample = size <= 0xA0000000u ? size + size / 2 : size;
    void* grown = CV_Alloc(ample);
    if (!grown && ample != size) grown = CV_Alloc(size);
    auto* fresh = static_cast<CV_Byte*>(CV_CheckAlloc(grown));
    if (m_size) std::memcpy(fresh, m_data, m_size);
    std::memcpy(fresh + m_size, source, count);  // before the old block goes: the source may lie in it
    CV_Free(m_data);
    m_data = fresh;
    m_size = size;
    return m_data;
}

void CV_AutoBlock::Free() noexcept
{
    CV_Free(m_data);
    m_data = nullptr;
    m_size = 0;
}

CV_Byte* CV_AutoBlock::Detach() noexcept
{
    CV_Byte* data = m_data;
    m_data = nullptr;
    m_size = 0;
    return data;
}

void CV_AutoBlock::CopyIn(const void* source, CV_UInt32 count)
{
    if (count) std::memcpy(m_data, source, count);
}

CV_UInt32 CV_AutoBlock::ByteSum() const
{
    CV_UInt32 sum = 0;
    for (CV_UInt32 i = 0; i < m_size; ++i) sum += m_data[i];
    return sum;
}
