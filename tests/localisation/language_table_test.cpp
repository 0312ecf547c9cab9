// The language table (class 0x10509): the English texts and messages, the slot hash and its
// distribution, packs written and read in their byte layout (golden files in data/), language
// names kept inside the Languages folder, damaged packs, InstallPath from the machine hive, and
// the shared instance. The same tests run on both targets.
#include "platform/win32.h"  // first: on Windows it renames GetMessage in what follows

#include "foundation/registry/reg_key.h"
#include "support/streams.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "tarncore/container.h"
#include "tarncore/file.h"
#include "tarncore/localisation.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tctest::Bytes;
using tctest::ErrorOf;

namespace {

using WText = std::basic_string<CV_WChar>;

// Passed to NextEntry to start a walk, and returned by it once no slot follows.
constexpr CV_UInt32 kNoSlot = CVI_ILanguageTable::kNoSlot;
// Registry path, under the machine hive, of the key whose InstallPath value the table reads.
constexpr const char* kProductKey = "Software\\Corvane\\Nimbelle";

// One expected message: its id and its English text. The ids skip 13 to 15, so a message is found
// by id, not by position.
struct ExpectedMessage {
    CV_UInt32 id;
    const CV_WChar* text;
};

// The English texts and messages as the host expects them, in their order.
const ExpectedMessage kExpectedMessages[] = {
    {0, CV_W("Display problem")},
    {1, CV_W("Your graphics card has Full Scene AntiAliasing enabled. To run Nimbelle on this system this feature must be disabled.\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to reconfigure your system now?\r\n")},
    {2, CV_W("Your 3D accelerator card is a 3DFX Voodoo Banshee/Voodoo3 and your display resolution is not set to 16bpp.\r\n")
        CV_W("\r\n")
        CV_W("This card will only support 3D acceleration in 16bpp mode.  To run Nimbelle on this system your display needs to be reconfigured.\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to reconfigure your display now?\r\n")},
    {3, CV_W("Your graphics card does not have very much memory on board.  To run Nimbelle on this system your display needs to be reconfigured.\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to reconfigure your display now?\r\n")},
    {4, CV_W("This graphics card will only support 3D acceleration in 16bpp or 32bpp modes. To run Nimbelle on this system your display needs to be reconfigured.\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to reconfigure your display now?\r\n")},
    {5, CV_W("Fatal Error")},
    {6, CV_W("Your system is not capable.")},
    {7, CV_W("Failed to initialise 3d hardware.")},
    {8, CV_W("DirectX crashed when it was initialised - please try a reboot and start again.")},
    {9, CV_W("Failed to link to shell - This is normally an install problem.")},
    {10, CV_W("Failed to load Skin.")},
    {11, CV_W("Failed to start timer.")},
    {12, CV_W("This system cannot run Nimbelle.")},
    {16, CV_W("Your screen resolution is greater than 1280 by 1024 pixels. Nimbelle will perform significantly better on this graphics card in 16bpp mode\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to reconfigure your display now?\r\n")},
    {17, CV_W("This program has requested 3D resources.\r\n")
        CV_W("\r\n")
        CV_W("Would you like Nimbelle to automatically disable when the program runs?\r\n")},
};

// The English keys in the order the table inserts them. Within a hash chain this order decides
// which key gets the home slot and which go to overflow slots.
const CV_WChar* const kExpectedTexts[] = {
    CV_W("Enabled"),
    CV_W("Auto Start with Windows"),
    CV_W("Transparency"),
    CV_W("Transparent Tools"),
    CV_W("Transparent Web Pages"),
    CV_W("Nice to Other Applications"),
    CV_W("SysTray mode"),
    CV_W("Fullscreen"),
    CV_W("Edit Scena"),
    CV_W("Unload"),
    CV_W("Close"),
    CV_W("Back"),
    CV_W("More..."),
    CV_W("Small Images"),
    CV_W("New"),
    CV_W("Rename"),
    CV_W("Publish"),
    CV_W("Delete"),
    CV_W("Edit"),
    CV_W("Settings..."),
    CV_W("Browse"),
    CV_W("Scena"),
    CV_W("Background"),
    CV_W("Dizzy"),
    CV_W("Lighting"),
    CV_W("Lens Flare"),
    CV_W("Liquid"),
    CV_W("Tilt"),
    CV_W("Viscosity"),
    CV_W("Drop Frequency"),
    CV_W("Ambient"),
    CV_W("Cone"),
    CV_W("Highlight"),
    CV_W("Shininess"),
    CV_W("Move with mouse"),
    CV_W("X"),
    CV_W("Y"),
    CV_W("Particles"),
    CV_W("Speed"),
    CV_W("Random"),
    CV_W("Quantity"),
    CV_W("Size"),
    CV_W("Fall"),
    CV_W("Direction"),
    CV_W("Math"),
    CV_W("Grouping"),
    CV_W("Tweak"),
    CV_W("Statue"),
    CV_W("Sky"),
    CV_W("Floor"),
    CV_W("Shadow"),
    CV_W("Reflection"),
    CV_W("Amount"),
    CV_W("Models"),
    CV_W("..."),
    CV_W("Tunnel"),
    CV_W("Bendiness"),
    CV_W("Twist"),
    CV_W("Wallpaper"),
    CV_W("Surface"),
    CV_W("Cascade"),
    CV_W("Size/Rotation"),
    CV_W("Agitation"),
    CV_W("Spread"),
    CV_W("Shift"),
    CV_W("Tiles"),
    CV_W("Rotation"),
    CV_W("Flip / Flip"),
    CV_W("Movement"),
    CV_W("Fixed"),
    CV_W("Position"),
    CV_W("Toggle"),
    CV_W("WinAmp Output"),
    CV_W("Sensitivity"),
    CV_W("Wrap"),
    CV_W("Gradient"),
    CV_W("Colourful"),
    CV_W("Paint"),
    CV_W("Picture"),
    CV_W("Colour"),
    CV_W("Impulse"),
    CV_W("List"),
    CV_W("Palette"),
    CV_W("Tint"),
    CV_W("Reverse"),
    CV_W("Low"),
    CV_W("High"),
    CV_W("Blend"),
    CV_W("Preview"),
    CV_W("Scope"),
    CV_W("Fade"),
    CV_W("Draw"),
    CV_W("Colours"),
    CV_W("Hi-Quality"),
    CV_W("Draw Colour"),
    CV_W("Music link opacity"),
    CV_W("Distortion"),
    CV_W("Bulge"),
    CV_W("Scribble"),
    CV_W("Points"),
    CV_W("Dots"),
    CV_W("ShapeStream"),
    CV_W("Spiro"),
    CV_W("Inner Radius"),
    CV_W("Outer Radius"),
    CV_W("Loops"),
    CV_W("Automatic"),
    CV_W("Burst"),
    CV_W("GlassBlocks"),
    CV_W("RotoZoom"),
    CV_W("Swirl"),
    CV_W("Transform"),
    CV_W("Shape"),
    CV_W("Filled"),
    CV_W("Ripples"),
    CV_W("Strength"),
    CV_W("Petals"),
    CV_W("Blocks"),
    CV_W("Zooming In"),
    CV_W("Clockwise"),
    CV_W("Swirls"),
    CV_W("X Strength"),
    CV_W("Y Strength"),
    CV_W("Dwell"),
    CV_W("Line"),
    CV_W("Circle"),
    CV_W("Scale"),
    CV_W("Radius"),
    CV_W("Threshold"),
    CV_W("Offset"),
    CV_W("SlideShow"),
    CV_W("Video"),
    CV_W("Mute"),
    CV_W("Playlist"),
    CV_W("Name"),
    CV_W("Move"),
    CV_W("Video Capture"),
    CV_W("WebCam"),
    CV_W("URL"),
    CV_W("Refresh"),
    CV_W("Build"),
    CV_W("Window Tint"),
    CV_W("Active"),
    CV_W("Inactive"),
    CV_W("Custom Colours"),
    CV_W("Window Texture"),
    CV_W("Contrast"),
    CV_W("Mouse Effect"),
    CV_W("<none>"),
    CV_W("Beads"),
    CV_W("Gravity"),
    CV_W("Elasticity"),
    CV_W("Damping"),
    CV_W("Spacing"),
    CV_W("Light"),
    CV_W("Opacity"),
    CV_W("Sparkles"),
    CV_W("Particle Image"),
    CV_W("Rate"),
    CV_W("Life"),
    CV_W("Fullscreen Effect"),
    CV_W("Slide"),
    CV_W("Wave"),
    CV_W("Wobbliness"),
    CV_W("Up"),
    CV_W("Wipe"),
    CV_W("Blinds"),
    CV_W("Slats"),
    CV_W("Curtains"),
    CV_W("Zipper"),
    CV_W("Desktop Icons"),
    CV_W("Show Icons"),
    CV_W("Show Text"),
    CV_W("Colour Animation"),
    CV_W("This Scena has changed;"),
    CV_W("Overwrite the existing file."),
    CV_W("Save this Scena as a new file."),
    CV_W("Discard the changes to this file."),
    CV_W("Save"),
    CV_W("Save Copy"),
    CV_W("Discard"),
    CV_W("Cannot run this Scena on this system"),
    CV_W("Nimbelle is not currently running"),
    CV_W("Language"),
    CV_W("Use personal settings for;"),
    CV_W("System..."),
    CV_W("Interface"),
    CV_W("Mask colour"),
    CV_W("Reset 3D hardware"),
    CV_W("Slow down for mouse drags"),
    CV_W("Disable colour cursors"),
    CV_W("Tint region windows"),
    CV_W("White"),
    CV_W("Aqua"),
    CV_W("Magenta"),
    CV_W("Yellow"),
    CV_W("RovirEriv Output"),
};

constexpr std::size_t kTextCount = sizeof kExpectedTexts / sizeof kExpectedTexts[0];
constexpr std::size_t kMessageCount = sizeof kExpectedMessages / sizeof kExpectedMessages[0];

// Turns a null text into an empty string, so the tests can compare a blockless CV_WideString with
// "".
WText W(const CV_WChar* text) { return text ? WText(text) : WText(); }
WText W(const CV_WideString& text) { return W(text.Raw()); }

// For failure messages: ASCII as it is, anything else as '?'.
std::string Narrow(const WText& text)
{
    std::string out;
    // Each unit below 0x80 is kept and any other becomes '?', so the message stays readable ASCII.
    for (CV_WChar c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Pack bytes put together by hand, independently of the library's writers.
class PackBytes {
public:
    // Each value is written least significant byte first, building the little-endian layout the
    // packs use.
    PackBytes& U8(unsigned value)
    {
        m_bytes.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    PackBytes& U16(unsigned value) { return U8(value & 0xFF).U8(value >> 8 & 0xFF); }
    PackBytes& U32(CV_UInt32 value) { return U16(value & 0xFFFF).U16(value >> 16); }
    // The stored form of a wide text: DE F1, units with terminator (0 for ""), 1F ED, units.
    PackBytes& Wide(const WText& text)
    {
        // An empty text stores a count of 0 and no units, not even a terminator: 8 bytes, DE F1 00
        // 00 00 00 1F ED. "Zu" instead stores a count of 3 and then 5A 00 75 00 00 00, 14 bytes in
        // all.
        if (text.empty()) return U16(0xF1DE).U32(0).U16(0xED1F);
        U16(0xF1DE).U32(static_cast<CV_UInt32>(text.size() + 1)).U16(0xED1F);
        for (CV_WChar c : text) U16(c);
        return U16(0);
    }
    // An entry is its key followed by its text, each in the wide form above.
    PackBytes& Entry(const WText& key, const WText& text) { return Wide(key).Wide(text); }
    // A message is its 32-bit id followed by its text.
    PackBytes& Message(CV_UInt32 id, const WText& text) { return U32(id).Wide(text); }
    const Bytes& Get() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// Reads a pack's bytes, independently of the library's readers.
struct ParsedPack {
    // Layout read by Parse: one flag byte, a 32-bit entry count and that many key and text pairs,
    // then a 32-bit message count and that many id and text pairs.
    unsigned flag = 0;
    std::vector<std::pair<WText, WText>> entries;
    std::vector<std::pair<CV_UInt32, WText>> messages;
};

ParsedPack Parse(const Bytes& bytes)
{
    std::size_t at = 0;
    // Any read past the end throws "short", so a truncated pack cannot yield a partial parse.
    auto u8 = [&] { return at < bytes.size() ? bytes[at++] : throw std::runtime_error("short"); };
    // The low byte is read into its own variable first because the order in which the two operands
    // of | are evaluated is unspecified; this fixes which byte comes first.
    auto u16 = [&] { unsigned lo = u8(); return lo | unsigned(u8()) << 8; };
    auto u32 = [&] { CV_UInt32 lo = u16(); return lo | CV_UInt32(u16()) << 16; };
    auto wide = [&] {
        if (u16() != 0xF1DE) throw std::runtime_error("head");
        CV_UInt32 n = u32();
        if (u16() != 0xED1F) throw std::runtime_error("tail");
        WText text;
        for (CV_UInt32 i = 0; i < n; ++i) text += static_cast<CV_WChar>(u16());
        // A non-zero count must end in a terminator unit, which is then dropped; a count of 0
        // stands for "" on its own.
        if (n && text.back() != 0) throw std::runtime_error("unterminated");
        if (n) text.pop_back();
        return text;
    };
    ParsedPack pack;
    pack.flag = u8();
    for (CV_UInt32 n = u32(); n; --n) {
        WText key = wide();
        pack.entries.emplace_back(key, wide());
    }
    for (CV_UInt32 m = u32(); m; --m) {
        CV_UInt32 id = u32();
        pack.messages.emplace_back(id, wide());
    }
    // Bytes left after the messages count as an error, so a golden file cannot carry anything past
    // its last message.
    if (at != bytes.size()) throw std::runtime_error("trailing bytes");
    return pack;
}

Bytes FileBytes(const std::string& path) { return tctest::ToBytes(tctest::ReadFile(path)); }

// The machine hive's product key, where the table finds InstallPath.
void SetInstallPath(const std::string& path)
{
    // Writes the string value into kProductKey under HKEY_LOCAL_MACHINE, where the table looks for
    // InstallPath.
    CV_RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, kProductKey, true);
    key.SetString("InstallPath", path.c_str());
}

void SetInstallPathValue(DWORD type, const void* data, DWORD size)
{
    CV_RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, kProductKey, true);
    // Writes a raw value of any type and size, for the cases a string write cannot make: an
    // expandable string, a number, an empty or overlong value.
    ASSERT_EQ(RegSetValueExA(key.Handle(), "InstallPath", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void RemoveInstallPath()
{
    CV_RegKey key;
    key.Create(HKEY_LOCAL_MACHINE, kProductKey, true);
    // The result is ignored, so removing a value that is already gone is harmless.
    RegDeleteValueA(key.Handle(), "InstallPath");
}

CV_Ptr<CVI_ILanguageTable> CreateTable() { return CV_Create<CVI_ILanguageTable>(CV_CLSID_LanguageTable); }

// Every file and folder below `root`, as relative paths.
std::set<std::string> Listing(const fs::path& root)
{
    std::set<std::string> names;
    // generic_string writes forward slashes, so the listings compare the same on either target.
    for (const auto& entry : fs::recursive_directory_iterator(root)) names.insert(fs::relative(entry.path(), root).generic_string());
    return names;
}

class LanguageTable : public tctest::HeapChecked {
protected:
    // InstallPath must be in place before the table is created, because creation reads it and
    // fails without it.
    void SetUp() override
    {
        SetInstallPath(m_install.Path().string());
        tctest::HeapChecked::SetUp();
        m_table = CreateTable();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the table reference goes first, then the base fixture tears down,
        // and InstallPath is removed last.
        m_table.Reset();
        tctest::HeapChecked::TearDown();
        RemoveInstallPath();
    }

    fs::path Languages() const { return m_install.Path() / "Languages"; }
    std::string PackPath(const std::string& name) const { return (Languages() / (name + ".LangPack")).string(); }
    void PutPack(const std::string& name, const Bytes& bytes) const
    {
        // Writes the pack bytes unchanged, bypassing the table, into Languages under the pack file
        // name.
        m_install.Write("Languages/" + name + ".LangPack", std::string(bytes.begin(), bytes.end()));
    }
    // The table's pack as written by Save to memory.
    Bytes Saved() const
    {
        // Save through the serialisable interface into a recording sink gives the same bytes a
        // pack file would hold; the golden comparisons rely on this.
        CV_Ptr<tctest::RecordingSink> sink = tctest::Make<tctest::RecordingSink>();
        CV_Query<CVI_Serializable>(m_table.Get())->Save(sink.Get());
        return sink->bytes;
    }
    // Loads `bytes` from a memory stream, or with `piece`, through a read buffer over a source
    // that hands out at most `piece` bytes per read.
    void LoadBytes(const Bytes& bytes, CV_UInt32 piece = 0) const
    {
        // Splitting the source into pieces makes the buffered reader assemble each value across
        // several reads, down to one byte at a time.
        CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
        if (piece) {
            CV_Ptr<CVI_IFilter> buffer = CV_Create<CVI_IFilter>(CV_CLSID_BufferedIStream);
            buffer->Attach(tctest::Make<tctest::PieceSource>(bytes, piece).Get());
            in = CV_QueryRequired<CVI_IStream>(buffer.Get());
        }
        CV_Query<CVI_Serializable>(m_table.Get())->Load(in.Get());
    }
    // Every key and text, walking the table in slot order.
    std::vector<std::pair<WText, WText>> Walk() const
    {
        // NextEntry fills key and text for each slot it returns, starting from kNoSlot, until it
        // returns kNoSlot again.
        std::vector<std::pair<WText, WText>> all;
        CV_WideString key, text;
        for (CV_UInt32 slot = m_table->NextEntry(kNoSlot, key, text); slot != kNoSlot; slot = m_table->NextEntry(slot, key, text))
            all.emplace_back(W(key), W(text));
        return all;
    }
    std::map<WText, CV_UInt32> SlotsByKey() const
    {
        std::map<WText, CV_UInt32> slots;
        CV_WideString key, text;
        for (CV_UInt32 slot = m_table->NextEntry(kNoSlot, key, text); slot != kNoSlot; slot = m_table->NextEntry(slot, key, text))
            slots[W(key)] = slot;
        return slots;
    }
    // True when the table holds exactly the English texts and messages, with the translations
    // and message texts of `changed` in their place.
    void ExpectEnglishExcept(const std::map<WText, WText>& texts, const std::map<CV_UInt32, WText>& messages = {}) const
    {
        // The walk must show all 197 keys, each once. Every key is then checked twice, through the
        // walk and through Translate, because the two reach the texts by different paths.
        auto all = Walk();
        ASSERT_EQ(all.size(), kTextCount);
        std::map<WText, WText> found(all.begin(), all.end());
        ASSERT_EQ(found.size(), kTextCount) << "a key is held twice";
        for (const CV_WChar* key : kExpectedTexts) {
            auto t = texts.find(key);
            WText expected = t == texts.end() ? WText(key) : t->second;
            EXPECT_EQ(found[key], expected) << Narrow(key);
            EXPECT_EQ(W(m_table->Translate(key)), expected) << Narrow(key);
        }
        // Messages must come in the order of kExpectedMessages. Each keeps its English defaultText
        // while currentText carries any change.
        CV_LanguageMessageList& list = m_table->GetMessageList();
        ASSERT_EQ(list.Count(), kMessageCount);
        for (CV_UInt32 i = 0; i < kMessageCount; ++i) {
            EXPECT_EQ(list[i].id, kExpectedMessages[i].id);
            EXPECT_EQ(W(list[i].defaultText), W(kExpectedMessages[i].text));
            auto m = messages.find(kExpectedMessages[i].id);
            WText expected = m == messages.end() ? WText(kExpectedMessages[i].text) : m->second;
            EXPECT_EQ(W(list[i].currentText), expected) << "message " << list[i].id;
        }
    }

    tctest::TempFolder m_install;
    CV_Ptr<CVI_ILanguageTable> m_table;
};

// --- The class and its shared instance ---------------------------------------------------------

TEST_F(LanguageTable, IsRegisteredWithItsInterfacesInOrder)
{
    // The class id and the chain of interface nodes are compared as raw numbers, in the order the
    // object lists them.
    CV_Object* object = m_table.Get();
    EXPECT_EQ(object->ClassId(), CV_CLSID_LanguageTable);
    std::vector<CV_InterfaceId> ids;
    for (const CV_InterfaceNode* node = object->Interfaces(); node; node = node->next) ids.push_back(node->id);
    EXPECT_EQ(ids, (std::vector<CV_InterfaceId>{0, 0x10040, 0x10008, 0x10015}));
    EXPECT_NE(object->QueryInterface(CVI_Serializable::kInterfaceId), nullptr);
}

TEST_F(LanguageTable, EveryCreationSharesTheOneInstanceWhileItLives)
{
    // While a reference is held, every creation returns the same object with its state, so the
    // second pointer sees it loaded.
    m_table->SetLanguage("English");
    {
        CV_Ptr<CVI_ILanguageTable> second = CreateTable();
        EXPECT_EQ(second.Get(), m_table.Get());
        EXPECT_TRUE(second->IsLoaded());
    }
    m_table.Reset();
    // Once the last reference goes, creating again gives a fresh instance with no language and
    // nothing loaded.
    m_table = CreateTable();  // a new instance: nothing of the old one's state
    EXPECT_FALSE(m_table->IsLoaded());
    EXPECT_STREQ(m_table->GetLanguage(), "");
}

TEST_F(LanguageTable, StartsEmpty)
{
    // NextEntry on an empty table must return kNoSlot without writing either output.
    CV_WideString key(CV_W("unchanged")), text(CV_W("unchanged"));
    EXPECT_EQ(m_table->NextEntry(kNoSlot, key, text), kNoSlot);
    EXPECT_EQ(W(key), W(CV_W("unchanged")));  // nothing copied
    EXPECT_EQ(W(text), W(CV_W("unchanged")));
    EXPECT_FALSE(m_table->IsLoaded());
    EXPECT_FALSE(m_table->GetPackFlag());
    EXPECT_STREQ(m_table->GetLanguage(), "");
    // An empty table has no messages, so GetMessage gives a string with no block.
    EXPECT_EQ(m_table->GetMessageList().Count(), 0u);
    EXPECT_EQ(m_table->GetMessage(0).Raw(), nullptr);
    const CV_WChar* close = CV_W("Close");
    EXPECT_EQ(m_table->Translate(close), close);  // the same pointer
    // An empty table saves as 9 bytes: the flag 0 and two zero counts.
    EXPECT_EQ(Saved(), PackBytes().U8(0).U32(0).U32(0).Get());
}

// --- The English table -------------------------------------------------------------------------

TEST_F(LanguageTable, EnglishInAnyCaseBuildsTheEnglishTexts)
{
    // The name English is matched without regard to case, yet GetLanguage keeps the spelling that
    // was passed.
    for (const char* name : {"English", "english", "ENGLISH", "eNgLiSh"}) {
        SCOPED_TRACE(name);
        m_table->SetLanguage(name);
        EXPECT_TRUE(m_table->IsLoaded());
        EXPECT_FALSE(m_table->GetPackFlag());
        EXPECT_STREQ(m_table->GetLanguage(), name);
        ExpectEnglishExcept({});
    }
}

TEST_F(LanguageTable, EnglishNeedsNoFileAndNoFurtherRegistryRead)
{
    // InstallPath was read when the table was made, so removing it and the Languages folder now
    // does not stop English from building.
    fs::remove_all(Languages());
    RemoveInstallPath();  // read once, when the table was made
    m_table->SetLanguage("English");
    EXPECT_TRUE(m_table->IsLoaded());
    ExpectEnglishExcept({});
    // The install folder must still be empty: English writes no file.
    EXPECT_TRUE(fs::is_empty(m_install.Path()));
    // Names that only look like English are packs, and need InstallPath.
    for (const char* name : {"Englis", "Englishh", "English ", "Englisch"}) {
        // A near miss on the name is treated as a pack name. With InstallPath gone, that path
        // fails with CV_E_FAIL and the table is left unloaded.
        EXPECT_EQ(ErrorOf([&] { m_table->SetLanguage(name); }), CV_E_FAIL) << name;
        EXPECT_FALSE(m_table->IsLoaded());
    }
}

TEST_F(LanguageTable, TheEnglishTextsAreExactlyTheListedOnes)
{
    // Guards the expected tables themselves: 197 texts and 15 messages.
    ASSERT_EQ(kTextCount, 197u);
    ASSERT_EQ(kMessageCount, 15u);
    std::set<WText> distinct(std::begin(kExpectedTexts), std::end(kExpectedTexts));
    EXPECT_EQ(distinct.size(), kTextCount);
    m_table->SetLanguage("English");
    auto all = Walk();
    ASSERT_EQ(all.size(), kTextCount);
    std::set<WText> walked;
    for (const auto& [key, text] : all) {
        // In the English table every text is the same as its key.
        EXPECT_EQ(key, text);
        EXPECT_TRUE(walked.insert(key).second) << "visited twice: " << Narrow(key);
    }
    EXPECT_EQ(walked, distinct);
    // Ids missing from the list, including the gap at 13 to 15, give a string with no block.
    for (CV_UInt32 id : {13u, 14u, 15u, 18u, 99u}) EXPECT_EQ(m_table->GetMessage(id).Raw(), nullptr) << id;
    for (const ExpectedMessage& message : kExpectedMessages) EXPECT_EQ(W(m_table->GetMessage(message.id)), W(message.text));
}

// --- The slot hash -----------------------------------------------------------------------------

TEST(LanguageKeyHash, SumsTheFirstTenUnitsAndFoldsTheSumToOneByte)
{
    // Trace of the fold: 10 × 0xFFFF = 0x9FFF6. Its bytes F6, FF and 09 are XORed to one byte,
    // giving 0x00.
    const WText tenOfFFFF(10, static_cast<CV_WChar>(0xFFFF));  // sum 0x9FFF6: F6 ^ FF ^ 09 = 0x00
    const struct {
        const CV_WChar* key;
        CV_UInt32 bucket;
    } cases[] = {
        {CV_W("abc"), 39},                 // 294 = 0x126: 0x26 ^ 0x01
        {CV_W(""), 0},
        {nullptr, 0},
        {CV_W("a"), 97},
        {CV_W("abcdefghij"), 0xF4},        // 1015 = 0x3F7: 0xF7 ^ 0x03
        {CV_W("\u4E2D"), 0x2D ^ 0x4E},
        {tenOfFFFF.c_str(), 0xF6 ^ 0xFF ^ 0x09},
    };
    // Further traces: "a" is 97, whose higher bytes are zero, so it stays 97. U+4E2D folds 0x2D
    // with 0x4E to 0x63. Null and "" both give 0.
    for (const auto& c : cases) EXPECT_EQ(CV_HashWide(c.key), c.bucket) << (c.key ? Narrow(c.key) : "null");
    // Only the first ten units count.
    EXPECT_EQ(CV_HashWide(CV_W("Transparency")), CV_HashWide(CV_W("Transparent Web Pages")));
    EXPECT_EQ(CV_HashWide((tenOfFFFF + CV_W("xyz")).c_str()), CV_HashWide(tenOfFFFF.c_str()));
    // A difference in the tenth unit still counts: the nine-unit key and its ten-unit extension
    // hash apart.
    EXPECT_NE(CV_HashWide(CV_W("abcdefghi")), CV_HashWide(CV_W("abcdefghiX")));
}

TEST_F(LanguageTable, TheEnglishKeysUse137BucketsWithNoChainLongerThanThree)
{
    m_table->SetLanguage("English");
    std::map<CV_UInt32, int> chain;
    for (const CV_WChar* key : kExpectedTexts) ++chain[CV_HashWide(key)];
    // The 197 English keys fall into 137 distinct buckets, so 60 of them must live outside their
    // home slot.
    EXPECT_EQ(chain.size(), 137u);
    int longest = 0;
    for (const auto& [bucket, length] : chain) longest = std::max(longest, length);
    // A chain length of 3 means at most two overflow slots hang off any home slot.
    EXPECT_EQ(longest, 3);

    // The table itself: 137 home slots used, the other 60 texts in overflow slots 256..315.
    std::map<WText, CV_UInt32> slots = SlotsByKey();
    ASSERT_EQ(slots.size(), kTextCount);
    std::set<CV_UInt32> home, overflow;
    for (const auto& [key, slot] : slots) {
        if (slot < 256) {
            home.insert(slot);
            EXPECT_EQ(slot, CV_HashWide(key.c_str())) << Narrow(key);  // each key's own bucket
        } else {
            overflow.insert(slot);
        }
    }
    EXPECT_EQ(home.size(), 137u);
    EXPECT_EQ(overflow.size(), 60u);
    // Sixty overflow slots ranging from 256 to 315 means they are packed with no gap: 315 - 256 +
    // 1 = 60.
    EXPECT_EQ(*overflow.begin(), 256u);
    EXPECT_EQ(*overflow.rbegin(), 315u);
}

TEST_F(LanguageTable, KeysSharingTheirFirstTenUnitsChainInInsertionOrder)
{
    m_table->SetLanguage("English");
    std::map<WText, CV_UInt32> slots = SlotsByKey();
    // All three keys hash alike. The first inserted takes the home slot, and the later two go to
    // overflow slots in insertion order.
    const WText first = CV_W("Transparency"), second = CV_W("Transparent Tools"), third = CV_W("Transparent Web Pages");
    EXPECT_EQ(slots[first], CV_HashWide(first.c_str()));
    EXPECT_GE(slots[second], 256u);
    EXPECT_GT(slots[third], slots[second]);
    // A lookup follows the chain to the end, whatever the others hold.
    m_table->SetTranslation(third.c_str(), CV_W("three"));
    m_table->SetTranslation(second.c_str(), CV_W("two"));
    m_table->SetTranslation(first.c_str(), CV_W("one"));
    EXPECT_EQ(W(m_table->Translate(third.c_str())), W(CV_W("three")));
    EXPECT_EQ(W(m_table->Translate(second.c_str())), W(CV_W("two")));
    EXPECT_EQ(W(m_table->Translate(first.c_str())), W(CV_W("one")));
    // A key of the same chain that the table does not know.
    const CV_WChar* stranger = CV_W("Transparent Windows");
    // "Transparent Windows" hashes into that bucket too but matches no key, so the walk ends and
    // Translate hands back the caller's own pointer.
    EXPECT_EQ(m_table->Translate(stranger), stranger);
}

// --- Translate ---------------------------------------------------------------------------------

TEST_F(LanguageTable, TranslateGivesTheTextTheKeyOrNothingButNeverNull)
{
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "English" : "empty");
        if (loaded) m_table->SetLanguage("English");
        for (const CV_WChar* empty : {static_cast<const CV_WChar*>(nullptr), CV_W("")}) {
            // A null or empty key yields a non-null empty text whether the table is empty or
            // loaded.
            const CV_WChar* result = m_table->Translate(empty);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result[0], 0);
        }
        const CV_WChar* unknown = CV_W("No such label");
        EXPECT_EQ(m_table->Translate(unknown), unknown);
        const CV_WChar* caseDiffers = CV_W("close");
        // Lookup is case-sensitive: "close" is not the key "Close", so the input pointer comes
        // back.
        EXPECT_EQ(m_table->Translate(caseDiffers), caseDiffers);
    }
    // A known key gives the table's own text, the same pointer each time.
    const CV_WChar* close = CV_W("Close");
    const CV_WChar* held = m_table->Translate(close);
    // For a known key the result is the table's own copy, not the caller's pointer. A different
    // buffer holding the same key gets that same stored pointer.
    EXPECT_NE(held, close);
    EXPECT_EQ(W(held), W(close));
    EXPECT_EQ(m_table->Translate(WText(close).c_str()), held);
}

TEST_F(LanguageTable, AnEmptyTextTranslatesToAnEmptyTextNotToNull)
{
    m_table->SetLanguage("English");
    // Both an empty translation and a null one are stored as an empty text, so Translate still
    // returns a non-null pointer to a terminator.
    m_table->SetTranslation(CV_W("Close"), CV_W(""));
    m_table->SetTranslation(CV_W("Back"), nullptr);
    for (const CV_WChar* key : {CV_W("Close"), CV_W("Back")}) {
        const CV_WChar* result = m_table->Translate(key);
        ASSERT_NE(result, nullptr) << Narrow(key);
        EXPECT_EQ(result[0], 0);
    }
    // So does a pack that stores an empty text.
    LoadBytes(PackBytes().U8(0).U32(1).Entry(CV_W("Edit"), WText()).U32(0).Get());
    ASSERT_NE(m_table->Translate(CV_W("Edit")), nullptr);
    EXPECT_EQ(m_table->Translate(CV_W("Edit"))[0], 0);
}

TEST_F(LanguageTable, TranslateAllocatesNothing)
{
    m_table->SetLanguage("English");
    m_table->SetTranslation(CV_W("Close"), CV_W(""));
    // The keys are copied so that no lookup can succeed just by comparing pointers into the table.
    std::vector<WText> keys(std::begin(kExpectedTexts), std::end(kExpectedTexts));  // copies: not the table's
    keys.push_back(CV_W("Not in the table"));
    keys.push_back(CV_W("Transparent Windows"));
    {
        tctest::FailAllocation fail(1);  // the first allocation from here on fails
        // With one failure armed, any allocation inside Translate would fail and show up as a null
        // result or a thrown error.
        for (int round = 0; round < 3; ++round)
            for (const WText& key : keys) ASSERT_NE(m_table->Translate(key.c_str()), nullptr);
        // The armed failure is still unspent, so this first allocation after the lookups gets
        // null; this proves Translate used none.
        void* first = CV_Alloc(16);  // the allocation that was set to fail is still to come
        EXPECT_EQ(first, nullptr);
        CV_Free(first);
    }
}

// --- Slots, entries, translations ---------------------------------------------------------------

TEST_F(LanguageTable, NextEntryVisitsEveryKeyOnceAndSlotsReachTheirTexts)
{
    m_table->SetLanguage("English");
    CV_WideString key, text;
    CV_UInt32 previous = kNoSlot;
    int visited = 0;
    // NextEntry returns slots in strictly rising order. Each slot, read and written through
    // GetTextAt and SetTextAt, must reach the same text that Translate finds by key.
    for (CV_UInt32 slot = m_table->NextEntry(kNoSlot, key, text); slot != kNoSlot; slot = m_table->NextEntry(slot, key, text)) {
        if (previous != kNoSlot) {
            EXPECT_GT(slot, previous);
        }
        previous = slot;
        ++visited;
        EXPECT_EQ(W(m_table->GetTextAt(slot)), W(key));
        WText changed = W(key) + CV_W(" (changed)");
        m_table->SetTextAt(slot, changed.c_str());
        EXPECT_EQ(W(m_table->Translate(key.Raw())), changed);
        EXPECT_EQ(W(m_table->GetTextAt(slot)), changed);
    }
    // Every one of the 197 keys is visited exactly once.
    EXPECT_EQ(visited, 197);
    // Past the last slot, and from a slot beyond every slot.
    EXPECT_EQ(m_table->NextEntry(previous, key, text), kNoSlot);
    // A start slot beyond every slot ends the walk at once instead of failing.
    EXPECT_EQ(m_table->NextEntry(100000, key, text), kNoSlot);
}

TEST_F(LanguageTable, SlotIndicesThatHoldNoTextAreRefused)
{
    for (bool loaded : {false, true}) {
        if (loaded) m_table->SetLanguage("English");
        std::map<WText, CV_UInt32> slots = SlotsByKey();
        std::set<CV_UInt32> used;
        for (const auto& entry : slots) used.insert(entry.second);
        // Worked case: the empty table uses no slot, so bad becomes 316, 1000, kNoSlot, 0 and 1.
        // Loaded, the two home slots added are the first that no English key hashes to.
        std::vector<CV_UInt32> bad = {316, 1000, kNoSlot};
        for (CV_UInt32 slot = 0; slot < 256 && bad.size() < 5; ++slot)
            if (!used.count(slot)) bad.push_back(slot);  // home slots no key hashes to
        Bytes before = Saved();
        for (CV_UInt32 slot : bad) {
            EXPECT_EQ(ErrorOf([&] { m_table->GetTextAt(slot); }), CV_E_INVALIDARG) << slot;
            EXPECT_EQ(ErrorOf([&] { m_table->SetTextAt(slot, CV_W("x")); }), CV_E_INVALIDARG) << slot;
        }
        // The saved bytes are unchanged, so the refused writes altered nothing.
        EXPECT_EQ(Saved(), before);
    }
}

TEST_F(LanguageTable, SetTranslationChangesOnlyKeysTheTableKnows)
{
    // An empty table has no keys, so a translation has nothing to attach to and adds no entry.
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));  // empty table: nothing to change
    EXPECT_EQ(Walk().size(), 0u);
    m_table->SetLanguage("English");
    Bytes before = Saved();
    // Only an exact match of a known key changes anything. A near miss, a different case, a
    // trailing space, "" or null are all ignored.
    for (const CV_WChar* key : {CV_W("Closed"), CV_W("close"), CV_W("Close "), CV_W(""), static_cast<const CV_WChar*>(nullptr)})
        m_table->SetTranslation(key, CV_W("changed"));
    EXPECT_EQ(Saved(), before);
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    // A second translation of the same key replaces the first.
    m_table->SetTranslation(CV_W("Close"), CV_W("Schlie\u00DFen"));
    ExpectEnglishExcept({{CV_W("Close"), CV_W("Schlie\u00DFen")}});
}

TEST_F(LanguageTable, PackFlagIsKeptSavedAndCleared)
{
    // SetPackFlag returns the value just set, not the previous one: true after setting true, false
    // after setting false.
    EXPECT_TRUE(m_table->SetPackFlag(true));
    EXPECT_TRUE(m_table->GetPackFlag());
    // The flag is the first byte of a saved pack.
    EXPECT_EQ(Saved()[0], 1u);
    EXPECT_FALSE(m_table->SetPackFlag(false));
    EXPECT_EQ(Saved()[0], 0u);
    m_table->SetPackFlag(true);
    m_table->SetLanguage("English");  // passes through Clear
    EXPECT_FALSE(m_table->GetPackFlag());
}

TEST_F(LanguageTable, ClearEmptiesEverythingButTheName)
{
    m_table->SetLanguage("ENGLISH");
    m_table->SetPackFlag(true);
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    // Clear drops texts, messages, the flag and the loaded state, but keeps the language name.
    m_table->Clear();
    EXPECT_FALSE(m_table->IsLoaded());
    EXPECT_FALSE(m_table->GetPackFlag());
    EXPECT_STREQ(m_table->GetLanguage(), "ENGLISH");
    EXPECT_EQ(Walk().size(), 0u);
    EXPECT_EQ(m_table->GetMessageList().Count(), 0u);
    EXPECT_EQ(m_table->GetMessage(0).Raw(), nullptr);
    const CV_WChar* close = CV_W("Close");
    EXPECT_EQ(m_table->Translate(close), close);
    // After Clear the table saves as the same 9 bytes as a fresh one.
    EXPECT_EQ(Saved(), PackBytes().U8(0).U32(0).U32(0).Get());
    m_table->Clear();  // twice is fine
    EXPECT_EQ(Walk().size(), 0u);
}

// --- Messages ----------------------------------------------------------------------------------

TEST_F(LanguageTable, MessagesChangeTheirCurrentTextOnly)
{
    m_table->SetLanguage("English");
    Bytes before = Saved();
    // Ids without a message, including the largest 32-bit value, are ignored without error.
    for (CV_UInt32 id : {13u, 14u, 15u, 18u, 0xFFFFFFFFu}) m_table->SetMessage(id, CV_WideString(CV_W("ignored")));
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(m_table->GetMessage(13).Raw(), nullptr);
    m_table->SetMessage(16, CV_WideString(CV_W("Sechzehn")));
    // An empty message text is stored as such, and GetMessage then returns a string with no block.
    m_table->SetMessage(0, CV_WideString());
    ExpectEnglishExcept({}, {{16, CV_W("Sechzehn")}, {0, WText()}});
    EXPECT_EQ(W(m_table->GetMessage(16)), W(CV_W("Sechzehn")));
    EXPECT_EQ(m_table->GetMessage(0).Raw(), nullptr);
}

// --- Packs in their byte layout -----------------------------------------------------------------

TEST_F(LanguageTable, CreateLanguagePackWritesTheTemplateByteForByte)
{
    m_table->SetLanguage("English");
    m_table->SetPackFlag(true);
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    m_table->SetMessage(3, CV_WideString(CV_W("Drei")));
    // CreateLanguagePack discards the changes made above. It writes the English template, a
    // 14001-byte file with flag 0, and leaves the table holding that template under the new name.
    m_table->CreateLanguagePack("Template");
    const Bytes golden = FileBytes(tctest::DataFile("localisation/data/template.LangPack"));
    ASSERT_EQ(golden.size(), 14001u);
    EXPECT_EQ(FileBytes(PackPath("Template")), golden);
    EXPECT_TRUE(m_table->IsLoaded());
    EXPECT_FALSE(m_table->GetPackFlag());
    EXPECT_STREQ(m_table->GetLanguage(), "Template");
    ExpectEnglishExcept({});
    // The English table saved under any name is the same template.
    m_table->SetLanguage("English");
    // Saving the English table under another name gives the same bytes, and so does saving it to
    // memory.
    m_table->SaveLanguagePack("Copy");
    EXPECT_EQ(FileBytes(PackPath("Copy")), golden);
    EXPECT_EQ(Saved(), golden);
    // Only the two pack files may be left in Languages, with no temporary files beside them.
    EXPECT_EQ(Listing(Languages()), (std::set<std::string>{"Copy.LangPack", "Template.LangPack"}));  // no leftovers
}

TEST_F(LanguageTable, TheTemplateHoldsEveryTextAsItsOwnValueAndTheMessagesInOrder)
{
    ParsedPack pack = Parse(FileBytes(tctest::DataFile("localisation/data/template.LangPack")));
    EXPECT_EQ(pack.flag, 0u);
    ASSERT_EQ(pack.entries.size(), 197u);
    std::set<WText> keys;
    for (const auto& [key, text] : pack.entries) {
        EXPECT_EQ(key, text);
        keys.insert(key);
    }
    EXPECT_EQ(keys, std::set<WText>(std::begin(kExpectedTexts), std::end(kExpectedTexts)));
    // Slot order, not insertion order: home slots by bucket, then the overflow slots.
    EXPECT_NE(pack.entries.front().first, WText(kExpectedTexts[0]));
    // The first 137 entries are the home slots, each bucket larger than the one before, so
    // comparing neighbours checks their order.
    for (std::size_t i = 1; i < 137; ++i)
        EXPECT_LT(CV_HashWide(pack.entries[i - 1].first.c_str()), CV_HashWide(pack.entries[i].first.c_str()));
    std::vector<CV_UInt32> ids;
    for (const auto& [id, text] : pack.messages) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<CV_UInt32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17}));
    for (std::size_t i = 0; i < kMessageCount; ++i) EXPECT_EQ(pack.messages[i].second, WText(kExpectedMessages[i].text));
}

// The translated pack in data/ was made by these calls.
const std::pair<const CV_WChar*, const CV_WChar*> kGermanTexts[] = {
    {CV_W("Close"), CV_W("Schlie\u00DFen")}, {CV_W("Enabled"), CV_W("Aktiviert")}, {CV_W("Language"), CV_W("Sprache")},
    {CV_W("Save"), CV_W("Speichern")},       {CV_W("<none>"), CV_W("<keine>")},    {CV_W("Transparency"), CV_W("")},
};
const std::pair<CV_UInt32, const CV_WChar*> kGermanMessages[] = {
    {0, CV_W("Anzeigeproblem")},
    {5, CV_W("Schwerer Fehler")},
    {17, CV_W("Dieses Programm hat 3D-Ressourcen angefordert.\r\n")},
};

TEST_F(LanguageTable, ATranslatedPackIsWrittenAndReadByteForByte)
{
    m_table->SetLanguage("English");
    m_table->SetPackFlag(true);
    std::map<WText, WText> texts;
    std::map<CV_UInt32, WText> messages;
    for (const auto& [key, text] : kGermanTexts) {
        m_table->SetTranslation(key, text);
        texts[key] = text;
    }
    for (const auto& [id, text] : kGermanMessages) {
        m_table->SetMessage(id, CV_WideString(text));
        messages[id] = text;
    }
    m_table->SaveLanguagePack("Deutsch");
    const Bytes golden = FileBytes(tctest::DataFile("localisation/data/german.LangPack"));
    // The translated pack is 13865 bytes, and both the file and a later save must match it byte
    // for byte.
    ASSERT_EQ(golden.size(), 13865u);
    EXPECT_EQ(FileBytes(PackPath("Deutsch")), golden);
    EXPECT_STREQ(m_table->GetLanguage(), "Deutsch");

    // Read back, by name and byte by byte from a stream.
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "SetLanguage" : "Load, a byte at a time beneath a read buffer");
        // Clear before each read, so what is checked can only have come from the pack.
        m_table->Clear();
        if (way == 0) m_table->SetLanguage("Deutsch");
        else LoadBytes(golden, 1);
        EXPECT_TRUE(m_table->IsLoaded());
        EXPECT_TRUE(m_table->GetPackFlag());
        ExpectEnglishExcept(texts, messages);
        // Saving again after the read must give back the exact golden bytes.
        EXPECT_EQ(Saved(), golden);
    }
}

TEST_F(LanguageTable, APackTranslatesKnownKeysAndSkipsTheRest)
{
    // Loading rebuilds the English table, then applies each entry whose key and each message whose
    // id the table knows. Unknown keys, other cases, empty keys and unknown ids are skipped, and a
    // repeated key keeps its later text.
    const struct {
        const char* name;
        Bytes pack;
        std::map<WText, WText> texts;
        std::map<CV_UInt32, WText> messages;
        bool flag;
    } cases[] = {
        {"one known and one unknown key",
         PackBytes().U8(0).U32(2).Entry(CV_W("Close"), CV_W("Schlie\u00DFen")).Entry(CV_W("Frobnicate"), CV_W("X")).U32(0).Get(),
         {{CV_W("Close"), CV_W("Schlie\u00DFen")}},
         {},
         false},
        {"a key twice: the later text wins",
         PackBytes().U8(1).U32(2).Entry(CV_W("Save"), CV_W("first")).Entry(CV_W("Save"), CV_W("second")).U32(0).Get(),
         {{CV_W("Save"), CV_W("second")}},
         {},
         true},
        {"messages 3 and 99",
         PackBytes().U8(0).U32(0).U32(2).Message(3, CV_W("Drei")).Message(99, CV_W("ignored")).Get(),
         {},
         {{3, CV_W("Drei")}},
         false},
        {"a key that differs in case only", PackBytes().U8(0).U32(1).Entry(CV_W("close"), CV_W("zu")).U32(0).Get(), {}, {}, false},
        {"an empty key", PackBytes().U8(0).U32(1).Entry(WText(), CV_W("leer")).U32(0).Get(), {}, {}, false},
        {"nothing at all", PackBytes().U8(0).U32(0).U32(0).Get(), {}, {}, false},
        {"any flag byte but 0 sets the flag", PackBytes().U8(2).U32(0).U32(0).Get(), {}, {}, true},
        {"surrogates and U+FFFF",
         PackBytes().U8(0).U32(1).Entry(CV_W("Tint"), WText{0xD83D, 0xDE00, 0xFFFF}).U32(0).Get(),
         {{CV_W("Tint"), WText{0xD83D, 0xDE00, 0xFFFF}}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each load and expected gone afterwards, which shows that a load starts over
        // from English.
        m_table->SetTranslation(CV_W("Back"), CV_W("left over"));  // gone after the load
        LoadBytes(c.pack);
        EXPECT_TRUE(m_table->IsLoaded());
        EXPECT_EQ(m_table->GetPackFlag(), c.flag);
        ExpectEnglishExcept(c.texts, c.messages);
        EXPECT_EQ(m_table->GetMessage(99).Raw(), nullptr);
        const CV_WChar* unknown = CV_W("Frobnicate");
        EXPECT_EQ(m_table->Translate(unknown), unknown);
    }
}

// Short data fails with CV_E_READ, and a wrong tag or an impossible size with CV_E_FAIL. Entries
// applied before the damage stay in place and the table is left unloaded. Example: 0x7FFFFFFF
// units are 0xFFFFFFFE bytes, which still fits 32 bits, so the read is tried and runs short.
// 0x80000000 units would be 2^32 bytes and is refused outright.
TEST_F(LanguageTable, DamagedPacksFailWithoutCrashingAndKeepWhatWasApplied)
{
    const WText close = CV_W("Close");
    const struct {
        const char* name;
        Bytes pack;
        CV_HRESULT error;
        std::map<WText, WText> applied;
        std::map<CV_UInt32, WText> messages;
    } cases[] = {
        {"no bytes", {}, CV_E_READ, {}, {}},
        {"the flag only", PackBytes().U8(0).Get(), CV_E_READ, {}, {}},
        {"a count cut short", PackBytes().U8(0).U16(1).Get(), CV_E_READ, {}, {}},
        {"a wrong head tag", PackBytes().U8(0).U32(1).U16(0xF1DF).U32(1).U16(0xED1F).U16(0).Get(), CV_E_FAIL, {}, {}},
        {"a wrong tail tag", PackBytes().U8(0).U32(1).U16(0xF1DE).U32(1).U16(0x1FED).U16(0).Get(), CV_E_FAIL, {}, {}},
        {"a narrow string where a wide one belongs", PackBytes().U8(0).U32(1).U16(0xBEFB).U16(0xA5F9).U16(0xAF2A).Get(), CV_E_FAIL, {}, {}},
        {"a text cut short", PackBytes().U8(0).U32(1).U16(0xF1DE).U32(6).U16(0xED1F).U16('C').U16('l').Get(), CV_E_READ, {}, {}},
        {"a key without its text", PackBytes().U8(0).U32(1).Wide(close).Get(), CV_E_READ, {}, {}},
        {"an entry count beyond the data", PackBytes().U8(0).U32(0xFFFFFFFF).Get(), CV_E_READ, {}, {}},
        {"an entry count beyond the data, after one good entry",
         PackBytes().U8(0).U32(1000).Entry(close, CV_W("Zu")).Get(),
         CV_E_READ,
         {{close, CV_W("Zu")}},
         {}},
        {"a text size beyond the data", PackBytes().U8(0).U32(1).U16(0xF1DE).U32(0x7FFFFFFF).U16(0xED1F).U32(0x41414141).Get(), CV_E_READ, {}, {}},
        {"a text size of more than 32 bits of bytes", PackBytes().U8(0).U32(1).U16(0xF1DE).U32(0x80000000).U16(0xED1F).Get(), CV_E_FAIL, {}, {}},
        {"a text size of all ones", PackBytes().U8(0).U32(1).U16(0xF1DE).U32(0xFFFFFFFF).U16(0xED1F).Get(), CV_E_FAIL, {}, {}},
        {"no message count", PackBytes().U8(0).U32(1).Entry(close, CV_W("Zu")).Get(), CV_E_READ, {{close, CV_W("Zu")}}, {}},
        {"a message count beyond the data", PackBytes().U8(0).U32(0).U32(0xFFFFFFFF).Get(), CV_E_READ, {}, {}},
        {"a message without its text", PackBytes().U8(0).U32(0).U32(2).Message(3, CV_W("Drei")).U32(4).Get(), CV_E_READ, {}, {{3, CV_W("Drei")}}},
        {"a message text with a wrong tag", PackBytes().U8(0).U32(0).U32(1).U32(3).U16(0).Get(), CV_E_FAIL, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each damaged pack is read whole, one byte per read and seven bytes per read, and every
        // way must fail alike.
        for (CV_UInt32 piece : {0u, 1u, 7u}) {
            // English is rebuilt first so that applied shows exactly what the damaged pack
            // changed.
            m_table->SetLanguage("English");
            EXPECT_EQ(ErrorOf([&] { LoadBytes(c.pack, piece); }), c.error);
            EXPECT_FALSE(m_table->IsLoaded());
            ExpectEnglishExcept(c.applied, c.messages);
        }
    }
}

TEST_F(LanguageTable, LoadAndSaveRefuseNullStreams)
{
    CVI_Serializable* serializable = CV_Query<CVI_Serializable>(m_table.Get());
    // A null stream is refused with CV_E_POINTER for both Load and Save.
    EXPECT_EQ(ErrorOf([&] { serializable->Load(nullptr); }), CV_E_POINTER);
    EXPECT_EQ(ErrorOf([&] { serializable->Save(nullptr); }), CV_E_POINTER);
}

// --- Pack files and their names -----------------------------------------------------------------

TEST_F(LanguageTable, PackPathsFollowInstallPathAsStored)
{
    const std::string install = m_install.Path().string();
    // The path is InstallPath, then \Languages\, the name and .LangPack. A dot inside the name is
    // kept as part of it.
    EXPECT_EQ(std::string(m_table->GetLanguagePackPath("Deutsch").Text()), install + "\\Languages\\Deutsch.LangPack");
    EXPECT_EQ(std::string(m_table->GetLanguagePackPath("pt.BR").Text()), install + "\\Languages\\pt.BR.LangPack");
    // Read afresh each time, and never expanded.
    const std::string expandable = (m_install.Path() / "%NOT_EXPANDED%").string();
    // The expandable value is used as stored, and the path reflects it at once, so InstallPath is
    // read again on this call rather than taken from creation.
    SetInstallPathValue(REG_EXPAND_SZ, expandable.c_str(), static_cast<DWORD>(expandable.size() + 1));
    EXPECT_EQ(std::string(m_table->GetLanguagePackPath("x").Text()), expandable + "\\Languages\\x.LangPack");
}

TEST_F(LanguageTable, ConstructionMakesTheLanguagesFolder)
{
    // Creating the table makes the Languages folder, and makes it again if it was removed in
    // between.
    EXPECT_TRUE(fs::is_directory(Languages()));
    m_table.Reset();
    fs::remove_all(Languages());
    m_table = CreateTable();
    EXPECT_TRUE(fs::is_directory(Languages()));
    // An InstallPath whose folder is missing: made all the same, the folder is not.
    m_table.Reset();
    SetInstallPath((m_install.Path() / "missing").string());
    m_table = CreateTable();
    // A value naming a missing folder still lets creation succeed, but no folder is made there, so
    // saving a pack then fails to open its file.
    EXPECT_FALSE(fs::exists(m_install.Path() / "missing"));
    m_table->SetLanguage("English");
    EXPECT_EQ(ErrorOf([&] { m_table->SaveLanguagePack("English"); }), CV_E_FILE_OPEN);
}

TEST_F(LanguageTable, NamesThatCouldLeaveTheLanguagesFolderAreRefused)
{
    m_table->SetLanguage("English");
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    PutPack("a", PackBytes().U8(0).U32(0).U32(0).Get());
    const std::set<std::string> before = Listing(m_install.Path());
    // Each name carries a path separator, a drive or stream colon, "..", a control character or
    // nothing at all. "a..b" and "evil.." show that any ".." inside a name is refused, while
    // single dots such as "pt.BR" and ".hidden" are accepted.
    const char* names[] = {"../evil", "..\\evil", "sub/evil", "sub\\evil", "/evil", "\\evil", "C:evil", "evil:stream",
                           "..", "a..b", "evil..", "tab\tname", "line\nname", "\x01", "\x1f", "\x7f", ""};
    for (const char* const& name : names) {
        // The trace uses the row index because several names hold control characters.
        SCOPED_TRACE(testing::Message() << "name #" << (&name - names));
        EXPECT_EQ(ErrorOf([&] { m_table->SetLanguage(name); }), CV_E_INVALIDARG);
        EXPECT_EQ(ErrorOf([&] { m_table->SaveLanguagePack(name); }), CV_E_INVALIDARG);
        EXPECT_EQ(ErrorOf([&] { m_table->CreateLanguagePack(name); }), CV_E_INVALIDARG);
        EXPECT_EQ(ErrorOf([&] { m_table->GetLanguagePackPath(name); }), CV_E_INVALIDARG);
    }
    for (auto operation : {0, 1, 2, 3}) {
        CV_HRESULT error = ErrorOf([&] {
            switch (operation) {
            // A null name gets CV_E_POINTER rather than CV_E_INVALIDARG, in all four operations.
            case 0: m_table->SetLanguage(nullptr); break;
            case 1: m_table->SaveLanguagePack(nullptr); break;
            case 2: m_table->CreateLanguagePack(nullptr); break;
            default: m_table->GetLanguagePackPath(nullptr); break;
            }
        });
        EXPECT_EQ(error, CV_E_POINTER) << operation;
    }
    // Nothing changed and nothing was written anywhere.
    EXPECT_STREQ(m_table->GetLanguage(), "English");
    EXPECT_TRUE(m_table->IsLoaded());
    ExpectEnglishExcept({{CV_W("Close"), CV_W("Zu")}});
    // The refused calls left the whole install folder as it was, down to the single pack put
    // there.
    EXPECT_EQ(Listing(m_install.Path()), before);
}

TEST_F(LanguageTable, OrdinaryNamesMakeAndReadTheirPacks)
{
    for (const char* name : {"Deutsch", "pt.BR", "Deutsch (Schweiz)", "x", "English.old", ".hidden"}) {
        SCOPED_TRACE(name);
        m_table->SetLanguage("English");
        m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
        m_table->SaveLanguagePack(name);
        EXPECT_TRUE(fs::is_regular_file(PackPath(name)));
        // Switching to English first forces the next call to read the pack file, not to reuse what
        // is in memory.
        m_table->SetLanguage("English");
        m_table->SetLanguage(name);
        EXPECT_STREQ(m_table->GetLanguage(), name);
        ExpectEnglishExcept({{CV_W("Close"), CV_W("Zu")}});
    }
}

TEST_F(LanguageTable, AMissingPackLeavesTheTableCleared)
{
    m_table->SetLanguage("English");
    // A missing pack reports CV_E_FILE_OPEN. The new name is kept but the table is left cleared
    // and unloaded.
    EXPECT_EQ(ErrorOf([&] { m_table->SetLanguage("Klingon"); }), CV_E_FILE_OPEN);
    EXPECT_STREQ(m_table->GetLanguage(), "Klingon");
    EXPECT_FALSE(m_table->IsLoaded());
    EXPECT_EQ(Walk().size(), 0u);
    EXPECT_EQ(m_table->GetMessageList().Count(), 0u);
    const CV_WChar* close = CV_W("Close");
    EXPECT_EQ(m_table->Translate(close), close);
    // A folder where the pack should be is no pack either.
    fs::create_directories(Languages() / "Folder.LangPack");
    EXPECT_EQ(ErrorOf([&] { m_table->SetLanguage("Folder"); }), CV_E_FILE_OPEN);
}

TEST_F(LanguageTable, APackInUseIsReportedAsSuch)
{
    m_table->SetLanguage("English");
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    m_table->SaveLanguagePack("Deutsch");
    const Bytes saved = FileBytes(PackPath("Deutsch"));
    // A share mode of 0 lets no other opener in, so while this handle is held every load and save
    // of the pack reports CV_E_FILE_IN_USE.
    HANDLE held = CreateFileA(PackPath("Deutsch").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { m_table->SetLanguage("Deutsch"); }), CV_E_FILE_IN_USE);
    EXPECT_FALSE(m_table->IsLoaded());
    m_table->SetLanguage("English");
    EXPECT_EQ(ErrorOf([&] { m_table->SaveLanguagePack("Deutsch"); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(ErrorOf([&] { m_table->CreateLanguagePack("Deutsch"); }), CV_E_FILE_IN_USE);
    CloseHandle(held);
    // The file the failed writes touched must still hold its earlier bytes, and must read back
    // once released.
    EXPECT_EQ(FileBytes(PackPath("Deutsch")), saved);
    m_table->SetLanguage("Deutsch");
    ExpectEnglishExcept({{CV_W("Close"), CV_W("Zu")}});
}

TEST_F(LanguageTable, APackThatCannotBeMadeLeavesTheTableAsItWas)
{
    m_table->SetLanguage("English");
    m_table->SetPackFlag(true);
    m_table->SetTranslation(CV_W("Close"), CV_W("Zu"));
    fs::remove_all(Languages());
    // With the folder gone the create cannot open its file. The name has already changed to
    // Deutsch, yet the table keeps its edit and flag and is not reset to the template.
    EXPECT_EQ(ErrorOf([&] { m_table->CreateLanguagePack("Deutsch"); }), CV_E_FILE_OPEN);
    EXPECT_STREQ(m_table->GetLanguage(), "Deutsch");
    EXPECT_TRUE(m_table->IsLoaded());
    EXPECT_TRUE(m_table->GetPackFlag());
    ExpectEnglishExcept({{CV_W("Close"), CV_W("Zu")}});
    EXPECT_EQ(ErrorOf([&] { m_table->SaveLanguagePack("Deutsch"); }), CV_E_FILE_OPEN);
    // Saving does not make the missing folder again.
    EXPECT_FALSE(fs::exists(Languages()));
}

TEST_F(LanguageTable, AFailedSaveKeepsTheOldPackWhole)
{
    const Bytes golden = FileBytes(tctest::DataFile("localisation/data/template.LangPack"));
    for (bool create : {false, true}) {
        SCOPED_TRACE(create ? "CreateLanguagePack" : "SaveLanguagePack");
        m_table->SetLanguage("English");
        m_table->SetTranslation(CV_W("Close"), CV_W("old"));
        m_table->SaveLanguagePack("Deutsch");
        const Bytes old = FileBytes(PackPath("Deutsch"));
        m_table->SetTranslation(CV_W("Close"), CV_W("new"));
        // What a successful run must leave: the template for a create, which drops the edit, or
        // the current table for a save.
        const Bytes wanted = create ? golden : Saved();
        // Every allocation of the save fails in turn, those of building the template too.
        int runs = tctest::ForEachAllocationFailure(
            [&] {
                if (create) m_table->CreateLanguagePack("Deutsch");
                else m_table->SaveLanguagePack("Deutsch");
            },
            [&] {
                Bytes now = FileBytes(PackPath("Deutsch"));
                // After each failed run the file must hold either the old pack or the wanted one
                // whole, never a mix.
                EXPECT_TRUE(now == old || now == wanted) << "a partial pack of " << now.size() << " bytes";
                EXPECT_EQ(Listing(Languages()), std::set<std::string>{"Deutsch.LangPack"});
            });
        // A create builds the whole template first, so it has over 200 allocations that can fail;
        // a save has fewer.
        EXPECT_GT(runs, create ? 200 : 1);
        EXPECT_EQ(FileBytes(PackPath("Deutsch")), wanted);
    }
}

TEST_F(LanguageTable, SettingTheLanguageSurvivesAllocationFailures)
{
    PutPack("Deutsch", PackBytes().U8(1).U32(2).Entry(CV_W("Close"), CV_W("Zu")).Entry(CV_W("Tilt"), CV_W("Neigung")).U32(1).Message(5, CV_W("Fehler")).Get());
    for (const char* name : {"English", "Deutsch"}) {
        SCOPED_TRACE(name);
        // Every allocation of SetLanguage fails once in turn, for English and for a small pack,
        // and the run that finally succeeds must leave the table fully loaded.
        int runs = tctest::ForEachAllocationFailure([&] { m_table->SetLanguage(name); }, [] {});
        EXPECT_GT(runs, 200);
        EXPECT_TRUE(m_table->IsLoaded());
        EXPECT_EQ(Walk().size(), kTextCount);
    }
}

// --- InstallPath from the machine hive ------------------------------------------------------------

class LanguageTableInstallPath : public tctest::HeapChecked {
protected:
    // Unlike LanguageTable, this fixture creates no table. TearDown also clears the user-hive
    // value that one test writes.
    void TearDown() override
    {
        tctest::HeapChecked::TearDown();
        RemoveInstallPath();
        CV_RegKey user;
        user.Create(HKEY_CURRENT_USER, kProductKey, true);
        RegDeleteValueA(user.Handle(), "InstallPath");
    }
    tctest::TempFolder m_install;
};

TEST_F(LanguageTableInstallPath, AMissingOrUnusableValueFailsTheCreation)
{
    // With the value and the whole key gone, creation fails with CV_E_FAIL.
    RemoveInstallPath();
    CV_RegKey::DeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
    EXPECT_EQ(ErrorOf([] { CreateTable(); }), CV_E_FAIL);
    {
        CV_RegKey made;  // the key was made, empty, on the way
        // An error of 0 from Open confirms that the key now exists.
        EXPECT_EQ(ErrorOf([&] { made.Open(HKEY_LOCAL_MACHINE, kProductKey, false); }), 0);
    }
    // The user's hive does not count.
    {
        CV_RegKey user;
        user.Create(HKEY_CURRENT_USER, kProductKey, true);
        user.SetString("InstallPath", m_install.Path().string().c_str());
    }
    // A value in the user's hive alone still fails creation, because only the machine hive is
    // read.
    EXPECT_EQ(ErrorOf([] { CreateTable(); }), CV_E_FAIL);
    const DWORD number = 1;
    const std::string tooLong(1100, 'x');
    const struct {
        const char* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {"empty", REG_SZ, "", 1},
        {"a number", REG_DWORD, &number, sizeof number},
        {"longer than 1024 bytes", REG_SZ, tooLong.c_str(), static_cast<DWORD>(tooLong.size() + 1)},
    };
    for (const auto& c : cases) {
        SetInstallPathValue(c.type, c.data, c.size);
        EXPECT_EQ(ErrorOf([] { CreateTable(); }), CV_E_FAIL) << c.name;
    }
    // None of the failed creations made anything in the install folder.
    EXPECT_TRUE(fs::is_empty(m_install.Path()));
    SetInstallPath(m_install.Path().string());
    CV_Ptr<CVI_ILanguageTable> table = CreateTable();
    // A value removed later fails the operations that need it, but not English.
    RemoveInstallPath();
    // With the value removed after creation, every operation that needs a pack path fails with
    // CV_E_FAIL.
    EXPECT_EQ(ErrorOf([&] { table->GetLanguagePackPath("Deutsch"); }), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([&] { table->SaveLanguagePack("Deutsch"); }), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([&] { table->CreateLanguagePack("Deutsch"); }), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([&] { table->SetLanguage("Deutsch"); }), CV_E_FAIL);
    EXPECT_FALSE(table->IsLoaded());
    // English needs no path, so it still builds.
    table->SetLanguage("English");
    EXPECT_TRUE(table->IsLoaded());
}

// --- Threads -----------------------------------------------------------------------------------

TEST(LanguageTableThreads, CreationsOnManyThreadsShareOneInstance)
{
    tctest::TempFolder install;
    SetInstallPath(install.Path().string());
    {
        CV_Ptr<CVI_ILanguageTable> held = CreateTable();
        held->SetLanguage("English");
        std::atomic<int> different{0};
        std::vector<std::thread> threads;
        // Six threads each create the table 200 times while the main thread holds it; every
        // creation must return that same loaded instance.
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    CV_Ptr<CVI_ILanguageTable> mine = CreateTable();
                    if (mine.Get() != held.Get() || !mine->IsLoaded()) ++different;
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(different.load(), 0);
        // Each thread's reference has been released, so only the held one remains.
        EXPECT_EQ(held->RefCount(), 1u);
    }
    // Nobody holds it now: threads that make and drop it race its end; every one they get is whole.
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CV_Ptr<CVI_ILanguageTable> mine = CreateTable();
                // With no one holding the table, creations race its destruction. Any instance a
                // thread gets must answer as a whole object: all 15 messages if loaded, and the
                // queried interface present.
                if (mine->IsLoaded() && mine->GetMessageList().Count() != kMessageCount) ++broken;
                if (!mine->QueryInterface(0x10015)) ++broken;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(broken.load(), 0);
    // The value is removed here because this test has no fixture to do it.
    RemoveInstallPath();
}

}  // namespace
