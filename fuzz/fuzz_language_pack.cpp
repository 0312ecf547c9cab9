// Language packs loaded into the language table. Whatever the bytes, the table ends whole: the
// 197 English keys once each, the 15 messages, a text for every lookup. A pack that loads is
// written back, and what is written loads and writes back to the same bytes.
#include "fuzz_support.h"

#include "foundation/registry/reg_key.h"
#include "tarncore/localisation.h"

#include <cstdlib>

namespace {

CVI_ILanguageTable* g_table = nullptr;  // held for the whole run

void require(bool condition)
{
    if (!condition) std::abort();
}

CV_AutoBlock saved(CVI_Serializable* table)
{
    CV_AutoBlock bytes;
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    CV_Ptr<CVI_OStream> out;
    streams->OpenWrite(&bytes, out.Receive());
    table->Save(out.Get());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string install = g_fuzzRoot + "/install";
    mkdir(install.c_str(), 0700);
    CV_RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Nimbelle", true);
    key.SetString("InstallPath", install.c_str());
    g_table = CV_Create<CVI_ILanguageTable>(CV_CLSID_LanguageTable).Detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    CVI_Serializable* serializable = CV_Query<CVI_Serializable>(g_table);
    bool loaded = false;
    try {
        serializable->Load(FuzzInput(data, size).Get());
        loaded = true;
    } catch (long) {
    }
    require(g_table->IsLoaded() == loaded);
    CV_UInt32 entries = 0;
    CV_WideString key, text;
    for (CV_UInt32 slot = g_table->NextEntry(CVI_ILanguageTable::kNoSlot, key, text); slot != CVI_ILanguageTable::kNoSlot;
         slot = g_table->NextEntry(slot, key, text)) {
        ++entries;
        const CV_WChar* shown = g_table->Translate(key.Raw());
        require(shown != nullptr);
        require(text.IsEmpty() ? *shown == 0 : text.Equals(shown));
    }
    require(entries == 197);
    require(g_table->GetMessageList().Count() == 15);
    if (!loaded) return 0;
    CV_AutoBlock first = saved(serializable);
    try {
        serializable->Load(FuzzInput(first.Data(), first.Size()).Get());
    } catch (long) {
        std::abort();  // what the table wrote, it must read
    }
    CV_AutoBlock second = saved(serializable);
    require(first.Size() == second.Size());
    for (CV_UInt32 i = 0; i < first.Size(); ++i) require(first.Data()[i] == second.Data()[i]);
    return 0;
}
