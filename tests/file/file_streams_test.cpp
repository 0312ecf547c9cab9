// File-handle streams over handles the test opens itself: one platform call per Read and
// Write, the failure codes, and the rule that a failed stream has already closed its handle.
#include "file/file_streams.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

#include <functional>
#include <string>

namespace {

class FileHandleStreams : public tctest::HeapChecked {
protected:
    HANDLE Open(const std::string& path, DWORD access, DWORD disposition = OPEN_EXISTING)
    {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // True when the handle is no longer open.
    static bool IsClosed(HANDLE handle)
    {
        SetLastError(0);
        DWORD size = GetFileSize(handle, nullptr);
        return size == INVALID_FILE_SIZE && GetLastError() == ERROR_INVALID_HANDLE;
    }
    tctest::TempFolder m_temp;
};

TEST_F(FileHandleStreams, ShortReadsNeedACountPointerAndTheEndIsAnError)
{
    HANDLE file = Open(m_temp.Write("ten.txt", "0123456789"), GENERIC_READ);
    CV_Ptr<tc::CV_FileHandleIStream> in(new tc::CV_FileHandleIStream(file));
    char buffer[16] = {};
    in->Read(buffer, 4, nullptr);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    CV_UInt32 got = 0;
    in->Read(buffer, 16, &got);  // a short read with a count pointer is fine
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(buffer, 1, &got); }), CV_E_READ);  // nothing left: an error all the same
    EXPECT_TRUE(IsClosed(file));
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(buffer, 1, &got); }), CV_E_READ);  // and it stays failed
}

TEST_F(FileHandleStreams, AShortReadWithoutCountPointerFailsAndCloses)
{
    HANDLE file = Open(m_temp.Write("three.txt", "abc"), GENERIC_READ);
    CV_Ptr<tc::CV_FileHandleIStream> in(new tc::CV_FileHandleIStream(file));
    char buffer[8];
    EXPECT_EQ(tctest::ErrorOf([&] { in->Read(buffer, 8, nullptr); }), CV_E_READ);
    EXPECT_TRUE(IsClosed(file));
}

TEST_F(FileHandleStreams, SeekOriginsAndTheirFailures)
{
    HANDLE file = Open(m_temp.Write("ten.txt", "0123456789"), GENERIC_READ);
    CV_Ptr<tc::CV_FileHandleIStream> in(new tc::CV_FileHandleIStream(file));
    EXPECT_EQ(in->Seek(4, CV_SEEK_BEGIN), 4u);
    EXPECT_EQ(in->Seek(3, CV_SEEK_CURRENT), 7u);  // relative seeks are judged by the platform alone
    EXPECT_EQ(in->Seek(-2, CV_SEEK_END), 8u);
    char c;
    in->Read(&c, 1, nullptr);
    EXPECT_EQ(c, '8');
    EXPECT_EQ(in->Seek(0, CV_SEEK_BEGIN), 0u);
    EXPECT_EQ(in->Seek(0, 7), 0u);  // an unknown origin without distance does nothing
    in->Read(&c, 1, nullptr);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(tctest::ErrorOf([&] { in->Seek(5, 7); }), CV_E_SEEK);
    EXPECT_EQ(tctest::ErrorOf([&] { in->Seek(-1, CV_SEEK_BEGIN); }), CV_E_SEEK);
    EXPECT_EQ(tctest::ErrorOf([&] { in->Seek(-20, CV_SEEK_CURRENT); }), CV_E_SEEK);
    EXPECT_FALSE(IsClosed(file));  // a failed seek keeps the file open
    in->Read(&c, 1, nullptr);
    EXPECT_EQ(c, '1');
}

TEST_F(FileHandleStreams, AFailedWriteClosesTheHandle)
{
    const std::string path = m_temp.Write("target.txt", "");
    HANDLE file = Open(path, GENERIC_WRITE);
    {
        CV_Ptr<tc::CV_FileHandleOStream> out(new tc::CV_FileHandleOStream(file));
        out->Write("hello", 5);
        out->Write("", 0);
    }
    EXPECT_TRUE(IsClosed(file));  // closed with the stream
    EXPECT_EQ(tctest::ReadFile(path), "hello");

    HANDLE readOnly = Open(path, GENERIC_READ);
    CV_Ptr<tc::CV_FileHandleOStream> out(new tc::CV_FileHandleOStream(readOnly));
    EXPECT_EQ(tctest::ErrorOf([&] { out->Write("x", 1); }), CV_E_WRITE);
    EXPECT_TRUE(IsClosed(readOnly));
}

TEST_F(FileHandleStreams, StreamsFindOnlyThemselves)
{
    HANDLE file = Open(m_temp.Write("x.txt", "x"), GENERIC_READ);
    CV_Ptr<tc::CV_FileHandleIStream> in(new tc::CV_FileHandleIStream(file));
    EXPECT_EQ(in->FindStream(0x12345), nullptr);
    EXPECT_EQ(in->FindStream(in->ClassId()), static_cast<CVI_Stream*>(in.Get()));
    EXPECT_NE(CV_Query<CVI_SeekIStream>(in.Get()), nullptr);
}

}  // namespace
