// The HTTP/1.0 client (ClassId 0x10101): one connection per request through the socket streams,
// no keep-alive, redirects, chunked coding, authentication or TLS.
#pragma once

#include "net/http_response.h"
#include "net/socket_streams.h"
#include "tarncore/net.h"

namespace tc {

// The url GetText and GetData fetch: the first of the prefixes "http//", "http://", "http:",
// "//", ":" that the url starts with and that has something after it is dropped (none: the
// whole url is kept), at most 512 characters of the rest are kept, "//" goes in front and every
// space becomes "%20".
CV_String NormaliseUrl(const char* url);

// E_INVALIDARG for a null url, for one with a control character (below 0x20), and, where
// `spaces` is false, for one with a space: such a url could add lines to the request.
void CheckUrl(const char* url, bool spaces);

class CV_HttpClient final : public CVI_HttpClient, public CVI_HttpOptions, public CVI_HttpAbort {
public:
    static constexpr CV_Int32 kDefaultTimeout = 10000;
    CV_HttpClient();

    void SetProgressSink(CV_ProgressSink* sink) override { m_sink = sink; }
    void GetText(const char* url, CV_TextBuffer& out) override;
    void GetData(const char* url, CV_AutoBlock& out) override;
    void Post(const char* url, const CV_AutoBlock& data, CV_TextBuffer& out) override;
    void OpenStream(const char* url, CVI_IStream** out) override;
    void OpenCompressedStream(const char* url, CVI_IStream** out) override;

    void SetCancelFlag(CV_Byte* flag) override { m_cancel = flag; }
    void SetTimeout(CV_Int32 milliseconds) override { m_timeout = milliseconds; }

    void Abort() override { m_abort.Abort(); }

private:
    // A socket output stream connected for `url`, watched by the abort.
    CV_Ptr<CV_SocketOStream> Connect(const char* url);
    // Moves the connected socket into a new input stream, which becomes the response stream.
    CV_Ptr<CV_SocketIStream> ToResponse(CV_Ptr<CV_SocketOStream>& request);
    // Sends the GET request and returns the response stream.
    CV_Ptr<CV_SocketIStream> SendGet(const char* url);
    // GET exchange and response: true with `body` filled, false when cancelled.
    bool Fetch(const char* url, bool terminator, CV_AutoBlock& body);
    ResponseOptions Options(bool terminator) const;
    // OpenStream and OpenCompressedStream: the response stream under the given filters.
    void OpenRaw(const char* url, bool compressed, CVI_IStream** out);

    CV_ProgressSink* m_sink = nullptr;
    CV_Byte* m_cancel = nullptr;
    CV_Int32 m_timeout = kDefaultTimeout;
    ConnectionAbort m_abort;
};

}  // namespace tc
