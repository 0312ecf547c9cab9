// Profiles: loading a 10,000-line INI file against inih (its C parser, with a handler that keeps
// every section, key and value, and its C++ INIReader, which keeps them in a map), and typed
// lookups against INIReader's. Every run records nanoseconds per line or per lookup; the table
// after the run gives ratios to inih for loading and to INIReader for lookups.
#include "peers.h"

#include "tarncore/profile.h"

#include <INIReader.h>
#include <benchmark/benchmark.h>
#include <ini.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSections = 100;
constexpr int kEntriesPerSection = 90;  // with a header, 5 comments and 4 blank lines: 100 lines
constexpr int kLines = kSections * 100;
constexpr int kLookups = 100000;

std::string sectionName(int s) { return "Section" + std::to_string(s); }
std::string keyName(int k) { return "key" + std::to_string(k); }

// A settings file of 10,000 lines: sections of integers, floats, words and paths, with comments
// and blank lines, some entries written without blanks around "=".
const std::string& iniFile()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarncore-bench-" + std::to_string(getpid()) + "-profile.ini";
        std::string text;
        int lines = 0;
        for (int s = 0; s < kSections; ++s) {
            text += "[" + sectionName(s) + "]\r\n";
            ++lines;
            for (int k = 0; k < kEntriesPerSection; ++k) {
                if (k % 18 == 0) {
                    text += "; comment " + std::to_string(k) + " of section " + std::to_string(s) + "\r\n";
                    ++lines;
                }
                if (k % 22 == 21) {
                    text += "\r\n";
                    ++lines;
                }
                std::string value;
                switch (k % 4) {
                case 0: value = std::to_string(s * 1000 + k); break;
                case 1: value = std::to_string(k) + ".250000"; break;
                case 2: value = k % 8 == 2 ? "true" : "false"; break;
                default: value = "C:\\Scenas\\Harbour " + std::to_string(k) + ".scena"; break;
                }
                text += keyName(k) + (k % 5 == 0 ? "=" : " = ") + value + "\r\n";
                ++lines;
            }
        }
        if (lines != kLines) std::abort();  // the workload is what its name says
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(iniFile().c_str()); });
        return p;
    }();
    return path;
}

template <class Body>
void timed(benchmark::State& state, const char* workload, const char* peer, double items, Body body)
{
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double perItem = total * 1e9 / items / static_cast<double>(state.iterations());
    state.counters["per second"] = 1e9 / perItem;
    bench::Record(workload, peer, perItem);
}

const char* const kLoad = "profile: load a 10,000-line INI file (per line)";
const char* const kLookup = "profile: 100,000 typed lookups (per lookup)";

void LoadTarnCore(benchmark::State& state)
{
    const std::string& path = iniFile();
    timed(state, kLoad, "tarncore", kLines, [&] {
        CV_Ptr<CVI_Profile> profile = CV_Create<CVI_Profile>(CV_CLSID_Profile);
        profile->SetPath(path.c_str(), false);
        benchmark::DoNotOptimize(profile.Get());
    });
}

struct Kept {
    std::string section, key, value;
};

int keep(void* user, const char* section, const char* key, const char* value)
{
    static_cast<std::vector<Kept>*>(user)->push_back({section, key, value});
    return 1;
}

void LoadInih(benchmark::State& state)
{
    const std::string& path = iniFile();
    timed(state, kLoad, "inih", kLines, [&] {
        std::vector<Kept> kept;
        if (ini_parse(path.c_str(), keep, &kept) != 0) std::abort();
        benchmark::DoNotOptimize(kept.data());
    });
}

void LoadINIReader(benchmark::State& state)
{
    const std::string& path = iniFile();
    timed(state, kLoad, "INIReader", kLines, [&] {
        INIReader reader(path);
        if (reader.ParseError() != 0) std::abort();
        benchmark::DoNotOptimize(&reader);
    });
}

// The keys looked up: integers spread over every section, the same order for both.
const std::vector<std::pair<std::string, std::string>>& lookups()
{
    static const std::vector<std::pair<std::string, std::string>> keys = [] {
        std::vector<std::pair<std::string, std::string>> list;
        for (int i = 0; i < 1000; ++i) list.push_back({sectionName(i * 37 % kSections), keyName(i * 13 % kEntriesPerSection / 4 * 4)});
        return list;
    }();
    return keys;
}

void LookupTarnCore(benchmark::State& state)
{
    CV_Ptr<CVI_Profile> profile = CV_Create<CVI_Profile>(CV_CLSID_Profile);
    profile->SetPath(iniFile().c_str(), false);
    const auto& keys = lookups();
    long sum = 0;
    timed(state, kLookup, "tarncore", kLookups, [&] {
        for (int i = 0; i < kLookups; ++i) {
            const auto& key = keys[static_cast<std::size_t>(i) % keys.size()];
            CV_Int32 value = 0;
            profile->GetInt(key.first.c_str(), key.second.c_str(), value, -1);
            sum += value;
        }
    });
    benchmark::DoNotOptimize(sum);
    if (sum < 0) state.SkipWithError("a key was missing");
}

void LookupINIReader(benchmark::State& state)
{
    INIReader reader(iniFile());
    const auto& keys = lookups();
    long sum = 0;
    timed(state, kLookup, "INIReader", kLookups, [&] {
        for (int i = 0; i < kLookups; ++i) {
            const auto& key = keys[static_cast<std::size_t>(i) % keys.size()];
            sum += reader.GetInteger(key.first, key.second, -1);
        }
    });
    benchmark::DoNotOptimize(sum);
    if (sum < 0) state.SkipWithError("a key was missing");
}

}  // namespace

BENCHMARK(LoadTarnCore)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadInih)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadINIReader)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupTarnCore)->Unit(benchmark::kMillisecond);
BENCHMARK(LookupINIReader)->Unit(benchmark::kMillisecond);
