// The HTTP client. Every operation connects, sends one request and reads one response; the
// sockets are closed by the streams that own them when the operation ends (or, for the streams
// OpenStream hands out, when the caller releases them).
//
// Cancelling: the caller's cancel flag is polled before every header byte and every body
// chunk; Abort (another thread) sets the client's own flag, polled at the same places, and
// shuts the connection down so that whatever call is blocked returns. An operation that was
// aborted ends as a cancelled one whatever error the shut-down connection then produced.
#include "net/http_client.h"

#include <cstdio>
#include <cstring>

namespace tc {

CV_String NormaliseUrl(const char* url)
{
    static const char* const kPrefixes[] = {"http//", "http://", "http:", "//", ":"};
    const char* rest = url;
    for (const char* prefix : kPrefixes) {
        std::size_t length = std::strlen(prefix);
        if (std::strncmp(url, prefix, length) == 0 && url[length] != 0) {
            rest = url + length;
            break;
        }
    }
    CV_String result("//");
    result += CV_String(rest).Left(512);
    result.Replace(" ", "%20");
    return result;
}

void CheckUrl(const char* url, bool spaces)
{
    if (!url) CV_Throw(CV_E_INVALIDARG);
    for (const char* p = url; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || (c == ' ' && !spaces)) CV_Throw(CV_E_INVALIDARG);
    }
}

CV_HttpClient::CV_HttpClient()
{
    Publish<CVI_HttpClient>(this);
    Publish<CVI_HttpOptions>(this);
    Publish<CVI_HttpAbort>(this);
}

ResponseOptions CV_HttpClient::Options(bool terminator) const
{
    ResponseOptions options;
    options.cancelFlag = m_cancel;
    options.aborted = &m_abort.Flag();
    options.sink = m_sink;
    options.terminator = terminator;
    return options;
}

CV_Ptr<CV_SocketOStream> CV_HttpClient::Connect(const char* url)
{
    CV_Ptr<CV_SocketOStream> request(new CV_SocketOStream());
    request->SetAbort(&m_abort);
    request->Connect(url, m_timeout);
    return request;
}

CV_Ptr<CV_SocketIStream> CV_HttpClient::ToResponse(CV_Ptr<CV_SocketOStream>& request)
{
    CV_Ptr<CV_SocketIStream> response(new CV_SocketIStream());
    response->SetAbort(&m_abort);
    response->SetReceiveTimeout(request->ReceiveTimeout());
    response->SetSocket(request->DetachSocket());
    request.Reset();  // goes without closing the socket, which the response stream now holds
    return response;
}

CV_Ptr<CV_SocketIStream> CV_HttpClient::SendGet(const char* url)
{
    CV_Ptr<CV_SocketOStream> request = Connect(url);
    CV_String text("GET http:");
    text += url;
    text += " HTTP/1.0\r\n\r\n";
    request->Write(text.Text(), text.Length());
    return ToResponse(request);
}

bool CV_HttpClient::Fetch(const char* url, bool terminator, CV_AutoBlock& body)
{
    if (m_abort.Aborted()) return false;
    try {
        CV_Ptr<CV_SocketIStream> response = SendGet(url);
        return ReadResponse(*response, Options(terminator), body) && !m_abort.Aborted();
    } catch (long) {
        if (m_abort.Aborted()) return false;
        throw;
    }
}

void CV_HttpClient::GetText(const char* url, CV_TextBuffer& out)
{
    CheckUrl(url, true);
    CV_String normal = NormaliseUrl(url);
    CV_AutoBlock body;
    if (Fetch(normal.Text(), true, body)) out.Load(body.Data(), body.Size());
}

void CV_HttpClient::GetData(const char* url, CV_AutoBlock& out)
{
    CheckUrl(url, true);
    out.Free();
    CV_String normal = NormaliseUrl(url);
    CV_AutoBlock body;
    if (Fetch(normal.Text(), false, body)) out = static_cast<CV_AutoBlock&&>(body);
}

void CV_HttpClient::Post(const char* url, const CV_AutoBlock& data, CV_TextBuffer& out)
{
    CheckUrl(url, false);
    if (m_abort.Aborted()) return;
    CV_AutoBlock body;
    try {
        CV_Ptr<CV_SocketOStream> request = Connect(url);

        // The head, in one write; its lines end in a bare LF.
        char count[16];
        std::snprintf(count, sizeof count, "%lu", static_cast<unsigned long>(data.Size()));
        CV_String head("POST http:");
        head += url;
        head += " HTTP/1.0\n";
        head += "Content-Type: application/octet-stream\nContent-Length: ";
        head += count;
        head += "\n\n";
        request->Write(head.Text(), head.Length());

        // The body: at once, or in 1024-byte pieces with a report after each and after the rest.
        const CV_Byte* bytes = data.Data();
        CV_UInt32 size = data.Size();
        if (!m_sink) {
            request->Write(bytes, size);
        } else {
            CV_UInt32 sent = 0;
            while (size - sent >= ResponseOptions::kChunkSize) {
                request->Write(bytes + sent, ResponseOptions::kChunkSize);
                sent += ResponseOptions::kChunkSize;
                m_sink->OnProgress(static_cast<CV_Int32>(sent));
            }
            if (sent < size) request->Write(bytes + sent, size - sent);
            m_sink->OnProgress(static_cast<CV_Int32>(size));
        }
        m_sink = nullptr;  // the response, and later requests, report nothing until a new sink is set

        CV_Ptr<CV_SocketIStream> response = ToResponse(request);
        if (!ReadResponse(*response, Options(true), body) || m_abort.Aborted()) return;
    } catch (long) {
        if (m_abort.Aborted()) return;
        throw;
    }
    out.Load(body.Data(), body.Size());
}

void CV_HttpClient::OpenRaw(const char* url, bool compressed, CVI_IStream** out)
{
    CheckUrl(url, false);
    if (!out) CV_Throw(CV_E_POINTER);
    if (m_abort.Aborted()) CV_Throw(CV_E_FAIL);
    try {
        CV_Ptr<CV_SocketIStream> response = SendGet(url);
        response->SetAbort(nullptr);  // the caller's from now on: the client's abort leaves it alone
        if (m_abort.Aborted()) CV_Throw(CV_E_FAIL);
        CV_Ptr<CV_Object> top(static_cast<CVI_IStream*>(response.Get()));
        if (compressed) {
            CV_Ptr<CVI_IFilter> inflate = CV_Create<CVI_IFilter>(CV_CLSID_InflateStream);
            inflate->Attach(top.Get());
            top = CV_Ptr<CV_Object>(inflate.Get());
        }
        CV_Ptr<CVI_IFilter> buffered = CV_Create<CVI_IFilter>(CV_CLSID_BufferedIStream);
        buffered->Attach(top.Get());
        CV_StoreInSlot(out, CV_QueryRequired<CVI_IStream>(buffered.Get()).Get());
    } catch (long) {
        if (m_abort.Aborted()) CV_Throw(CV_E_FAIL);
        throw;
    }
}

void CV_HttpClient::OpenStream(const char* url, CVI_IStream** out) { OpenRaw(url, false, out); }

void CV_HttpClient::OpenCompressedStream(const char* url, CVI_IStream** out) { OpenRaw(url, true, out); }

}  // namespace tc
