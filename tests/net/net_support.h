// Shared by the network tests: the user's proxy setting pointed at a test server, so that
// connections reach it whatever host their urls name.
#pragma once

#include "foundation/registry/reg_key.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <string>
#include <vector>

namespace tctest {

inline constexpr const char* kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// ProxyEnable / ProxyServer in the test's own registry (a temporary store on native, the
// build's private Wine prefix on Windows); `server` null switches the proxy off.
inline void SetProxy(const char* server)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, kInternetSettings, true);
    key.SetNumber("ProxyEnable", server ? 1 : 0);
    key.SetString("ProxyServer", server ? server : "");
}

inline void ClearProxy()
{
    try {
        CV_RegKey key;
        key.Open(HKEY_CURRENT_USER, kInternetSettings, true);
        RegDeleteValueA(key.Handle(), "ProxyEnable");
        RegDeleteValueA(key.Handle(), "ProxyServer");
    } catch (long) {
    }
}

inline std::string ProxyFor(const HttpTestServer& server) { return "127.0.0.1:" + std::to_string(server.Port()); }

// A test server that the user's proxy setting points at, for each test.
class ProxiedServer : public HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        ASSERT_TRUE(server.Listening()) << server.Failure();
        SetProxy(ProxyFor(server).c_str());
    }
    void TearDown() override
    {
        ClearProxy();
        server.Stop();
        HeapChecked::TearDown();
    }
    // The one request the server received.
    std::string OnlyRequest()
    {
        std::vector<std::string> requests = server.Requests(1);
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? std::string() : requests[0];
    }

    HttpTestServer server;
};

}  // namespace tctest
