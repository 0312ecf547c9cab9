// Plain streams over an open Win32 file handle, the bottom of the file service's stacks. Each
// stream owns its handle and closes it when it is destroyed, or at once when a read or write
// fails (so that a failed stream holds no file open and its destruction closes nothing twice).
#pragma once

#include "platform/win32.h"
#include "stream/serial.h"

namespace tc {

// Owns one file handle; null when closed.
class FileHandleHolder {
public:
    explicit FileHandleHolder(HANDLE handle) : m_handle(handle) {}
    FileHandleHolder(const FileHandleHolder&) = delete;
    FileHandleHolder& operator=(const FileHandleHolder&) = delete;
    ~FileHandleHolder() { Close(); }
    HANDLE Get() const { return m_handle; }
    void Close()
    {
        if (m_handle) CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle;
};

// Reads with one ReadFile per Read; seeks with SetFilePointer.
class CV_FileHandleIStream final : public CVI_SeekIStream {
public:
    explicit CV_FileHandleIStream(HANDLE handle);
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    void Read(void* buffer, CV_UInt32 count, CV_UInt32* bytesRead) override;
    CVI_ObjectReader* GetObjectReader() override { return m_reader.Get(CV_CLSID_ObjectReader, this); }
    // Origin CV_SEEK_CURRENT, CV_SEEK_END or CV_SEEK_BEGIN; returns the new position.
    CV_UInt32 Seek(CV_Int32 offset, CV_UInt32 origin) override;

private:
    FileHandleHolder m_file;
    ReaderCache m_reader;
};

// Writes with one WriteFile per Write.
class CV_FileHandleOStream final : public CVI_OStream {
public:
    explicit CV_FileHandleOStream(HANDLE handle);
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }

private:
    FileHandleHolder m_file;
    WriterCache m_writer;
};

}  // namespace tc
