// The HTTP client over loopback, through the tests' HTTP server (reached as the user's proxy, in
// a registry store of the benchmark's own), against libcurl writing into memory through the same
// server: a 100 MB download, many 1 KB requests, and responses with a 50-line header (which the
// client reads one byte per receive).
#include "foundation/registry/reg_key.h"
#include "support/http_server.h"
#include "tarncore/net.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

namespace {

constexpr std::size_t kLarge = 100u << 20;

// A server answering every request with `head` and a body of `size` bytes, set as the proxy.
class ProxiedBody {
public:
    ProxiedBody(const std::string& head, std::size_t size)
    {
        tctest::HttpReply reply;
        reply.head = head;
        reply.sharedBody = std::make_shared<const std::string>(tctest::PatternBody(size));
        m_server.SetReply(reply);
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", true);
        key.SetNumber("ProxyEnable", 1);
        m_proxy = "127.0.0.1:" + std::to_string(m_server.Port());
        key.SetString("ProxyServer", m_proxy.c_str());
    }
    const std::string& Proxy() const { return m_proxy; }
    bool Listening() const { return m_server.Listening(); }

private:
    tctest::HttpTestServer m_server;
    std::string m_proxy;
};

std::string HeaderOf(int lines)
{
    std::string head = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < lines - 1; ++i) head += "X-Header-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    return head + "\r\n";
}

void Client(benchmark::State& state, const std::string& head, std::size_t size)
{
    ProxiedBody server(head, size);
    if (!server.Listening()) {
        state.SkipWithError("no loopback server");
        return;
    }
    CV_Ptr<CVI_HttpClient> client = CV_Create<CVI_HttpClient>(CV_CLSID_HttpClient);
    for (auto _ : state) {
        CV_AutoBlock data;
        client->GetData("//origin.test/body", data);
        if (data.Size() != size) state.SkipWithError("short body");
        benchmark::DoNotOptimize(data.Data());
    }
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void Curl(benchmark::State& state, const std::string& head, std::size_t size)
{
    ProxiedBody server(head, size);
    if (!server.Listening()) {
        state.SkipWithError("no loopback server");
        return;
    }
    CURL* curl = curl_easy_init();
    std::string body;
    body.reserve(size);
    curl_easy_setopt(curl, CURLOPT_URL, "http://origin.test/body");
    curl_easy_setopt(curl, CURLOPT_PROXY, server.Proxy().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != size) state.SkipWithError("curl failed");
        benchmark::DoNotOptimize(body.data());
    }
    curl_easy_cleanup(curl);
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const std::string kPlainHead = HeaderOf(1);
const std::string kLongHead = HeaderOf(50);

// Registered by name: the part before the slash is the workload, the part after it the peer.
const bool g_registered = [] {
    benchmark::RegisterBenchmark("NetDownload100MB/tarncore", [](benchmark::State& s) { Client(s, kPlainHead, kLarge); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("NetDownload100MB/libcurl", [](benchmark::State& s) { Curl(s, kPlainHead, kLarge); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("NetSmallRequests1KB/tarncore", [](benchmark::State& s) { Client(s, kPlainHead, 1024); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NetSmallRequests1KB/libcurl", [](benchmark::State& s) { Curl(s, kPlainHead, 1024); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NetHeader50Lines/tarncore", [](benchmark::State& s) { Client(s, kLongHead, 1024); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NetHeader50Lines/libcurl", [](benchmark::State& s) { Curl(s, kLongHead, 1024); })
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
