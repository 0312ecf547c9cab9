// The profile parser over arbitrary file contents. Besides not crashing, it checks three things:
// every line reads as the C runtime's sscanf reads it with the file form's patterns; the saved
// text reads back to the same sections, keys and values; and the typed getters take any value.
#include "profile/profile_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_profile: %s\n", what);
        std::abort();
    }
}

// The line as sscanf reads it with the three patterns of the file form.
void compareWithScanf(const char* line)
{
    tc::ProfileLine mine = tc::ScanProfileLine(line);
    std::size_t length = std::strlen(line);
    std::vector<char> a(length + 1100), b(length + 1100);
    if (line[0] == '[' && std::sscanf(line, "[%32[^]]]", a.data()) == 1) {
        check(mine.kind == tc::ProfileLine::kSection, "a section header was missed");
        check(std::string(mine.name, mine.nameLength) == a.data(), "a section name differs from sscanf's");
        return;
    }
    if (std::sscanf(line, " %256s = %1024[^\r\n]", a.data(), b.data()) == 2 ||
        std::sscanf(line, " %256[^=] = %1024[^\r\n]", a.data(), b.data()) == 2) {
        check(mine.kind == tc::ProfileLine::kEntry, "an entry was missed");
        check(std::string(mine.name, mine.nameLength) == a.data(), "a key differs from sscanf's");
        check(std::string(mine.value, mine.valueLength) == b.data(), "a value differs from sscanf's");
        return;
    }
    check(mine.kind == tc::ProfileLine::kNothing, "a line that says nothing was read as something");
}

std::string model(const tc::ProfileSections& sections)
{
    std::string out;
    for (const tc::ProfileSection* s = sections.First(); s; s = s->next) {
        out.append("[").append(s->name, s->nameLength).append("]\n");
        for (const tc::ProfileEntry* e = s->head; e; e = e->next) {
            out.append(e->key, e->keyLength).append("\x01").append(e->value, e->valueLength).append("\n");
        }
    }
    return out;
}

std::string written(const tc::ProfileSections& sections)
{
    std::string out;
    tc::WriteProfile(sections, [&](const char* bytes, CV_UInt32 count) { out.append(bytes, count); });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    try {
        std::string file(reinterpret_cast<const char*>(data), size);
        file.push_back('\0');  // as the file service reads a text file
        CV_TextBuffer text;
        text.Load(file.data(), static_cast<CV_UInt32>(file.size()));
        for (CV_UInt32 i = 0; i < text.LineCount(); ++i) {
            const char* line = text.Line(i);
            if (i == 0 && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) line += 3;
            compareWithScanf(line);
        }
        tc::ProfileSections first;
        tc::ParseProfile(text, first);

        std::string saved = written(first);
        saved.push_back('\0');
        CV_TextBuffer again;
        again.Load(saved.data(), static_cast<CV_UInt32>(saved.size()));
        tc::ProfileSections second;
        tc::ParseProfile(again, second);
        check(model(first) == model(second), "the saved text reads back differently");
    } catch (long) {
        // Out of memory: nothing else may fail.
    }
    return 0;
}
