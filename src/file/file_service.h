// ClassId 0x10100: whole-file work, file stream stacks, directory enumeration and file-name
// utilities. Stateless: every call opens and closes its own handles, except that a stream
// stack owns the handle at its bottom.
#pragma once

#include "tarncore/file.h"

namespace tc {

class CV_FileService final : public CVI_FileService {
public:
    CV_FileService() { Publish<CVI_FileService>(this); }
    CVI_DirectoryEnum* EnumerateDirectory(const char* directory, const char* pattern) override;
    bool Exists(const char* path) override;
    std::uint64_t GetLastWriteTime(const char* path) override;
    void SetLastWriteTime(const char* path, std::uint64_t time) override;
    void ReadText(const char* path, CV_TextBuffer& out) override;
    void WriteText(const char* path, const CV_StringList& lines) override;
    void ReadBlock(const char* path, CV_AutoBlock& out) override;
    void WriteBlock(const char* path, CV_AutoBlock block) override;
    void OpenBufferedRead(const char* path, CVI_IStream** out) override;
    void OpenBufferedWrite(const char* path, CVI_OStream** out) override;
    void OpenRead(const char* path, CVI_IStream** out) override;
    void OpenCompressedRead(const char* path, CVI_IStream** out) override;
    void OpenCompressedWrite(const char* path, CVI_OStream** out) override;
    void OpenCompressedScrambledRead(const char* path, CVI_IStream** out) override;
    void OpenCompressedScrambledWrite(const char* path, CVI_OStream** out) override;
    void MakeUniqueFileName(CV_String& path, CV_String* title) override;
    void MakeValidFileName(CV_String& name) override;
};

}  // namespace tc
