// Files for tests: a fresh folder for one test under the temporary folder, removed with
// everything in it when the test ends, and the test data of the source tree. Paths are handed
// to the library in the platform's own form.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define TC_GETPID _getpid
#else
#include <unistd.h>
#define TC_GETPID getpid
#endif

namespace tctest {

class TempFolder {
public:
    TempFolder()
    {
        static std::atomic<int> counter{0};
        std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("tc-test-" + std::to_string(TC_GETPID()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(m_path)) break;
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path of `name` inside the folder, as text.
    std::string operator/(const std::string& name) const
    {
        return (m_path / std::filesystem::path(name).make_preferred()).string();
    }
    // Writes a file inside the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::filesystem::path file = m_path / std::filesystem::path(name).make_preferred();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the source tree's test data (TC_TEST_DATA is the tests folder). Under Wine the
// Unix root is drive Z:.
inline std::string DataFile(const std::string& relative)
{
    std::string path = std::string(TC_TEST_DATA) + "/" + relative;
#if defined(_WIN32)
    for (char& c : path)
        if (c == '/') c = '\\';
    path = "Z:" + path;
#endif
    return path;
}

}  // namespace tctest
