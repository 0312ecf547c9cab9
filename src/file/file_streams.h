// Plain streams over an open Win32 file handle, the bottom of the file service's stacks. Each
// stream owns its handle and closes it when it is destroyed, or at once when a read or write
// fails (so that a failed stream holds no file open and its destruction closes nothing twice).
#pragma once

#include "file/file_save.h"
#include "platform/win32.h"
#include "stream/serial.h"

#include <optional>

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

// Writes with one WriteFile per Write. Made over a FileSave (the file service's writes: the file
// replaces its target at Finish) or over a handle the caller opened. Finish syncs the data,
// completes the save and closes the file; a failed write abandons the save (the old file stays)
// and closes the file before it raises 0x80110204.
class CV_FileHandleOStream final : public CVI_OStream, public CVI_Finish {
public:
    explicit CV_FileHandleOStream(HANDLE handle);
    // Starts a save of `path` (shortcuts already resolved); FileSave's errors.
    explicit CV_FileHandleOStream(const char* path);
    ~CV_FileHandleOStream() override;
    CVI_Stream* FindStream(CV_ClassId id) override { return FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override;
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    void Finish() override;
    void Abandon() override;

private:
    void PublishInterfaces();
    void Complete();
    void Drop() noexcept;

    std::optional<FileSave> m_save;
    FileHandleHolder m_file;  // the caller's handle; null for a save
    OutputEnd m_end;
    WriterCache m_writer;
};

}  // namespace tc
