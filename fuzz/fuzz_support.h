// Shared by the fuzz targets: a memory input stream over the fuzzer's bytes.
#pragma once

#include "tarncore/stream.h"

#include <cstddef>
#include <cstdint>

inline CV_Ptr<CVI_IStream> FuzzInput(const std::uint8_t* data, std::size_t size, bool compressed = false)
{
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(data, static_cast<CV_UInt32>(size));
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    CV_Ptr<CVI_IStream> in;
    if (compressed) streams->OpenCompressedRead(block.Get(), in.Receive());
    else streams->OpenRead(block.Get(), in.Receive());
    return in;
}
