// A module of its own that registers a file-type handler and can be unloaded again: the
// handler's code and object go away with it, while the registry keeps its pointer.
#include "tarncore/file_reference.h"

#if defined(_WIN32)
#define TC_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TC_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

class GoneHandler final : public CV_FileHandler {
public:
    void LoadShared(CV_Object**, const char*) override { CV_Throw(CV_E_FAIL); }
    void CreateObject(CV_Object**, CV_Object*, const char*, CV_FileChildList*) override { CV_Throw(CV_E_FAIL); }
    void Prepare(CV_Object*, const char*, CV_FileChildList*) override {}
};

GoneHandler g_handler;

}  // namespace

TC_MODULE_EXPORT void RegisterGoneHandler() { RegisterFileHandler(".gone", &g_handler); }
