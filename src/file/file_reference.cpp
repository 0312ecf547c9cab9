// The system header first: on Windows it makes GetObject a macro, which must rename the
// declaration and the definition alike (the interface is called by slot, not by name).
#include "platform/win32.h"

#include "file/file_reference.h"
#include "foundation/sync/sync.h"
#include "stream/serial.h"

#include <cstring>
#include <new>

namespace tc {
namespace {

// ---- the handler registry ----

// (extension, handler) in registration order. Handlers belong to the modules that registered
// them; the registry never calls or deletes them, so a module that goes away leaves only a
// pointer behind: finding its extension afterwards hands out that dangling pointer, and the
// caller that uses it crashes. A module that registers a handler must therefore stay loaded
// while references to its files may be resolved. At shut-down the registry frees its own
// entries only.
struct HandlerEntry {
    CV_String extension;
    CV_FileHandler* handler;
};

class FileHandlers {
public:
    FileHandlers() : m_entries(8) {}

    void Register(const char* extension, CV_FileHandler* handler)
    {
        HandlerEntry entry;
        entry.extension = extension;
        entry.handler = handler;
        ScopedLock lock(m_lock);
        m_entries.Append(entry);
    }

    CV_FileHandler* Find(const char* path)
    {
        const char* extension = ExtensionOf(path);
        ScopedLock lock(m_lock);
        for (CV_UInt32 i = 0; i < m_entries.Count(); ++i)
            if (m_entries[i].extension.Equals(extension)) return m_entries[i].handler;
        return nullptr;
    }

private:
    CriticalSection m_lock;  // guards m_entries; taken alone, never with another lock
    CV_TypedArray<HandlerEntry> m_entries;
};

alignas(FileHandlers) unsigned char g_storage[sizeof(FileHandlers)];
FileHandlers* g_handlers = nullptr;

FileHandlers& Handlers()
{
    if (!g_handlers) CV_Throw(CV_E_UNEXPECTED);
    return *g_handlers;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

// The interface 0x10046 of `object` asked for what stands in its place; `object` itself when it
// has none.
CV_Ptr<CV_Object> Replaced(CV_Object* object)
{
    CV_Ptr<CV_Object> result(object);
    if (CVI_Replaceable* replaceable = CV_Query<CVI_Replaceable>(object)) {
        CV_Ptr<CV_Object> replacement;
        replaceable->GetReplacement(replacement.Receive());
        result = replacement;
    }
    return result;
}

}  // namespace

void CreateFileHandlers() { g_handlers = ::new (g_storage) FileHandlers(); }

void DestroyFileHandlers()
{
    if (!g_handlers) return;
    g_handlers->~FileHandlers();
    g_handlers = nullptr;
}

const char* ExtensionOf(const char* path)
{
    if (!path) return "";
    const char* dot = std::strrchr(FileNameOf(path), '.');
    return dot ? dot : "";
}

CV_String TitleOf(const char* path)
{
    CV_String title;
    if (!path) return title;
    const char* name = FileNameOf(path);
    const char* dot = std::strrchr(name, '.');
    CV_UInt32 length = static_cast<CV_UInt32>(dot ? dot - name : std::strlen(name));
    if (length == 0) return title;
    title.Reserve(length + 1);
    std::memcpy(title.Buffer(), name, length);
    title.Buffer()[length] = 0;
    return title;
}

// ---- CV_FileReference ----

CV_FileReference::CV_FileReference() : m_children(4)
{
    Publish<CVI_FileReference>(this);
    Publish<CVI_FileReferenceChildren>(this);
    Publish<CVI_Serializable>(this);
}

CV_FileReference::~CV_FileReference() = default;

void CV_FileReference::SetPath(const char* path)
{
    m_path = path;
    m_title = TitleOf(path);
}

CVI_FileReference* CV_FileReference::At(CV_UInt32 index)
{
    return index < m_children.Count() ? m_children[index].Get() : nullptr;
}

bool CV_FileReference::ObtainShared(CV_FileHandler* handler)
{
    CV_NamedRequest request(m_path.Raw());
    if (CVI_Named* found = request.Wait()) {
        m_shared = CV_Ptr<CVI_Named>(found);
        return false;
    }
    // This thread loads; a failure destroys the request unanswered, which wakes the others to
    // try for themselves.
    CV_Ptr<CV_Object> loaded;
    handler->LoadShared(loaded.Receive(), m_path.Raw());
    CV_Ptr<CVI_Named> named = CV_QueryRequired<CVI_Named>(loaded.Get());
    request.Publish(named.Get());
    m_shared = named;
    return true;
}

CV_Object** CV_FileReference::GetObject(CV_Object** out)
{
    if (!out) CV_Throw(CV_E_POINTER);
    if (m_object) {
        CV_StoreInSlot(out, m_object.Get());
        return out;
    }
    CV_FileHandler* handler = m_path.IsEmpty() ? nullptr : FindFileHandler(m_path.Raw());
    if (!handler) {
        CV_StoreInSlot<CV_Object>(out, nullptr);
        return out;
    }
    if (!m_shared) ObtainShared(handler);
    CV_Ptr<CV_Object> made;
    handler->CreateObject(made.Receive(), static_cast<CV_Object*>(m_shared->QueryInterface(0)), m_path.Raw(), this);
    CV_StoreInSlot(out, made.Get());
    return out;
}

void CV_FileReference::Preload()
{
    if (m_object || m_shared || m_path.IsEmpty()) return;
    CV_FileHandler* handler = FindFileHandler(m_path.Raw());
    if (!handler) return;
    if (!ObtainShared(handler)) return;  // loaded elsewhere: the children stay as they are
    m_children.Clear();
    handler->Prepare(static_cast<CV_Object*>(m_shared->QueryInterface(0)), m_path.Raw(), this);
    // By index: a child's Preload may not touch this list, but a handler could.
    for (CV_UInt32 i = 0; i < m_children.Count(); ++i) {
        CV_Ptr<CVI_FileReference> child = m_children[i];
        child->Preload();
    }
}

void CV_FileReference::SetObject(CV_Object* object)
{
    CV_Ptr<CV_Object> held(object ? static_cast<CV_Object*>(object->QueryInterface(0)) : nullptr);
    m_object = held;
    m_shared.Reset();
    m_path.Clear();
    m_title.Clear();
    m_children.Clear();
}

CV_UInt32 CV_FileReference::GetFileSize()
{
    if (m_path.IsEmpty()) return 0;
    HANDLE file = CreateFileA(m_path.Raw(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD size = ::GetFileSize(file, nullptr);
    CloseHandle(file);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

bool CV_FileReference::Reaches(const CV_Object* target, CV_TypedArray<const CV_FileReference*>& seen) const
{
    if (static_cast<const CV_Object*>(this) == target) return true;
    for (CV_UInt32 i = 0; i < seen.Count(); ++i)
        if (seen[i] == this) return false;  // met through another path: looked at already
    seen.Append(this);
    for (CV_UInt32 i = 0; i < m_children.Count(); ++i) {
        const auto* child = dynamic_cast<const CV_FileReference*>(m_children[i].Get());
        if (child && child->Reaches(target, seen)) return true;
    }
    return false;
}

void CV_FileReference::Append(CV_Object* child, long refusal)
{
    CVI_FileReference* reference = CV_Query<CVI_FileReference>(child);
    if (!reference) CV_Throw(refusal);
    const auto* ours = dynamic_cast<const CV_FileReference*>(reference);
    CV_TypedArray<const CV_FileReference*> seen(16);
    if (ours && ours->Reaches(static_cast<CV_Object*>(this), seen)) CV_Throw(refusal);
    m_children.Append(CV_Ptr<CVI_FileReference>(reference));
}

CV_Object* CV_FileReference::AddChild(CV_Object* child)
{
    if (!child) CV_Throw(CV_E_POINTER);
    Append(child, CV_E_INVALIDARG);
    return child;
}

void CV_FileReference::Save(CVI_OStream* stream)
{
    CVI_ObjectWriter* writer = stream->GetObjectWriter();
    *stream << m_path;
    writer->WriteObject(m_shared ? static_cast<CV_Object*>(m_shared->QueryInterface(0)) : nullptr);
    writer->WriteObject(m_object.Get());
    for (CV_UInt32 i = 0; i < m_children.Count(); ++i) {
        *stream << std::uint8_t{1};
        writer->WriteObject(static_cast<CV_Object*>(m_children[i]->QueryInterface(0)));
    }
    *stream << std::uint8_t{0};
}

void CV_FileReference::Load(CVI_IStream* stream)
{
    CVI_ObjectReader* reader = stream->GetObjectReader();
    CV_String path;
    *stream >> path;
    CV_Ptr<CV_Object> shared(reader->ReadObject());
    CV_Ptr<CV_Object> direct(reader->ReadObject());
    m_shared.Reset();
    m_object.Reset();
    m_children.Clear();
    if (ClassId() == CV_CLSID_FileReferenceOld) {
        SetClassId(CV_CLSID_FileReference);  // saved again in the current layout
    } else {
        std::uint8_t flag;
        *stream >> flag;
        while (flag != 0) {
            Append(reader->ReadObject(), CV_E_FAIL);
            *stream >> flag;
        }
    }
    if (shared && !CV_Query<CVI_Named>(shared.Get())) CV_Throw(CV_E_FAIL);
    if (direct && !direct->QueryInterface(0)) CV_Throw(CV_E_FAIL);
    if (shared) {
        CV_Ptr<CV_Object> replaced = Replaced(shared.Get());
        CVI_Named* named = CV_Query<CVI_Named>(replaced.Get());
        if (replaced && !named) CV_Throw(CV_E_FAIL);
        m_shared = CV_Ptr<CVI_Named>(named);
    }
    if (direct) {
        CV_Ptr<CV_Object> replaced = Replaced(direct.Get());
        m_object = CV_Ptr<CV_Object>(replaced ? static_cast<CV_Object*>(replaced->QueryInterface(0)) : nullptr);
    }
    SetPath(path.Raw());
}

}  // namespace tc

// ---- exports ----

void RegisterFileHandler(const char* extension, CV_FileHandler* handler) { tc::Handlers().Register(extension, handler); }

CV_FileHandler* FindFileHandler(const char* path) { return tc::Handlers().Find(path); }

CVI_FileReference** CreateFileReference(CVI_FileReference** out, const char* path)
{
    if (!out) return out;
    *out = nullptr;
    try {
        tc::CV_FileReference* reference = new tc::CV_FileReference();
        CV_Ptr<CVI_FileReference> held(reference);
        reference->SetClassId(CV_CLSID_FileReference);
        reference->SetPath(path);
        *out = held.Detach();
    } catch (long) {
        *out = nullptr;
    }
    return out;
}
