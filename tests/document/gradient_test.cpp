// The colour gradient: its blends, its palettes and the evaluations they cost, its colour
// conversions, and its stored form, whole and damaged.
#include "foundation/gradient/colour_convert.h"
#include "foundation/gradient/gradient.h"
#include "support/streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using tctest::Bytes;

const CV_Colour kBlack{0, 0, 0, 1};
const CV_Colour kWhite{1, 1, 1, 1};
const CV_Colour kRed{1, 0, 0, 1};
const CV_Colour kBlue{0, 0, 1, 1};

// Puts the same level in each of the low three bytes, so Grey(127) is 0x7F7F7F. Red is in the low
// byte, as 0xFF for red shows.
CV_UInt32 Grey(CV_UInt32 level) { return level | level << 8 | level << 16; }

// Counts every evaluation BuildPalette makes through the virtual Evaluate.
class CountingGradient : public tc::CV_ColourGradient {
public:
    // Forwards to the base unchanged, so results match an uncounted gradient.
    void Evaluate(float position, CV_Colour* colour, CV_ConstancyInterval* interval) override
    {
        ++evaluations;
        tc::CV_ColourGradient::Evaluate(position, colour, interval);
    }
    int evaluations = 0;
};

CV_Ptr<CVI_ColourGradient> NewGradient() { return CV_Create<CVI_ColourGradient>(CV_CLSID_ColourGradient); }

TEST(ColourGradient, IsMadeByTheRegistryWithItsInterfacesInOrder)
{
    // The registry builds it under CV_CLSID_ColourGradient, and its interface chain must list
    // exactly these four ids in this order.
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    EXPECT_EQ(gradient->ClassId(), 0x1000Du);
    std::vector<CV_InterfaceId> ids;
    for (const CV_InterfaceNode* node = gradient->Interfaces(); node; node = node->next) ids.push_back(node->id);
    EXPECT_EQ(ids, (std::vector<CV_InterfaceId>{0, 0x10038, 0x10008, 0x10042}));
    EXPECT_TRUE(gradient->GetHslMode());  // a new gradient blends in HSL
    CV_TypedArray<CV_GradientKey> keys(8);
    gradient->GetKeys(keys);
    EXPECT_EQ(keys.Count(), 0u);
}

// Evaluate in RGB mode between black (weight 0.5) at `from` and white at `to`.
struct EvaluateCase {
    float from, to, weight;
    float t;
    float grey;             // expected R = G = B
    float low, high;        // the interval widened from empty
};

class GradientEvaluate : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(GradientEvaluate, BlendsAndWidensTheInterval)
{
    const EvaluateCase& c = GetParam();
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->SetHslMode(false);
    gradient->AddKey(c.from, kBlack, c.weight);
    gradient->AddKey(c.to, kWhite, 0.5f);
    // The colour starts as all 9s to show that every channel, alpha included, is written.
    CV_Colour colour{9, 9, 9, 9};
    CV_ConstancyInterval interval;
    // Between the keys the interval narrows to t itself. Before the first key it is [0, first] and
    // the end colour is returned; from the last key on it is [last, 1]. Weight 0 at t 0.5:
    // 3*0.5*0.5*1 + 0.125 = 0.875.
    gradient->Evaluate(c.t, &colour, &interval);
    EXPECT_FLOAT_EQ(colour.r, c.grey);
    EXPECT_FLOAT_EQ(colour.g, c.grey);
    EXPECT_FLOAT_EQ(colour.b, c.grey);
    EXPECT_FLOAT_EQ(colour.a, 1.0f);
    EXPECT_FLOAT_EQ(interval.low, c.low);
    EXPECT_FLOAT_EQ(interval.high, c.high);
}

// u = (t - x0) / (x1 - x0), v = 1 - u, M = 1 - w0: grey = 3uv(1 - w0) + u^3.
INSTANTIATE_TEST_SUITE_P(
    Cases, GradientEvaluate,
    ::testing::Values(EvaluateCase{0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},         // the worked example
                      EvaluateCase{0.0f, 1.0f, 0.5f, 0.25f, 0.296875f, 0.25f, 0.25f}, // 0.28125 + 0.015625
                      EvaluateCase{0.0f, 1.0f, 0.0f, 0.5f, 0.875f, 0.5f, 0.5f},       // weight 0 follows the right key
                      EvaluateCase{0.0f, 1.0f, 1.0f, 0.5f, 0.125f, 0.5f, 0.5f},       // weight 1 follows the left key
                      EvaluateCase{0.25f, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
                      EvaluateCase{0.25f, 0.75f, 0.5f, 0.1f, 0.0f, 0.0f, 0.25f},      // before the first key
                      EvaluateCase{0.25f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.25f},     // at the first key
                      EvaluateCase{0.25f, 0.75f, 0.5f, 0.75f, 1.0f, 0.75f, 1.0f},     // at the last key
                      EvaluateCase{0.25f, 0.75f, 0.5f, 0.9f, 1.0f, 0.75f, 1.0f}));    // after the last key

// A non-empty interval is widened to take in the new one: [0.5,0.5] with the after-last [0.75,1]
// gives [0.5,1], and the before-first [0,0.25] then gives [0,1].
TEST(ColourGradient, EvaluateWidensAnIntervalThatIsNotEmpty)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->AddKey(0.25f, kBlack, 0.5f);
    gradient->AddKey(0.75f, kWhite, 0.5f);
    CV_Colour colour;
    CV_ConstancyInterval interval;
    interval.low = interval.high = 0.5f;
    gradient->Evaluate(0.9f, &colour, &interval);
    EXPECT_FLOAT_EQ(interval.low, 0.5f);
    EXPECT_FLOAT_EQ(interval.high, 1.0f);
    gradient->Evaluate(0.1f, &colour, &interval);
    EXPECT_FLOAT_EQ(interval.low, 0.0f);
    EXPECT_FLOAT_EQ(interval.high, 1.0f);
}

// Outside the keys, or with a single key, the key colour comes back bit for bit. A blend between
// keys has each channel clamped to [0,1], which gives alpha 1 from 3.
TEST(ColourGradient, RgbEndsAndASingleKeyAreReturnedUnclampedAndBlendsClamped)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->SetHslMode(false);
    const CV_Colour bright{2.0f, -1.0f, 0.5f, 3.0f};
    gradient->AddKey(0.5f, bright, 0.5f);
    CV_Colour colour;
    gradient->Evaluate(0.1f, &colour, nullptr);
    EXPECT_EQ(std::memcmp(&colour, &bright, sizeof colour), 0);
    gradient->AddKey(1.0f, bright, 0.5f);
    gradient->Evaluate(0.75f, &colour, nullptr);  // between two equal keys: the same colour, clamped
    EXPECT_FLOAT_EQ(colour.r, 1.0f);
    EXPECT_FLOAT_EQ(colour.g, 0.0f);
    EXPECT_FLOAT_EQ(colour.b, 0.5f);
    EXPECT_FLOAT_EQ(colour.a, 1.0f);
    gradient->Evaluate(0.25f, &colour, nullptr);
    EXPECT_FLOAT_EQ(colour.r, 2.0f);
}

TEST(ColourGradient, HslModeBlendsTheHueAsAPlainNumber)
{
    // Red has hue 1 (6/6) and blue 4/6: halfway is 5/6, magenta, not the purple of the short way.
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->AddKey(0.0f, kRed, 0.5f);
    gradient->AddKey(1.0f, kBlue, 0.5f);
    CV_Colour colour;
    gradient->Evaluate(0.5f, &colour, nullptr);
    EXPECT_NEAR(colour.r, 1.0f, 1e-5);
    EXPECT_NEAR(colour.g, 0.0f, 1e-5);
    EXPECT_NEAR(colour.b, 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(colour.a, 1.0f);
    // The ends come from the key's hue, saturation and lightness, with alpha 1.
    const CV_Colour seeThrough{1, 0, 0, 0.25f};
    gradient->ClearKeys();
    gradient->AddKey(0.5f, seeThrough, 0.5f);
    // A single key evaluated before its position goes through hue, saturation and lightness, so
    // alpha becomes 1 and not 0.25.
    gradient->Evaluate(0.0f, &colour, nullptr);
    EXPECT_NEAR(colour.r, 1.0f, 1e-6);
    EXPECT_NEAR(colour.g, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(colour.a, 1.0f);
}

TEST(ColourGradient, KeysAreSortedAndEqualPositionsKeepTheirOrder)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    const float positions[] = {0.5f, 0.25f, 0.5f, 1.0f, 0.0f, 0.5f};
    // The loop index is stored as the weight, so each key's weight records the order it was added
    // in.
    for (int i = 0; i < 6; ++i) gradient->AddKey(positions[i], kWhite, static_cast<float>(i));
    CV_TypedArray<CV_GradientKey> keys(8);
    keys.Append(CV_GradientKey{});  // emptied first
    gradient->GetKeys(keys);
    ASSERT_EQ(keys.Count(), 6u);
    // The three keys at 0.5 keep the order they were added in: 0, 2, 5.
    const float order[] = {4, 1, 0, 2, 5, 3};  // the weights carry the order of insertion
    for (CV_UInt32 i = 0; i < 6; ++i) EXPECT_EQ(keys[i].weight, order[i]) << i;
    gradient->ClearKeys();
    gradient->GetKeys(keys);
    EXPECT_EQ(keys.Count(), 0u);
}

TEST(ColourGradient, PaletteOfTheWorkedExample)
{
    CountingGradient gradient;
    gradient.SetHslMode(false);
    gradient.AddKey(0.0f, kBlack, 0.5f);
    gradient.AddKey(1.0f, kWhite, 0.5f);
    CV_UInt32 palette[256];
    gradient.BuildPalette(palette);
    // Entry 128 is t 0.5, which gives grey 0.5; 0.5*255 = 127.5 truncates to 127.
    EXPECT_EQ(palette[128], Grey(127));
    EXPECT_EQ(palette[0], 0u);
    EXPECT_EQ(gradient.evaluations, 256);  // the whole palette lies inside the key span
    // The red channel never falls from one entry to the next.
    for (int i = 1; i < 256; ++i) EXPECT_GE(palette[i] & 0xFF, palette[i - 1] & 0xFF) << i;
}

// The palette evaluates once for the stretch up to the first key, once for the stretch from the
// last key, and once for every entry in between.
struct PaletteCase {
    std::vector<float> positions;
    int evaluations;
};

class GradientPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(GradientPalette, EvaluatesOnlyWhereTheColourCanChange)
{
    const PaletteCase& c = GetParam();
    CountingGradient counted;
    counted.SetHslMode(false);
    // Keys alternate black and white, so adjacent keys differ.
    for (std::size_t k = 0; k < c.positions.size(); ++k) counted.AddKey(c.positions[k], k % 2 ? kWhite : kBlack, 0.5f);
    CV_UInt32 palette[256];
    // 0xAB fill makes any entry that BuildPalette leaves unwritten show up.
    std::memset(palette, 0xAB, sizeof palette);
    counted.BuildPalette(palette);
    EXPECT_EQ(counted.evaluations, c.evaluations);
    // Each entry equals what its own evaluation gives.
    for (int i = 0; i < 256; ++i) {
        CV_Colour colour;
        // Entry i is evaluated at i/256.
        counted.Evaluate(static_cast<float>(i) / 256.0f, &colour, nullptr);
        EXPECT_EQ(palette[i], tc::PaletteEntry(colour)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GradientPalette,
                         ::testing::Values(PaletteCase{{}, 1}, PaletteCase{{0.5f}, 1}, PaletteCase{{0.0f, 1.0f}, 256},
                                           PaletteCase{{0.25f, 0.75f}, 129},  // 0..64 and 192..255 once each
                                           PaletteCase{{0.1f, 0.2f, 0.6f, 0.9f}, 1 + 205 + 1},
                                           PaletteCase{{0.5f, 0.5f}, 2}));

TEST(ColourGradient, PaletteStretchesBeforeAndAfterTheKeysHoldTheEndColours)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->SetHslMode(false);
    gradient->AddKey(0.25f, CV_Colour{1, 0, 0, 1}, 0.5f);
    gradient->AddKey(0.75f, CV_Colour{0, 0, 1, 1}, 0.5f);
    CV_UInt32 palette[256];
    gradient->BuildPalette(palette);
    // Entries up to 64 hold the first key's red, and entries from 192 hold the last key's blue.
    for (int i = 0; i <= 64; ++i) EXPECT_EQ(palette[i], 0xFFu) << i;
    for (int i = 192; i < 256; ++i) EXPECT_EQ(palette[i], 0xFF0000u) << i;
    // Entry 65 lies inside the span and is blended.
    EXPECT_NE(palette[65], 0xFFu);
}

TEST(ColourGradient, NoKeysGiveAZeroPalette)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    CV_UInt32 palette[256];
    std::memset(palette, 0xAB, sizeof palette);
    gradient->BuildPalette(palette);
    // With no keys, both the palette and Evaluate give all zeros.
    for (CV_UInt32 entry : palette) EXPECT_EQ(entry, 0u);
    CV_Colour colour{9, 9, 9, 9};
    gradient->Evaluate(0.5f, &colour, nullptr);
    EXPECT_EQ(colour.r + colour.g + colour.b + colour.a, 0.0f);
}

TEST(ColourGradient, PaletteEntriesTruncateEachChannel)
{
    struct Case {
        CV_Colour colour;
        CV_UInt32 entry;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each channel is multiplied by 255, truncated and kept to one byte; alpha is ignored. 0.999
    // gives 254.7, so 254; 0.004 gives 1.02, so 1; 0.0039 gives 0.99, so 0.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 1}, Grey(127)},
        {{1, 0, 0, 0.5f}, 0xFFu},
        {{0, 1, 0, 0}, 0xFF00u},
        {{0, 0, 1, 0}, 0xFF0000u},
        {{0.999f, 0.004f, 0.0039f, 0}, 254u | 1u << 8 | 0u << 16},
        {{2.0f, 0, 0, 0}, 0xFEu},     // 510 to one byte
        {{nan, 1e20f, -1e20f, 0}, 0}, // beyond the integer range: nothing
    };
    for (const Case& c : cases) EXPECT_EQ(tc::PaletteEntry(c.colour), c.entry) << c.colour.r;
}

struct HslCase {
    CV_Colour rgb;
    float hue, saturation, lightness;
};

class ColourConversion : public ::testing::TestWithParam<HslCase> {};

TEST_P(ColourConversion, RgbToHslAndBack)
{
    const HslCase& c = GetParam();
    float h, s, l;
    // Hue is measured in sixths, with red at 1 rather than 0. Greys have hue 0 and saturation 0.
    tc::RgbToHsl(c.rgb, h, s, l);
    EXPECT_NEAR(h, c.hue, 1e-6);
    EXPECT_NEAR(s, c.saturation, 1e-6);
    EXPECT_NEAR(l, c.lightness, 1e-6);
    CV_Colour back{0.5f, 0.5f, 0.5f, 0.5f};
    tc::HslToRgb(h, s, l, back);
    EXPECT_NEAR(back.r, c.rgb.r, 1e-5);
    EXPECT_NEAR(back.g, c.rgb.g, 1e-5);
    EXPECT_NEAR(back.b, c.rgb.b, 1e-5);
    EXPECT_FLOAT_EQ(back.a, l > 0 ? 1.0f : 0.5f);  // no lightness: alpha untouched
}

// For (0.2, 0.4, 0.6): lightness (0.2+0.6)/2 = 0.4, and saturation (0.6-0.2)/(2*0.4) = 0.5.
INSTANTIATE_TEST_SUITE_P(Colours, ColourConversion,
                         ::testing::Values(HslCase{{1, 0, 0, 1}, 1.0f, 1, 0.5f},  // red lies at the top of the range
                                           HslCase{{1, 1, 0, 1}, 1 / 6.0f, 1, 0.5f}, HslCase{{0, 1, 0, 1}, 2 / 6.0f, 1, 0.5f},
                                           HslCase{{0, 1, 1, 1}, 3 / 6.0f, 1, 0.5f}, HslCase{{0, 0, 1, 1}, 4 / 6.0f, 1, 0.5f},
                                           HslCase{{1, 0, 1, 1}, 5 / 6.0f, 1, 0.5f}, HslCase{{0.5f, 0.5f, 0.5f, 1}, 0, 0, 0.5f},
                                           HslCase{{1, 1, 1, 1}, 0, 0, 1}, HslCase{{0, 0, 0, 1}, 0, 0, 0},
                                           HslCase{{0.75f, 0.25f, 0.25f, 1}, 1.0f, 0.5f, 0.5f},
                                           HslCase{{0.2f, 0.4f, 0.6f, 1}, 7 / 12.0f, 0.5f, 0.4f},
                                           HslCase{{1.0f, 0.8f, 0.6f, 1}, 1 / 12.0f, 1.0f, 0.8f}));

TEST(ColourConversion, HslToRgbEdges)
{
    CV_Colour colour{0.1f, 0.2f, 0.3f, 0.4f};
    // A hue of 2 lies in no sector, so R, G and B stay as they were but alpha is still set to 1.
    tc::HslToRgb(2.0f, 1.0f, 0.5f, colour);  // no sector: R, G, B kept, alpha 1
    EXPECT_FLOAT_EQ(colour.r, 0.1f);
    EXPECT_FLOAT_EQ(colour.g, 0.2f);
    EXPECT_FLOAT_EQ(colour.b, 0.3f);
    EXPECT_FLOAT_EQ(colour.a, 1.0f);
    colour = CV_Colour{0.1f, 0.2f, 0.3f, 7.0f};
    tc::HslToRgb(0.3f, 0.5f, -2.0f, colour);  // lightness clamped to 0: black, alpha untouched
    EXPECT_EQ(colour.r + colour.g + colour.b, 0.0f);
    EXPECT_FLOAT_EQ(colour.a, 7.0f);
    tc::HslToRgb(0.3f, 5.0f, 2.0f, colour);  // both clamped: white
    EXPECT_FLOAT_EQ(colour.r, 1.0f);
    EXPECT_FLOAT_EQ(colour.b, 1.0f);
    // NaN and 1e30 hues fall in no sector, and the test only requires that these calls return.
    tc::HslToRgb(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.5f, colour);  // no sector, no fault
    tc::HslToRgb(1e30f, 1.0f, 0.5f, colour);
}

// Two keys, stored: the flag, two marked keys of nine floats, the end marker.
Bytes TwoKeyForm()
{
    Bytes bytes;
    auto put = [&](float value) {
        unsigned char b[4];
        std::memcpy(b, &value, 4);
        bytes.insert(bytes.end(), b, b + 4);
    };
    // The first byte is the HSL flag, which is off here. Each key is a 1 followed by nine floats:
    // position, hue, saturation, lightness, R, G, B, A and weight.
    bytes.push_back(0);
    bytes.push_back(1);
    for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f}) put(v);
    bytes.push_back(1);
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f}) put(v);
    bytes.push_back(0);
    return bytes;
}

TEST(ColourGradient, StoredFormOfTwoKeys)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    gradient->SetHslMode(false);
    gradient->AddKey(0.0f, kBlack, 0.5f);
    gradient->AddKey(1.0f, kWhite, 0.5f);
    auto sink = tctest::Make<tctest::RecordingSink>();
    CV_QueryRequired<CVI_Serializable>(gradient.Get())->Save(sink.Get());
    // 76 = 1 flag + 2 × (1 marker + 36 float bytes) + 1 end byte.
    ASSERT_EQ(sink->bytes.size(), 76u);
    EXPECT_EQ(sink->bytes, TwoKeyForm());

    CV_Ptr<CVI_ColourGradient> copy = NewGradient();
    copy->AddKey(0.3f, kRed, 0.1f);  // replaced by the loaded keys
    CV_Ptr<CVI_IStream> in = tctest::Reader(TwoKeyForm());
    CV_QueryRequired<CVI_Serializable>(copy.Get())->Load(in.Get());
    EXPECT_FALSE(copy->GetHslMode());
    CV_TypedArray<CV_GradientKey> original(8), loaded(8);
    gradient->GetKeys(original);
    copy->GetKeys(loaded);
    ASSERT_EQ(loaded.Count(), 2u);
    // The loaded keys must equal the saved ones bit for bit.
    EXPECT_EQ(std::memcmp(&original[0], &loaded[0], 2 * sizeof(CV_GradientKey)), 0);
}

TEST(ColourGradient, GraphRoundTripKeepsEveryBit)
{
    CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
    // A name is set so that the object writer's stream carries it along with the gradient's own
    // data.
    CV_QueryRequired<CVI_Named>(gradient.Get())->SetName("sunset");
    // The odd positions include a denormal and 1/3, so any loss of precision would change the
    // bits.
    const float odd[] = {0.1f, 1.0f / 3.0f, std::numeric_limits<float>::denorm_min(), 0.7f};
    for (float p : odd) gradient->AddKey(p, CV_Colour{p, 1 - p, p * p, 0.5f}, p);
    auto sink = tctest::Make<tctest::RecordingSink>();
    sink->GetObjectWriter()->WriteObject(gradient.Get());
    CV_Ptr<CVI_IStream> in = tctest::Reader(sink->bytes);
    CV_Ptr<CV_Object> object(in->GetObjectReader()->ReadObject());
    CVI_ColourGradient* copy = CV_Query<CVI_ColourGradient>(object.Get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(object->ClassId(), CV_CLSID_ColourGradient);
    // The copy stays in HSL mode, as the original was never switched to RGB.
    EXPECT_TRUE(copy->GetHslMode());
    CV_TypedArray<CV_GradientKey> a(8), b(8);
    gradient->GetKeys(a);
    copy->GetKeys(b);
    ASSERT_EQ(b.Count(), 4u);
    EXPECT_EQ(std::memcmp(&a[0], &b[0], 4 * sizeof(CV_GradientKey)), 0);
    CV_UInt32 p1[256], p2[256];
    gradient->BuildPalette(p1);
    copy->BuildPalette(p2);
    // Equal keys must give identical palettes.
    EXPECT_EQ(std::memcmp(p1, p2, sizeof p1), 0);
}

TEST(ColourGradient, DamagedStoredFormsFailWithStreamErrors)
{
    const Bytes whole = TwoKeyForm();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
        // The source delivers the cut bytes in pieces of 7, so reads cross piece boundaries. Every
        // cut must fail with CV_E_READ.
        auto source = tctest::Make<tctest::PieceSource>(Bytes(whole.begin(), whole.begin() + cut), 7);
        EXPECT_EQ(tctest::ErrorOf([&] { CV_QueryRequired<CVI_Serializable>(gradient.Get())->Load(source.Get()); }), CV_E_READ) << cut;
        CV_UInt32 palette[256];
        // BuildPalette must still work on whatever keys a cut load left behind.
        gradient->BuildPalette(palette);  // whatever was read is still a usable gradient
    }
    // Offsets 1 and 38 are the two key markers and 75 is the end marker. Any marker value other
    // than 0 or 1 gives CV_E_FAIL.
    for (std::size_t at : {std::size_t{1}, std::size_t{38}, std::size_t{75}}) {
        Bytes bad = whole;
        bad[at] = 2;
        CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
        CV_Ptr<CVI_IStream> in = tctest::Reader(bad);
        EXPECT_EQ(tctest::ErrorOf([&] { CV_QueryRequired<CVI_Serializable>(gradient.Get())->Load(in.Get()); }), CV_E_FAIL) << at;
    }
}

TEST(ColourGradient, LoadedKeysOutOfOrderOrNotNumbersDoNoHarm)
{
    Bytes bytes;
    auto put = [&](float value) {
        unsigned char b[4];
        std::memcpy(b, &value, 4);
        bytes.insert(bytes.end(), b, b + 4);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The keys are out of order and include NaN, infinities, and weights and colours outside
    // [0,1].
    const float keys[][9] = {{0.9f, 5.0f, 2.0f, 0.5f, 1, 0, 0, 1, 7.0f},
                             {0.1f, -3.0f, 0.5f, 0.5f, 0, 1, 0, 1, -4.0f},
                             {nan, nan, nan, nan, nan, nan, nan, nan, nan},
                             {0.5f, inf, -inf, inf, inf, -inf, 1, 1, inf},
                             {0.5f, 0.2f, 0.5f, 0.5f, 0, 0, 1, 1, 0.5f}};
    // Both blend modes are tried: byte 0 for RGB and 1 for HSL.
    for (CV_Byte hsl : {0, 1}) {
        bytes.clear();
        bytes.push_back(hsl);
        for (const auto& key : keys) {
            bytes.push_back(1);
            for (float v : key) put(v);
        }
        bytes.push_back(0);
        CV_Ptr<CVI_ColourGradient> gradient = NewGradient();
        CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
        // Such keys still load without error.
        CV_QueryRequired<CVI_Serializable>(gradient.Get())->Load(in.Get());
        CV_UInt32 palette[256];
        gradient->BuildPalette(palette);
        // Evaluating at NaN, the infinities and positions outside [0,1] only has to return; no
        // results are checked.
        for (float t : {nan, -inf, inf, -1.0f, 0.0f, 0.3f, 0.5f, 0.95f, 2.0f}) {
            CV_Colour colour;
            CV_ConstancyInterval interval;
            gradient->Evaluate(t, &colour, &interval);
        }
    }
}

}  // namespace
