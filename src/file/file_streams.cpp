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

CV_FileHandleOStream::CV_FileHandleOStream(HANDLE handle) : m_file(handle) { PublishInterfaces(); }

CV_FileHandleOStream::CV_FileHandleOStream(const char* path) : m_file(nullptr)
{
    m_save.emplace(path);
    PublishInterfaces();
}

void CV_FileHandleOStream::PublishInterfaces()
{
    Publish<CVI_Stream>(this);
    Publish<CVI_OStream>(this);
    Publish<CVI_Finish>(this);
}

CV_FileHandleOStream::~CV_FileHandleOStream()
{
    m_end.FinishAtRelease(this, [&] { Complete(); }, [&] { Drop(); });
}

void CV_FileHandleOStream::Write(const void* buffer, CV_UInt32 count)
{
    m_end.Guard(
        [&] {
            HANDLE file = m_save ? m_save->Handle() : m_file.Get();
            DWORD put = 0;
            if (!file || !WriteFile(file, buffer, count, &put, nullptr) || put != count) CV_Throw(CV_E_WRITE);
        },
        [&] { Drop(); });
}

// The data on disk, the save completed, the file closed.
void CV_FileHandleOStream::Complete()
{
    if (m_save) {
        m_save->Commit();
        return;
    }
    if (m_file.Get() && !FlushFileBuffers(m_file.Get())) CV_Throw(CV_E_WRITE);
    m_file.Close();
}

void CV_FileHandleOStream::Drop() noexcept
{
    if (m_save) m_save->Abandon();
    m_file.Close();
}

void CV_FileHandleOStream::Finish() { m_end.Finish([&] { Complete(); }, [&] { Drop(); }); }

void CV_FileHandleOStream::Abandon()
{
    m_end.Abandoned();
    Drop();
}

}  // namespace tc
