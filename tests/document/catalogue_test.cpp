// The class catalogue: categories, the order of their entries, and listing only the classes
// that are available. The catalogue is process-wide and keeps everything, so every test uses
// categories of its own.
#include "support/test_support.h"
#include "tarncore/catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One listed entry, compared by name and class id so a whole listing can be checked with a single
// EXPECT_EQ.
struct Listed {
    std::u16string name;
    CV_ClassId id;
    bool operator==(const Listed& other) const { return name == other.name && id == other.id; }
};

// Copies a null-terminated catalogue name into a u16string one code unit at a time, so names
// compare as plain strings.
std::u16string Text(const CV_WChar* name)
{
    std::u16string text;
    for (; *name; ++name) text.push_back(static_cast<char16_t>(*name));
    return text;
}

// Lists a category into a fresh list and flattens it, checking the links on the way: each item's
// prev must be the item before it, and tail must be the last item, or null when nothing was
// listed.
std::vector<Listed> List(CV_UInt32 category)
{
    CV_CatalogueList list;
    CV_ListCatalogue(category, list);
    std::vector<Listed> out;
    const CV_CatalogueItem* previous = nullptr;
    for (const CV_CatalogueItem* item = list.head; item; previous = item, item = item->next) {
        EXPECT_EQ(item->prev, previous);
        out.push_back({Text(item->name), item->classId});
    }
    EXPECT_EQ(list.tail, previous);
    return out;
}

// Names kept for the life of the process, as a registering module's static strings are.
const CV_WChar* Keep(const std::u16string& text)
{
    // Heap-allocated so the strings stay valid even while static objects are destroyed at exit.
    static std::mutex* lock = new std::mutex();                            // never freed
    static std::deque<std::u16string>* kept = new std::deque<std::u16string>();  // elements never move
    // Serialises the pushes made by the threaded test's concurrent registrations.
    std::lock_guard<std::mutex> hold(*lock);
    kept->push_back(text);
    return reinterpret_cast<const CV_WChar*>(kept->back().c_str());
}

// Classes the library registers with mask 0: always available.
constexpr CV_ClassId kA = 0x10100, kB = 0x10201, kC = 0x10200, kD = 0x10300;

// One ordering scenario: entries registered in the given order into a fresh category, and the
// listing the catalogue should produce.
struct OrderCase {
    const char* title;
    std::vector<std::pair<std::u16string, CV_ClassId>> registered;  // in order of registration
    std::vector<Listed> listed;
};

class CatalogueOrder : public ::testing::TestWithParam<OrderCase> {};

// Each increment yields a category that no earlier test has touched.
std::atomic<CV_UInt32> g_nextCategory{0x5A000000};

TEST_P(CatalogueOrder, ListsEntriesSortedWithTheFirstOfEachNameKept)
{
    const CV_UInt32 category = g_nextCategory++;
    // Registration follows the case's order, and the expected listing shows that this order is not
    // kept.
    for (const auto& entry : GetParam().registered) CV_RegisterCatalogueEntry(category, Keep(entry.first), entry.second);
    EXPECT_EQ(List(category), GetParam().listed);
}

// Each case is named by its title. CaseIgnored puts alpha before Beta; FirstWins keeps only the
// first of three names that are equal when case is ignored; PrefixFirst puts the empty name first,
// then shorter prefixes before longer names; FoldedBeforeUnderscore and OnlyLatinCapitalsFold show
// that only A to Z fold to lower case, so Zed follows a while _x precedes it, '[' precedes z, and
// the accented letters stay unfolded, Ä before ä, both after z.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueOrder,
    ::testing::Values(
        OrderCase{"CaseIgnored", {{u"Beta", kA}, {u"alpha", kB}, {u"Gamma", kC}}, {{u"alpha", kB}, {u"Beta", kA}, {u"Gamma", kC}}},
        OrderCase{"FirstWins", {{u"Plasma", kA}, {u"PLASMA", kB}, {u"plasma", kC}}, {{u"Plasma", kA}}},
        OrderCase{"SameIdTwoNames", {{u"b", kA}, {u"a", kA}}, {{u"a", kA}, {u"b", kA}}},
        OrderCase{"PrefixFirst", {{u"Fire", kA}, {u"Fi", kB}, {u"Fireworks", kC}, {u"", kD}},
                  {{u"", kD}, {u"Fi", kB}, {u"Fire", kA}, {u"Fireworks", kC}}},
        OrderCase{"FoldedBeforeUnderscore", {{u"_x", kA}, {u"Zed", kB}, {u"a", kC}}, {{u"_x", kA}, {u"a", kC}, {u"Zed", kB}}},
        OrderCase{"OnlyLatinCapitalsFold", {{u"\u00E4", kA}, {u"\u00C4", kB}, {u"[", kC}, {u"z", kD}},
                  {{u"[", kC}, {u"z", kD}, {u"\u00C4", kB}, {u"\u00E4", kA}}},
        OrderCase{"ReverseOrder", {{u"d", kD}, {u"c", kC}, {u"b", kB}, {u"a", kA}}, {{u"a", kA}, {u"b", kB}, {u"c", kC}, {u"d", kD}}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.title); });

// Listing appends to whatever the list already holds rather than replacing it.
TEST(Catalogue, UnknownCategoryLeavesTheListUnchanged)
{
    const CV_UInt32 category = g_nextCategory++;
    CV_RegisterCatalogueEntry(category, Keep(u"one"), kA);
    CV_CatalogueList list;
    CV_ListCatalogue(category, list);
    CV_CatalogueItem* head = list.head;
    // A category with no entries adds nothing and leaves head and tail as they were.
    CV_ListCatalogue(g_nextCategory++, list);  // never registered
    EXPECT_EQ(list.head, head);
    EXPECT_EQ(list.tail, head);
    // Listing the real category again adds its one entry after the first, so the two copies are
    // linked head to tail.
    CV_ListCatalogue(category, list);  // appends at the tail
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.tail->prev, head);
}

// Names that look alike in different categories do not collide: stars stays in the second category
// even though Stars was registered first in the other.
TEST(Catalogue, CategoriesAreIndependent)
{
    const CV_UInt32 first = g_nextCategory++, second = g_nextCategory++;
    CV_RegisterCatalogueEntry(first, Keep(u"Stars"), kA);
    CV_RegisterCatalogueEntry(second, Keep(u"stars"), kB);
    CV_RegisterCatalogueEntry(first, Keep(u"Clouds"), kC);
    EXPECT_EQ(List(first), (std::vector<Listed>{{u"Clouds", kC}, {u"Stars", kA}}));
    EXPECT_EQ(List(second), (std::vector<Listed>{{u"stars", kB}}));
}

// A class whose availability depends on a feature bit; the next test registers it.
class MaskedWidget final : public CV_Object {};
CV_Factory<MaskedWidget> g_widgets;

TEST(Catalogue, ListsOnlyEnabledClassesAndStopsAtAnUnknownOne)
{
    constexpr CV_ClassId masked = 0x7C0D1, unknown = 0x7C0D2;
    constexpr CV_UInt32 bit = 0x20000000;
    // Registered with a feature bit, so its entries are listed only while that bit is enabled.
    CV_RegisterClass(&g_widgets, masked, bit);
    const CV_UInt32 category = g_nextCategory++;
    CV_RegisterCatalogueEntry(category, Keep(u"b masked"), masked);
    CV_RegisterCatalogueEntry(category, Keep(u"a open"), kA);
    CV_RegisterCatalogueEntry(category, Keep(u"c open"), kB);
    EXPECT_EQ(List(category), (std::vector<Listed>{{u"a open", kA}, {u"c open", kB}}));
    // The listings before and after these calls show that the first argument clears bits and the
    // second sets them. Here the bit is enabled, and the masked entry appears in its sorted place.
    CV_SetFeatureMask(0, bit);
    EXPECT_EQ(List(category), (std::vector<Listed>{{u"a open", kA}, {u"b masked", masked}, {u"c open", kB}}));
    CV_SetFeatureMask(bit, 0);
    // With the bit disabled again, the masked entry drops out and two entries remain.
    EXPECT_EQ(List(category).size(), 2u);

    // bb unknown sorts after b masked and before c open. Listing now adds a open, skips b masked
    // because its bit is off, and fails on bb unknown because that class id was never registered,
    // so c open is never reached.
    CV_RegisterCatalogueEntry(category, Keep(u"bb unknown"), unknown);
    CV_CatalogueList list;
    EXPECT_EQ(tctest::ErrorOf([&] { CV_ListCatalogue(category, list); }), CV_E_CLASS_NOT_REGISTERED);
    ASSERT_EQ(list.Count(), 1u);  // what came before the unknown class stays listed
    EXPECT_EQ(list.head->classId, kA);
}

TEST(Catalogue, NullNameIsRefused)
{
    // A null name is refused with CV_E_POINTER.
    EXPECT_EQ(tctest::ErrorOf([] { CV_RegisterCatalogueEntry(1, nullptr, 0x10100); }), CV_E_POINTER);
}

// A factory that registers catalogue entries while the registry holds its lock: listing on
// another thread must not hold the catalogue's lock while it asks the registry.
class AnnouncingWidget final : public CV_Object {};
// The category the announcing factory registers into; the threaded test sets it before any object
// is created.
std::atomic<CV_UInt32> g_announceCategory{0};
// Counts creations; each of the first 64 registers one name.
std::atomic<int> g_announced{0};
struct AnnouncingFactory final : CV_ClassFactory {
    CV_Object* Create() override
    {
        // Pointers to the kept names, one slot per creation, up to 64.
        static const CV_WChar* names[64];
        int n = g_announced++;
        if (n < 64) {
            // The units digit comes first, then the tens: creation 23 registers announced 32. Each
            // n below 64 gives a distinct pair of digits, so each creation adds a new entry.
            names[n] = Keep(u"announced " + std::u16string(1, static_cast<char16_t>(u'0' + n % 10)) +
                            std::u16string(1, static_cast<char16_t>(u'0' + n / 10)));
            // Uses the same id value as the always-available kA, so the entry passes the listing's
            // availability check.
            CV_RegisterCatalogueEntry(g_announceCategory, names[n], 0x10100);
        }
        CV_Object* object = new AnnouncingWidget();
        // This is the reference returned to the caller; the threaded test releases it right after
        // CV_CreateObject.
        object->AddRef();
        return object;
    }
} g_announcing;

TEST(CatalogueThreads, RegistrationAndListingOnManyThreads)
{
    const CV_UInt32 category = g_nextCategory++;
    g_announceCategory = g_nextCategory++;
    constexpr CV_ClassId announcing = 0x7C0D3;
    // Mask 0 keeps the announcing class always available.
    CV_RegisterClass(&g_announcing, announcing, 0);
    constexpr int kThreads = 8, kNames = 40;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                // Every thread registers every name: the catalogue ends with each once.
                int k = (i * 7 + t) % kNames;
                std::u16string name = u"name ";
                name.push_back(static_cast<char16_t>(u'0' + k / 10));
                name.push_back(static_cast<char16_t>(u'0' + k % 10));
                CV_RegisterCatalogueEntry(category, Keep(name), kA);
                // Lists after every registration while other threads are still registering.
                std::vector<Listed> listed = List(category);
                for (std::size_t k = 1; k < listed.size(); ++k)
                    if (!(listed[k - 1].name < listed[k].name)) failed = true;
                // Threads 0, 2, 4 and 6 each create 8 announcing objects, 32 creations in all,
                // fewer than the 64 names Create keeps.
                if (t % 2 == 0 && i < 8) CV_CreateObject(announcing)->Release();
                // Lists the announcing category while other threads may be registering into it
                // from inside Create.
                List(g_announceCategory);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(failed);
    // Eight threads registered each of the 40 names, yet each name is listed once.
    EXPECT_EQ(List(category).size(), static_cast<std::size_t>(kNames));
    // One entry per creation, capped at the 64 that Create registers at most.
    EXPECT_EQ(List(g_announceCategory).size(), static_cast<std::size_t>(g_announced.load() < 64 ? g_announced.load() : 64));
}

}  // namespace
