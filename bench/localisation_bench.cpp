// The language table's Translate: lookups per second over its 197 English keys (every key once
// per round, from copies of the keys, so each lookup hashes and compares), against a
// std::unordered_map from string views to texts doing the same lookups. Neither allocates.
//
// The table reads InstallPath from the registry when it is made, so this file points the
// native registry store at a temporary folder before anything runs: the benchmarks never
// touch the machine's or the user's registry.
#include "peers.h"

#include "foundation/registry/reg_key.h"
#include "tarncore/localisation.h"

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

std::string g_registry;

const bool g_privateRegistry = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarncore-bench-registry-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    g_registry = pattern;
    setenv("TARNCORE_REGISTRY_DIR", g_registry.c_str(), 1);
    atexit([] {
        nftw(g_registry.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    });
    return true;
}();

struct Fixture {
    CV_Ptr<CVI_ILanguageTable> table;
    std::vector<std::u16string> keys;
};

const Fixture& fixture()
{
    static const Fixture made = [] {
        CV_RegKey key;
        key.Create(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Nimbelle", true);
        key.SetString("InstallPath", g_registry.c_str());
        Fixture f;
        f.table = CV_Create<CVI_ILanguageTable>(CV_CLSID_LanguageTable);
        f.table->SetLanguage("English");
        CV_WideString k, text;
        for (CV_UInt32 slot = f.table->NextEntry(CVI_ILanguageTable::kNoSlot, k, text); slot != CVI_ILanguageTable::kNoSlot;
             slot = f.table->NextEntry(slot, k, text))
            f.keys.emplace_back(k.Raw());
        return f;
    }();
    return made;
}

void TranslateTarnCore(benchmark::State& state)
{
    const Fixture& f = fixture();
    CVI_ILanguageTable* table = f.table.Get();
    for (auto _ : state)
        for (const std::u16string& key : f.keys) benchmark::DoNotOptimize(table->Translate(key.c_str()));
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations() * f.keys.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.keys.size()));
}
BENCHMARK(TranslateTarnCore)->Name("Translate197Keys/tarncore");

void TranslateUnorderedMap(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::unordered_map<std::u16string_view, const char16_t*> map;
    for (const std::u16string& key : f.keys) map.emplace(std::u16string_view(f.table->Translate(key.c_str())), f.table->Translate(key.c_str()));
    for (auto _ : state)
        for (const std::u16string& key : f.keys) {
            auto found = map.find(std::u16string_view(key.c_str()));  // from the text, as Translate gets it
            benchmark::DoNotOptimize(found == map.end() ? key.c_str() : found->second);
        }
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations() * f.keys.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.keys.size()));
}
BENCHMARK(TranslateUnorderedMap)->Name("Translate197Keys/std::unordered_map");

}  // namespace
