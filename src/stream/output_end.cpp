// The end of an output stack: finishing and abandoning the layers beneath a filter, and the one
// report of output lost at a release without Finish.
#include "platform/win32.h"
#include "stream/serial.h"

#include <cstdio>

namespace tc {

void FinishBeneath(CVI_OStream* sink)
{
    if (CVI_Finish* end = CV_Query<CVI_Finish>(sink)) end->Finish();
}

void AbandonBeneath(CVI_OStream* sink) noexcept
{
    if (!sink) return;
    try {
        if (CVI_Finish* end = CV_Query<CVI_Finish>(sink)) end->Abandon();
    } catch (long) {
        // Abandoning only lets go; there is nothing left to report.
    }
}

void ReportLostOutput(CVI_Stream* stream, CV_HRESULT error) noexcept
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "TarnCore: an output stream (class 0x%05lX) released without Finish could not complete its "
                  "output (error 0x%08lX); a file being written was not replaced",
                  static_cast<unsigned long>(stream ? stream->ClassId() : 0), static_cast<unsigned long>(static_cast<std::uint32_t>(error)));
    OutputDebugStringA(text);
}

}  // namespace tc
