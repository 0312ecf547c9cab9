// CV_NamedRequest: the client side of the named-object rendezvous.
#include "platform/win32.h"
#include "tarncore/named.h"

#include <cstring>

CV_NamedRequest::CV_NamedRequest(const char* requested) : event(nullptr), name(nullptr), error(0), pending(0)
{
    if (requested) {
        std::size_t length = std::strlen(requested);
        name = static_cast<char*>(CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(length + 1))));
        std::memcpy(name, requested, length + 1);
    }
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        CV_Free(name);
        CV_Throw(CV_E_FAIL);
    }
    pending = 1;
    try {
        CV_NamedRequestBegin(this);
    } catch (...) {
        CloseHandle(static_cast<HANDLE>(event));
        CV_Free(name);
        throw;
    }
}

CV_NamedRequest::~CV_NamedRequest()
{
    // The cache decides under its lock whether the request is still pending (reading the flag
    // here would race with a Publish answering it); once it has left, nobody touches it.
    CV_NamedRequestCancel(this);
    CV_Free(name);
    result.Reset();
    CloseHandle(static_cast<HANDLE>(event));
}

CVI_Named* CV_NamedRequest::Wait()
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    if (error) CV_Throw(error);
    return result.Get();
}

void CV_NamedRequest::Publish(CVI_Named* object) { CV_NamedRequestPublish(this, object); }
