#include "platform/win32.h"  // first: on Windows it renames GetMessage in what follows

#include "localisation/language_table.h"

#include "foundation/registry/reg_key.h"
#include "localisation/default_texts.h"
#include "stream/serial.h"
#include "tarncore/file.h"

namespace tc {
namespace {

const CV_WChar kNoText[1] = {0};

// The product's key and the folder of its packs below InstallPath.
constexpr const char* kProductKey = "Software\\Corvane\\Nimbelle";
constexpr const char* kLanguagesFolder = "\\Languages";
constexpr const char* kPackExtension = ".LangPack";

// InstallPath as stored (never expanded). The key is opened for full access and made when it
// is missing; a missing value, one of another type or longer than 1024 bytes, or a key that
// cannot be opened fail with E_FAIL. An empty value fails too: the packs would land in the
// root folder of the drive.
CV_String installPath()
{
    CV_RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, kProductKey, true);
    CV_String path;
    key.GetString("InstallPath", path);
    if (path.IsEmpty()) CV_Throw(CV_E_FAIL);
    return path;
}

// A language name becomes a file name in the Languages folder, so it must not lead anywhere
// else: separators of either kind, drive or stream colons, "..", control characters and the
// empty name are refused before any path is made.
void requirePackName(const char* name)
{
    if (!name) CV_Throw(CV_E_POINTER);
    if (!*name) CV_Throw(CV_E_INVALIDARG);
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7F) CV_Throw(CV_E_INVALIDARG);
        if (c == '.' && p[1] == '.') CV_Throw(CV_E_INVALIDARG);
    }
}

// "English" in any mix of ASCII upper and lower case (whatever the system's code page).
bool isEnglish(const char* name)
{
    const char* english = "english";
    for (; *english; ++name, ++english) {
        char c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != *english) return false;
    }
    return *name == 0;
}

}  // namespace

CV_LanguageTable::CV_LanguageTable()
{
    Publish<CVI_ILanguageTable>(this);
    Publish<CVI_Serializable>(this);
    Publish<CV_SingletonObject>(this);
    CV_String folder = installPath() + kLanguagesFolder;
    CreateDirectoryA(folder.Text(), nullptr);  // most often it exists already
}

void CV_LanguageTable::BuildDefaults()
{
    m_messages.Clear();
    for (const DefaultMessage& message : kDefaultMessages) {
        CV_LanguageMessage record{message.id, CV_WideString(message.text), CV_WideString(message.text)};
        m_messages.Append(record);
    }
    for (const CV_WChar* text : kDefaultTexts) {
        CV_WideString key(text);
        m_table.Insert(key, key);
    }
}

void CV_LanguageTable::Clear()
{
    m_loaded = false;
    m_packFlag = false;
    m_table.Clear();
    m_messages.Clear();
}

void CV_LanguageTable::SetLanguage(const char* name)
{
    requirePackName(name);
    Clear();
    m_name = name;
    if (isEnglish(name)) {
        BuildDefaults();
        m_loaded = true;
        return;
    }
    CV_String path = GetLanguagePackPath(name);
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_Ptr<CVI_IStream> in;
    files->OpenBufferedRead(path.Text(), in.Receive());
    Load(in.Get());
}

template <class Prepare>
void CV_LanguageTable::WritePack(const char* name, Prepare prepare)
{
    CV_String path = GetLanguagePackPath(name);
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_Ptr<CVI_OStream> out;
    files->OpenBufferedWrite(path.Text(), out.Receive());
    CV_Ptr<CVI_Finish> finish = CV_QueryRequired<CVI_Finish>(out.Get());
    try {
        prepare();
        Save(out.Get());
    } catch (...) {
        finish->Abandon();  // released unfinished, the stack would put a partial pack in place
        throw;
    }
    finish->Finish();
}

void CV_LanguageTable::SaveLanguagePack(const char* name)
{
    requirePackName(name);
    m_name = name;
    WritePack(name, [] {});
}

void CV_LanguageTable::CreateLanguagePack(const char* name)
{
    requirePackName(name);
    m_name = name;
    WritePack(name, [this] {
        Clear();
        BuildDefaults();
    });
    m_loaded = true;
}

CV_String CV_LanguageTable::GetLanguagePackPath(const char* name)
{
    requirePackName(name);
    CV_String path = installPath();
    path += kLanguagesFolder;
    path += "\\";
    path += name;
    path += kPackExtension;
    return path;
}

CV_LanguageTable::Table::Slot& CV_LanguageTable::Occupied(CV_UInt32 slot) const
{
    if (slot >= m_table.SlotCount() || !m_table.At(slot).inUse) CV_Throw(CV_E_INVALIDARG);
    return m_table.At(slot);
}

CV_WideString CV_LanguageTable::GetTextAt(CV_UInt32 slot) { return Occupied(slot).value; }

void CV_LanguageTable::SetTextAt(CV_UInt32 slot, const CV_WChar* text) { Occupied(slot).value = text; }

const CV_WChar* CV_LanguageTable::Translate(const CV_WChar* key)
{
    if (!key || !*key) return kNoText;
    CV_UInt32 slot = m_table.Find(key);
    if (slot == Table::kNotFound) return key;
    return m_table.At(slot).value.Text();  // an empty text is held as null: "" then
}

void CV_LanguageTable::SetTranslation(const CV_WChar* key, const CV_WChar* text)
{
    CV_UInt32 slot = m_table.Find(key);
    if (slot != Table::kNotFound) m_table.At(slot).value = text;
}

CV_UInt32 CV_LanguageTable::NextEntry(CV_UInt32 previous, CV_WideString& key, CV_WideString& text)
{
    CV_UInt32 count = m_table.SlotCount();
    for (CV_UInt32 slot = previous + 1; slot < count; ++slot) {  // kNoSlot + 1 is slot 0
        const Table::Slot& entry = m_table.At(slot);
        if (!entry.inUse) continue;
        key = entry.key;
        text = entry.value;
        return slot;
    }
    return kNoSlot;
}

CV_WideString CV_LanguageTable::GetMessage(CV_UInt32 id)
{
    for (CV_UInt32 i = 0; i < m_messages.Count(); ++i)
        if (m_messages[i].id == id) return m_messages[i].currentText;
    return CV_WideString();
}

void CV_LanguageTable::SetMessage(CV_UInt32 id, const CV_WideString& text)
{
    for (CV_UInt32 i = 0; i < m_messages.Count(); ++i) {
        if (m_messages[i].id == id) {
            m_messages[i].currentText = text;
            return;
        }
    }
}

// A language pack (little-endian; "wide" is the stored form of a CV_WideString: DE F1, code
// units with the terminator as u32 (0 for ""), 1F ED, the code units):
//
//   pack flag                     u8, 0 or 1
//   N                             u32
//   N x (key wide, text wide)     every occupied slot in slot order: home slots 0..255, then
//                                 the overflow slots as they were added
//   M                             u32
//   M x (id u32, current text wide)  the messages in their order
//
// No magic, version or checksum; the pack ends after its last message. A pack holding the
// English text "Close" translated as "Zu" begins 00 C5 00 00 00, and one of its entries reads
//   DE F1 06 00 00 00 1F ED 43 00 6C 00 6F 00 73 00 65 00 00 00   DE F1 03 00 00 00 1F ED 5A 00 75 00 00 00
//
// Loading starts from the English table and message list, then applies the pack: an entry
// whose key the table knows replaces that key's text (a later entry of the same key wins),
// others are skipped; a message with a known id replaces its current text. Nothing is
// allocated by a count: entries are read one at a time and each text grows only as its bytes
// arrive, so a count beyond the data fails at the first missing byte. A damaged pack fails
// with E_FAIL (a wrong tag) or the stream's error (data ends early): what was applied before
// stays, the rest stays English, and the table is not marked loaded.

void CV_LanguageTable::Save(CVI_OStream* stream)
{
    if (!stream) CV_Throw(CV_E_POINTER);
    CVI_OStream& out = *stream;
    out << static_cast<std::uint8_t>(m_packFlag ? 1 : 0) << m_table.Entries();
    for (CV_UInt32 slot = 0; slot < m_table.SlotCount(); ++slot) {
        const Table::Slot& entry = m_table.At(slot);
        if (entry.inUse) out << entry.key << entry.value;
    }
    out << m_messages.Count();
    for (CV_UInt32 i = 0; i < m_messages.Count(); ++i) out << m_messages[i].id << m_messages[i].currentText;
}

void CV_LanguageTable::Load(CVI_IStream* stream)
{
    if (!stream) CV_Throw(CV_E_POINTER);
    CVI_IStream& in = *stream;
    Clear();
    BuildDefaults();
    std::uint8_t flag;
    in >> flag;
    m_packFlag = flag != 0;
    CV_UInt32 entries;
    in >> entries;
    CV_WideString key, text;
    for (CV_UInt32 i = 0; i < entries; ++i) {
        in >> key >> text;
        CV_UInt32 slot = m_table.Find(key.Raw());
        if (slot != Table::kNotFound) m_table.At(slot).value = static_cast<CV_WideString&&>(text);
    }
    CV_UInt32 messages;
    in >> messages;
    for (CV_UInt32 i = 0; i < messages; ++i) {
        CV_UInt32 id;
        in >> id >> text;
        SetMessage(id, text);
    }
    m_loaded = true;
}

}  // namespace tc
