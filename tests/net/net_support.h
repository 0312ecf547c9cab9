// Shared by the network tests: the user's proxy setting pointed at a test server, so that
// clients reach it whatever host their urls name and the request line arrives in the absolute
// form a proxy receives ("GET http://origin.test/a HTTP/1.0").
#pragma once

#include "foundation/registry/reg_key.h"
#include "support/http_server.h"
#include "support/test_support.h"
#include "tarncore/net.h"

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

// Records every progress report.
class ProgressLog : public CV_ProgressSink {
public:
    void OnProgress(CV_Int32 bytes) override { reports.push_back(bytes); }
    std::vector<CV_Int32> reports;
};

// A test server that the user's proxy setting points at, and a fresh client, for each test.
class ProxiedServer : public HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        ASSERT_TRUE(server.Listening()) << server.Failure();
        SetProxy(ProxyFor(server).c_str());
        client = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
        options = CV_QueryRequired<CVI_HttpOptions>(client.Get());
    }
    void TearDown() override
    {
        options.Reset();
        client.Reset();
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
    CV_Ptr<CVI_HttpClient> client;
    CV_Ptr<CVI_HttpOptions> options;
};

}  // namespace tctest
