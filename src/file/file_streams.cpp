#include "file/file_streams.h"

namespace tc {

CV_FileHandleIStream::CV_FileHandleIStream(HANDLE handle) : m_file(handle)
{
    Publish<CVI_Stream>(this);
    Publish<CVI_IStream>(this);
    Publish<CVI_SeekIStream>(this);
}

void CV_FileHandleIStream::Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead)
{
    DWORD got = 0;
    BOOL ok = m_file.Get() && ReadFile(m_file.Get(), buffer, count, &got, nullptr);
    // Nothing delivered counts as a failure even for a caller that takes short reads: the
    // end of the file is an error here.
    if (!ok || got == 0 || (got < count && !bytesRead)) {
        m_file.Close();
        CV_Throw(CV_E_READ);
    }
    if (bytesRead) *bytesRead = got;
}

CV_UInt32 CV_FileHandleIStream::Seek(CV_Int32 offset, CV_UInt32 origin)
{
    DWORD method;
    switch (origin) {
    case CV_SEEK_CURRENT: method = FILE_CURRENT; break;
    case CV_SEEK_END: method = FILE_END; break;
    case CV_SEEK_BEGIN: method = FILE_BEGIN; break;
    default:
        if (offset != 0) CV_Throw(CV_E_SEEK);
        return 0;  // an unknown origin with no distance does nothing
    }
    SetLastError(ERROR_SUCCESS);
    DWORD position = SetFilePointer(m_file.Get(), offset, nullptr, method);
    // A relative seek lands wherever the current position or the end puts it, so only the
    // platform's failure value can judge it; a seek from the start must land on the offset.
    bool failed = position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS;
    if (failed || (origin == CV_SEEK_BEGIN && position != static_cast<DWORD>(offset))) CV_Throw(CV_E_SEEK);
    return position;
}

CV_FileHandleOStream::CV_FileHandleOStream(HANDLE handle) : m_file(handle)
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
}

void CV_FileHandleOStream::Write(const void* buffer, CV_UInt32 count)
{
    DWORD put = 0;
    BOOL ok = m_file.Get() && WriteFile(m_file.Get(), buffer, count, &put, nullptr);
    if (!ok || put != count) {
        m_file.Close();
        CV_Throw(CV_E_WRITE);
    }
}

}  // namespace tc
