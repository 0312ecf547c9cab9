// ClassId 0x10509: the language table (tarncore/localisation.h), made by a singleton factory.
//
// The texts live in a slot hash keyed by their English wording (256 home slots, overflow slots
// chained behind them, 8 slots per growth step); the messages in an array in their order. The
// table is only ever filled by building the English texts into an empty table; packs and
// setters then replace texts of keys it already has, so each key is held once.
#pragma once

#include "foundation/object/singleton.h"
#include "tarncore/localisation.h"

namespace tc {

class CV_LanguageTable final : public CVI_ILanguageTable, public CVI_Serializable, public CV_SingletonObject {
public:
    // Reads InstallPath (E_FAIL when it is missing or empty) and makes sure its Languages folder
    // exists (a folder that cannot be made is left to the first pack written there).
    CV_LanguageTable();

    void SetLanguage(const char* name) override;
    const char* GetLanguage() override { return m_name.Text(); }
    void SaveLanguagePack(const char* name) override;
    void CreateLanguagePack(const char* name) override;
    CV_WideString GetTextAt(CV_UInt32 slot) override;
    const CV_WChar* Translate(const CV_WChar* key) override;
    void SetTextAt(CV_UInt32 slot, const CV_WChar* text) override;
    void SetTranslation(const CV_WChar* key, const CV_WChar* text) override;
    CV_UInt32 NextEntry(CV_UInt32 previous, CV_WideString& key, CV_WideString& text) override;
    bool IsLoaded() override { return m_loaded; }
    bool GetPackFlag() override { return m_packFlag; }
    bool SetPackFlag(bool flag) override { return m_packFlag = flag; }
    void Clear() override;
    CV_String GetLanguagePackPath(const char* name) override;
    CV_WideString GetMessage(CV_UInt32 id) override;
    CV_LanguageMessageList& GetMessageList() override { return m_messages; }
    void SetMessage(CV_UInt32 id, const CV_WideString& text) override;

    // A language pack read from or written to a stream.
    void Load(CVI_IStream* stream) override;
    void Save(CVI_OStream* stream) override;

private:
    typedef CV_SlotHash<CV_WideString, CV_WideString, CV_WideKeyTraits> Table;

    // The English texts and messages, into a table that has just been cleared.
    void BuildDefaults();
    Table::Slot& Occupied(CV_UInt32 slot) const;
    // Opens the pack `name` for writing, runs `write` on it and puts the file in place; the old
    // file stays when anything fails.
    template <class Write>
    void WritePack(const char* name, Write write);

    CV_String m_name;
    bool m_loaded = false;
    bool m_packFlag = false;
    Table m_table{8};
    CV_LanguageMessageList m_messages{8};
};

}  // namespace tc
