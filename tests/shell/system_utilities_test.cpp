// Shell and system utilities that work on paths, URLs, the proxy setting and the version.
#include "foundation/registry/reg_key.h"
#include "module/test_hooks.h"
#include "support/test_support.h"
#include "tarncore/shell.h"

#include <string>

namespace {

// Rounding goes to the nearest power of two, and a value midway between two powers goes up. So 3
// becomes 4, 6 becomes 8 and 12 becomes 16, while 5 becomes 4 and 11 becomes 8 (11 is 3 from 8 and
// 5 from 16).
TEST(ShellUtilities, RoundToPowerOfTwo)
{
    // 0xC0000000 lies midway between 2^31 and 2^32, so it rounds up to 2^32, which does not fit in
    // 32 bits; the expected result is therefore 0. Zero itself stays zero.
    const CV_UInt32 cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 4}, {6, 8}, {7, 8}, {9, 8}, {11, 8}, {12, 16},
                                  {0x80000000u, 0x80000000u}, {0xC0000000u, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundToPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(ShellUtilities, SplitUrl)
{
    // Only text starting with two slashes is accepted, and an empty host fails. The host runs to
    // the next slash and keeps any port, and the path stops at the first space. An empty expected
    // host marks the 1023-character case, which is checked by length rather than by text.
    struct Case {
        std::string text;
        const char* host;  // null: E_FAIL
        const char* path;
    } cases[] = {
        {"//host/a/b.html", "host", "a/b.html"},
        {"//host", "host", ""},
        {"//host/", "host", ""},
        {"//host/a b", "host", "a"},
        {"//host:8080/x", "host:8080", "x"},
        {"host/x", nullptr, nullptr},
        {"//", nullptr, nullptr},
        {"///x", nullptr, nullptr},
        {"//" + std::string(1023, 'h') + "/p", "", "p"},
        {"//" + std::string(1024, 'h') + "/p", nullptr, nullptr},  // longer than the host may be
        {"//h/" + std::string(1024, 'p'), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Both outputs start with known text, so the catch block can show that a call which throws
        // leaves the host as it was.
        CV_String host("old host"), path("old path");
        try {
            SplitUrl(c.text.c_str(), host, path);
            ASSERT_NE(c.host, nullptr) << c.text << " did not throw";
            if (*c.host) {
                EXPECT_STREQ(host.Text(), c.host) << c.text;
            } else {
                EXPECT_EQ(host.Length(), 1023u);
            }
            EXPECT_STREQ(path.Text(), c.path) << c.text;
        } catch (long e) {
            EXPECT_EQ(c.host, nullptr) << c.text << " threw";
            EXPECT_EQ(e, CV_E_FAIL);
            EXPECT_STREQ(host.Text(), "old host");
        }
    }
}

// These tests write the current user's proxy values, so TearDown removes both afterwards. A
// failure there throws a long, which is swallowed so that TearDown itself cannot fail.
class ProxySetting : public ::testing::Test {
protected:
    void TearDown() override
    {
        try {
            CV_RegKey key;
            key.Open(HKEY_CURRENT_USER, kKey, true);
            RegDeleteValueA(key.Handle(), "ProxyEnable");
            RegDeleteValueA(key.Handle(), "ProxyServer");
        } catch (long) {
        }
    }
    static void Set(CV_UInt32 enable, const char* server)
    {
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, kKey, true);
        key.SetNumber("ProxyEnable", enable);
        // A null server deletes the value, so a case without a server never sees the one left by
        // the case before it.
        if (server) key.SetString("ProxyServer", server);
        else RegDeleteValueA(key.Handle(), "ProxyServer");
    }
    static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
};

TEST_F(ProxySetting, ReadsTheHttpProxyOnlyWhenEnabledWithAPort)
{
    // The server is either a list of protocol=host:port entries, where the http entry is taken
    // wherever it stands, or a bare host:port. The port is cut to 16 bits, so 70000 - 65536 gives
    // 4464. A disabled proxy, a missing port, a missing value or a host over 255 characters yields
    // false.
    struct Case {
        CV_UInt32 enable;
        const char* server;
        bool found;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {1, "http=alpha:8080;ftp=beta:21", true, "alpha", 8080},
        {1, "alpha:3128", true, "alpha", 3128},
        {1, "ftp=beta:21;http=gamma:80", true, "gamma", 80},
        {1, "alpha:70000", true, "alpha", static_cast<std::uint16_t>(70000)},
        {0, "alpha:3128", false, nullptr, 0},
        {1, "alpha", false, nullptr, 0},
        {1, nullptr, false, nullptr, 0},
        {1, "set below: a host longer than 255 characters", false, nullptr, 0},
    };
    // The over-long host is built at run time and patched into the last case; longHost must
    // outlive the loop because the case keeps only its pointer.
    std::string longHost = std::string(300, 'h') + ":80";
    cases[7].server = longHost.c_str();
    for (const Case& c : cases) {
        Set(c.enable, c.server);
        CV_String host("unchanged");
        std::uint16_t port = 1;
        EXPECT_EQ(GetHttpProxy(host, port), c.found) << (c.server ? c.server : "(none)");
        if (c.found) {
            EXPECT_STREQ(host.Text(), c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_STREQ(host.Text(), "unchanged");
        }
    }
}

TEST(ShellUtilities, SplitPathAndMakeTempPath)
{
    // The directory keeps its trailing separator and may be a bare drive or a UNC share. A path
    // with no separator gives an empty directory, and one ending in a separator gives an empty
    // file name; both slash kinds count.
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
    } cases[] = {
        {"D:\\a\\b\\pic.jpg", "D:\\a\\b\\", "pic.jpg"},
        {"pic.jpg", "", "pic.jpg"},
        {"C:pic", "C:", "pic"},
        {"\\\\server\\share\\x", "\\\\server\\share\\", "x"},
        {"/usr/share/x.txt", "/usr/share/", "x.txt"},
        {"D:\\folder\\", "D:\\folder\\", ""},
    };
    for (const Case& c : cases) {
        CV_String directory, file;
        SplitPath(CV_String(c.path), directory, file);
        EXPECT_STREQ(directory.Text(), c.directory) << c.path;
        EXPECT_STREQ(file.Text(), c.file) << c.path;
    }
    // GetTempPathA returns 0 on failure and otherwise a path ending in a backslash. MakeTempPath
    // is therefore expected to keep only the file name of its source and place it in the temp
    // folder.
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    CV_String result;
    MakeTempPath(CV_String("D:\\a\\b\\pic.jpg"), result);
    EXPECT_EQ(std::string(result.Text()), std::string(temp) + "pic.jpg");
}

TEST(ShellUtilities, FoldersOfModulesAndTheProcess)
{
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("TARNCORE.dll"), path, sizeof path), 0u);
    std::string file(path);
    CV_String directory = GetLibraryDirectory();
    // The library directory is the module path up to its last separator, with no separator at the
    // end: a module at C:\x\TARNCORE.dll gives C:\x.
    EXPECT_EQ(file.substr(0, file.find_last_of("\\/")), directory.Text());
    EXPECT_STREQ(GetModuleDirectory(GetModuleHandleA("TARNCORE.dll")).Text(), directory.Text());

    char current[MAX_PATH];
    GetCurrentDirectoryNoSlash(current, sizeof current);
    std::string text(current);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.size() < 2 || (text.back() != '\\' && text.back() != '/')) << text;
}

TEST(ShellUtilities, ShellFoldersComeFromTheUsersSettings)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true);
    CV_String oldPrograms, oldDesktop;
    // The current values are kept so they can be restored; a missing value throws a long, which is
    // ignored.
    try {
        key.GetString("Programs", oldPrograms);
        key.GetString("Desktop", oldDesktop);
    } catch (long) {
    }
    key.SetString("Programs", "P:\\Start Menu\\Programs");
    key.SetString("Desktop", "P:\\Desktop");
    EXPECT_STREQ(GetShellFolderPath(true).Text(), "P:\\Start Menu\\Programs");
    EXPECT_STREQ(GetShellFolderPath(false).Text(), "P:\\Desktop");
    // The checks above use EXPECT rather than ASSERT, so a failing check does not skip these
    // restoring writes.
    key.SetString("Programs", oldPrograms.Raw());
    key.SetString("Desktop", oldDesktop.Raw());
}

TEST(ShellUtilities, VersionTests)
{
    const TcTestHooks& hooks = tctest::Hooks();
    // Only platform 2 counts as NT here. Only versions 5.1 and 5.2 count as the NT 5.1 family; 5.0
    // and 6.1 do not.
    struct Case {
        CV_UInt32 platform, major, minor;
        bool nt, nt51;
    } cases[] = {
        {2, 5, 1, true, true}, {2, 5, 2, true, true}, {2, 5, 0, true, false}, {2, 6, 1, true, false}, {1, 4, 10, false, false},
    };
    for (const Case& c : cases) {
        hooks.overrideOsVersion(c.major, c.minor, 1000, c.platform);
        EXPECT_EQ(IsWindowsNT(), c.nt) << c.major << "." << c.minor;
        EXPECT_EQ(IsWindowsNT51Family(), c.nt51) << c.major << "." << c.minor;
    }
    // Resetting gives later tests the real version back, and the real machine is expected to be
    // NT.
    hooks.resetOsVersion();
    EXPECT_TRUE(IsWindowsNT());
}

}  // namespace
