// CV_BlockArray and CV_TextBuffer.
#include "tarncore/container.h"

#include "foundation/alloc/resize.h"
#include "tarncore/alloc.h"
#include "tarncore/errors.h"

#include <cstring>

// --- CV_BlockArray ------------------------------------------------------------------------

CV_BlockArray::CV_BlockArray(CV_UInt32 elementSize, CV_UInt32 growthStep)
    : m_count(0), m_elementSize(elementSize), m_storage(nullptr), m_capacity(0), m_step(growthStep ? growthStep : 1)
{
}

CV_BlockArray::~CV_BlockArray()
{
    // Derived classes with their own destroy hook have cleared already; what is left are
    // plain elements.
    CV_Free(m_storage);
}

void CV_BlockArray::CopyElement(void* destination, const void* source)
{
    std::memcpy(destination, source, m_elementSize);
}

void CV_BlockArray::DestroyElement(void*) {}

const void* CV_BlockArray::DefaultElement() { return nullptr; }

// Moves the storage to a block of `capacity` elements (0 frees it). A growing resize throws
// E_OUTOFMEMORY with nothing changed; a shrinking one (`mayFail`) keeps the larger block.
void CV_BlockArray::Resize(CV_UInt32 capacity, bool mayFail)
{
    if (capacity == m_capacity) return;
    if (capacity == 0) {
        CV_Free(m_storage);
        m_storage = nullptr;
        m_capacity = 0;
        return;
    }
    std::uint64_t bytes = std::uint64_t(capacity) * m_elementSize;
    void* block = bytes < 0xFFFFFF00u ? tc::resizeOrKeep(m_storage, static_cast<CV_UInt32>(bytes)) : nullptr;
    if (!block) {
        if (mayFail) return;
        CV_Throw(CV_E_OUTOFMEMORY);
    }
    m_storage = block;
    m_capacity = capacity;
}

void CV_BlockArray::SetCapacity(CV_UInt32 n)
{
    if (n < m_count) n = m_count;  // never drop live elements
    if (n == 0) {
        Resize(0, true);
        return;
    }
    std::int64_t capacity = m_capacity;
    const std::int64_t step = m_step;
    const std::int64_t want = n;
    if (want < capacity - step)
        while (capacity - step > want) capacity -= step;
    while (capacity < want) capacity += step;
    if (capacity > 0xFFFFFFFFll) CV_Throw(CV_E_OUTOFMEMORY);
    bool growing = capacity > m_capacity;
    Resize(static_cast<CV_UInt32>(capacity), !growing);
}

void CV_BlockArray::FillDefault(CV_UInt32 from, CV_UInt32 to)
{
    const void* prototype = DefaultElement();
    for (CV_UInt32 i = from; i < to; ++i) {
        if (prototype) std::memcpy(At(i), prototype, m_elementSize);
        else std::memset(At(i), 0, m_elementSize);
    }
}

void CV_BlockArray::Grow(CV_UInt32 n)
{
    if (n > 0xFFFFFFFFu - m_count) CV_Throw(CV_E_OUTOFMEMORY);
    SetCapacity(m_count + n);
    FillDefault(m_count, m_count + n);
    m_count += n;
}

CV_UInt32 CV_BlockArray::AppendCopies(const void* source, CV_UInt32 n)
{
    // The source may be elements of this very array (a.Append(a[0])), and growing may move the
    // storage and release the block it lies in: such a source is found again by its offset.
    const auto* from = static_cast<const CV_Byte*>(source);
    const auto* storage = static_cast<const CV_Byte*>(m_storage);
    bool inside = storage && from >= storage && from < storage + std::size_t(m_capacity) * m_elementSize;
    std::size_t offset = inside ? static_cast<std::size_t>(from - storage) : 0;
    CV_UInt32 first = m_count;
    Grow(n);
    if (inside) from = static_cast<const CV_Byte*>(m_storage) + offset;
    CV_UInt32 i = 0;
    try {
        for (; i < n; ++i) CopyElement(At(first + i), from + std::size_t(i) * m_elementSize);
    } catch (...) {
        // Undo the whole append: the copied elements and the defaults behind them.
        for (CV_UInt32 k = first; k < first + n; ++k) DestroyElement(At(k));
        m_count = first;
        SetCapacity(first);
        throw;
    }
    return first;
}

void* CV_BlockArray::AppendDefault() { return At(AppendDefaults(1)); }

CV_UInt32 CV_BlockArray::AppendDefaults(CV_UInt32 n)
{
    CV_UInt32 first = m_count;
    Grow(n);
    return first;
}

void CV_BlockArray::Truncate(CV_UInt32 n)
{
    if (n > m_count) n = m_count;
    for (CV_UInt32 i = n; i < m_count; ++i) DestroyElement(At(i));
    m_count = n;
    Resize(n, true);
}

void CV_BlockArray::RemoveAt(CV_UInt32 index)
{
    DestroyElement(At(index));
    std::memmove(At(index), At(index + 1), std::size_t(m_count - index - 1) * m_elementSize);
    --m_count;
}

void CV_BlockArray::ResetAt(CV_UInt32 index)
{
    DestroyElement(At(index));
    FillDefault(index, index + 1);
}

void CV_BlockArray::KeepMarked(const CV_BlockArray& marks)
{
    CV_UInt32 kept = 0;
    for (CV_UInt32 i = 0; i < m_count; ++i) {
        if (*static_cast<const CV_Byte*>(marks.At(i)) == 1) {
            if (kept != i) std::memcpy(At(kept), At(i), m_elementSize);
            ++kept;
        } else {
            DestroyElement(At(i));
        }
    }
    m_count = kept;
    SetCapacity(kept);
}

void CV_BlockArray::Clear()
{
    for (CV_UInt32 i = 0; i < m_count; ++i) DestroyElement(At(i));
    m_count = 0;
    Resize(0, true);
}

// --- CV_TextBuffer ------------------------------------------------------------------------

void CV_TextBuffer::Load(const void* bytes, CV_UInt32 size)
{
    char* text = nullptr;
    CV_UInt32* starts = nullptr;
    CV_UInt32 lines = 0;
    if (size > 0) {
        // One byte more than the text, always zero, so that the last line is terminated even
        // when the block handed in does not end with a line end or a zero byte.
        if (size == 0xFFFFFFFFu) CV_Throw(CV_E_OUTOFMEMORY);
        text = static_cast<char*>(CV_CheckAlloc(CV_Alloc(size + 1)));
        std::memcpy(text, bytes, size);
        text[size] = 0;
        try {
            CV_TypedArray<CV_UInt32> offsets(1024);
            offsets.Append(0);
            for (CV_UInt32 i = 0; i < size; ++i) {
                char c = text[i];
                if (c != '\r' && c != '\n' && c != 0) continue;
                if (c == '\r' && i + 1 < size && text[i + 1] == '\n') {
                    text[i] = 0;
                    ++i;
                }
                if (i + 1 < size) offsets.Append(i + 1);
                text[i] = 0;
            }
            lines = offsets.Count();
            starts = static_cast<CV_UInt32*>(CV_CheckAlloc(CV_Alloc(lines * 4)));
            std::memcpy(starts, offsets.Storage(), lines * 4);
        } catch (...) {
            CV_Free(text);
            throw;
        }
    }
    Clear();
    m_text = text;
    m_lineStarts = starts;
    m_lineCount = lines;
    m_size = size;
}

void CV_TextBuffer::Clear()
{
    CV_Free(m_text);
    CV_Free(m_lineStarts);
    m_text = nullptr;
    m_lineStarts = nullptr;
    m_lineCount = 0;
    m_size = 0;
}
