// The HTTP/1.0 client (class 0x10101): fetches and posts over plain http: URLs, one TCP
// connection per request, through the user's HTTP proxy when one is enabled.
//
// URLs are given as what follows "http:": two slashes, the host, then a slash and the path
// ("//example.com/a/b.html"). GetText and GetData also take "http://...", "http//...", ":..."
// and bare "host/path" forms and turn spaces into %20; Post, OpenStream and OpenCompressedStream
// take the url as it is. A url holding a control character (below 0x20) or, where it is used
// as it is, a space, is refused with E_INVALIDARG before anything is sent: it could otherwise
// add lines to the request.
//
// The request: "GET http:<url> HTTP/1.0" CR LF CR LF, with no other header, sent to the proxy
// (the user's Internet Settings: ProxyEnable = 1 and ProxyServer "host:port" or
// "http=host:port;...") or else to the url's host on port 80 (a port written in the url is not
// recognised). The response body is read to the end of the connection (Content-Length is not
// consulted); only "HTTP/<version> 200 <reason>" with a version of at least 1.0 is success.
#pragma once

#include "tarncore/container.h"
#include "tarncore/object.h"
#include "tarncore/stream.h"

inline constexpr CV_ClassId CV_CLSID_HttpClient = 0x10101;

// Told the bytes transferred so far (not reference counted: the caller keeps it alive).
class CV_ProgressSink {
public:
    virtual void OnProgress(CV_Int32 bytes) = 0;

protected:
    ~CV_ProgressSink() = default;
};

class CVI_HttpClient : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000B;
    // Null removes the sink. A sink hears OnProgress(0) before a response's header is read and
    // the running total after each body chunk; Post reports its upload instead and then removes
    // the sink.
    virtual void SetProgressSink(CV_ProgressSink* sink) = 0;
    // The body and one terminating zero byte, indexed into lines.
    virtual void GetText(const char* url, CV_TextBuffer& out) = 0;
    // Exactly the body bytes; `out` is emptied first.
    virtual void GetData(const char* url, CV_AutoBlock& out) = 0;
    // Sends `data` with POST (the head's lines end in a bare LF) and hands the response body
    // and one terminating zero byte to `out`.
    virtual void Post(const char* url, const CV_AutoBlock& data, CV_TextBuffer& out) = 0;
    // The raw response (status line and header included) as a buffered input stream; the slot
    // receives it with one reference. The compressed form feeds the whole response through a
    // zlib decompressor.
    virtual void OpenStream(const char* url, CVI_IStream** out) = 0;
    virtual void OpenCompressedStream(const char* url, CVI_IStream** out) = 0;
};

class CVI_HttpOptions : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10014;
    // A byte the caller owns (null: never cancelled), polled before every header byte and every
    // body chunk. Set it non-zero from another thread with an atomic store (std::atomic_ref);
    // the transfer then stops and returns normally without touching its result (GetData's
    // result has already been emptied). A cancelled transfer is no error.
    virtual void SetCancelFlag(CV_Byte* flag) = 0;
    // The receive timeout of later connections, in milliseconds (10000 at first). A read gives
    // up with E_FAIL after six timeouts in a row.
    virtual void SetTimeout(CV_Int32 milliseconds) = 0;
};

// Stops a client from another thread. Abort cancels the transfer in progress as the cancel flag
// does and shuts its connection down, so that a connect, send or receive blocked in the system
// returns at once, without ending any thread by force. It is final: every later GetText, GetData
// and Post returns at once as cancelled, and OpenStream and OpenCompressedStream raise E_FAIL.
// Streams already handed out by OpenStream are not affected. Any thread may call it at any time.
class CVI_HttpAbort : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10013;
    virtual void Abort() = 0;
};
