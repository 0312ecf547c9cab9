// The language table: the host's user-interface texts, keyed by their English wording, and its
// numbered messages, with loadable language packs.
//
// One shared object (ClassId 0x10509): every creation returns the same instance while anyone
// holds it. The table starts empty; SetLanguage("English") (any case) puts the built-in English
// texts in place, SetLanguage(name) loads the pack <InstallPath>\Languages\<name>.LangPack over
// them. InstallPath is the string value "InstallPath" of HKEY_LOCAL_MACHINE
// "Software\Corvane\Nimbelle" (on native: the machine hive of the library's registry store).
//
// Language names are file names: a name containing '\', '/', ':', "..", or a control character,
// and the empty name, are refused with E_INVALIDARG (a null name with E_POINTER) before any
// path is made or anything changes.
//
// The table takes no lock: the host uses it from one thread at a time.
//
// On Windows, <windows.h> renames GetMessage to GetMessageA in every file that includes it; the
// operation keeps its slot either way.
#pragma once

#include "tarncore/container.h"
#include "tarncore/object.h"
#include "tarncore/stream.h"
#include "tarncore/string.h"

inline constexpr CV_ClassId CV_CLSID_LanguageTable = 0x10509;

// One numbered message. The default text is the English one and never changes; the current
// text is what GetMessage returns and a pack stores.
struct CV_LanguageMessage {
    CV_UInt32 id;
    CV_WideString defaultText;
    CV_WideString currentText;
};

typedef CV_TypedArray<CV_LanguageMessage> CV_LanguageMessageList;

// Slot indices name slots of the table's hash (home slots 0..255, then overflow slots); they are
// valid until the table is cleared or rebuilt.
class CVI_ILanguageTable : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10040;
    static constexpr CV_UInt32 kNoSlot = 0xFFFFFFFFu;

    // Clears the table and stores the name; "English" (any case) builds the English texts,
    // any other name loads its pack over them. A pack that cannot be opened leaves the table
    // cleared (0x80110201, or 0x80110202 while the file is in use).
    virtual void SetLanguage(const char* name) = 0;
    // The name last given to SetLanguage, SaveLanguagePack or CreateLanguagePack ("" at first).
    virtual const char* GetLanguage() = 0;
    // Stores the name and writes the current texts and messages as its pack.
    virtual void SaveLanguagePack(const char* name) = 0;
    // Stores the name and writes a template pack: every text equal to its English key, the
    // English messages, pack flag clear. The table becomes that template. When the file cannot
    // be made the table stays as it was.
    virtual void CreateLanguagePack(const char* name) = 0;
    // The text of an occupied slot (E_INVALIDARG for any other index).
    virtual CV_WideString GetTextAt(CV_UInt32 slot) = 0;
    // The text shown for `key`: the table's text, or `key` itself when the table does not know
    // it. Null and "" give "". Never null; the text stays valid until it or the table changes.
    // Allocates nothing.
    virtual const CV_WChar* Translate(const CV_WChar* key) = 0;
    // Replaces the text of an occupied slot (E_INVALIDARG for any other index).
    virtual void SetTextAt(CV_UInt32 slot, const CV_WChar* text) = 0;
    // Replaces the text of `key`; a key the table does not know changes nothing.
    virtual void SetTranslation(const CV_WChar* key, const CV_WChar* text) = 0;
    // The next occupied slot after `previous` (kNoSlot to start), its key and text copied out;
    // kNoSlot, copying nothing, when none follows.
    virtual CV_UInt32 NextEntry(CV_UInt32 previous, CV_WideString& key, CV_WideString& text) = 0;
    virtual bool IsLoaded() = 0;
    // A flag each pack carries in its first byte; its meaning belongs to the host.
    virtual bool GetPackFlag() = 0;
    virtual bool SetPackFlag(bool flag) = 0;
    // Empties the table and the messages, clears both flags; keeps the language name.
    virtual void Clear() = 0;
    // InstallPath + "\Languages\" + name + ".LangPack".
    virtual CV_String GetLanguagePackPath(const char* name) = 0;
    // The current text of the first message with `id`; "" when there is none.
    virtual CV_WideString GetMessage(CV_UInt32 id) = 0;
    // The messages in their order, for enumeration.
    virtual CV_LanguageMessageList& GetMessageList() = 0;
    // Replaces the current text of the first message with `id`; an unknown id changes nothing.
    virtual void SetMessage(CV_UInt32 id, const CV_WideString& text) = 0;
};
