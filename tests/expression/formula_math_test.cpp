// The evaluator's own mathematics against the C library's long double functions, rounded to
// single precision: every result must be the correctly rounded one (the functions are
// accurate far below half a unit of a float), over ordinary and extreme arguments.
#include "expression/formula_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

namespace f = tc::formula;

// Gives the exact bit pattern so comparisons tell +0 from -0, where == would call them equal;
// memcpy reads the bits without breaking aliasing rules.
std::uint32_t BitsOf(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Function {
    const char* name;
    float (*mine)(float);
    long double (*reference)(long double);
    float lo, hi;  // uniform arguments from this range; then arbitrary finite floats
    // Arguments for which this returns false are skipped, not counted as checked.
    bool (*inDomain)(float);
};

bool Everywhere(float) { return true; }
// Open interval, so the uniform range's endpoints -1 and 1 are skipped.
bool Unit(float v) { return v > -1 && v < 1; }
bool Positive(float v) { return v > 0; }
// Arguments from about 88.7 up to 100 still run: expl's result there exceeds the float range and
// rounds to infinity, so overflow is checked too.
bool ExpRange(float v) { return v < 100; }

const Function kFunctions[] = {
    {"sin", f::Sin, [](long double v) { return sinl(v); }, -10, 10, Everywhere},
    {"cos", f::Cos, [](long double v) { return cosl(v); }, -10, 10, Everywhere},
    {"tan", f::Tan, [](long double v) { return tanl(v); }, -10, 3.14f, Everywhere},
    {"asin", f::Asin, [](long double v) { return asinl(v); }, -1, 1, Unit},
    {"acos", f::Acos, [](long double v) { return acosl(v); }, -1, 1, Unit},
    {"atan", f::Atan, [](long double v) { return atanl(v); }, -10, 10, Everywhere},
    {"exp", f::Exp, [](long double v) { return expl(v); }, -110, 100, ExpRange},
    {"log", f::Log, [](long double v) { return logl(v); }, 0, 10, Positive},
};

class FormulaMath : public ::testing::TestWithParam<Function> {};

TEST_P(FormulaMath, RoundsCorrectlyOverOrdinaryAndExtremeArguments)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the MinGW run-time's long double functions are no reference (the golden tests cover this target)";
#else
    const Function& fn = GetParam();
    // Fixed seed, so a reported failing argument comes back on every run.
    std::mt19937 random(11);
    int checked = 0;
    for (int i = 0; i < 400000; ++i) {
        float v;
        // Odd steps draw from the function's range; even steps reinterpret 32 random bits,
        // reaching subnormals, huge magnitudes and negative zero, with infinities and NaNs
        // dropped.
        if (i % 2) {
            v = std::uniform_real_distribution<float>(fn.lo, fn.hi)(random);
        } else {
            std::uint32_t b = random();
            std::memcpy(&v, &b, sizeof v);
            if (!std::isfinite(v)) continue;
        }
        if (!fn.inDomain(v)) continue;
        // The reference is computed in long double and rounded once to float; that single rounding
        // is the expected correctly rounded result.
        float expected = static_cast<float>(fn.reference(v));
        ASSERT_EQ(BitsOf(expected), BitsOf(fn.mine(v))) << fn.name << "(" << v << ")";
        ++checked;
    }
    // The uniform half alone gives at most 200000 arguments, and asin or acos may lose a few at
    // ±1, so the raw bit patterns must also land in the domain for this to pass.
    EXPECT_GT(checked, 200000);
#endif
}

// Names each instance after the function, so a failure reads as, for example,
// FormulaMath/Functions.RoundsCorrectly.../log.
INSTANTIATE_TEST_SUITE_P(Functions, FormulaMath, ::testing::ValuesIn(kFunctions),
                         [](const ::testing::TestParamInfo<Function>& info) { return std::string(info.param.name); });

TEST(FormulaPow, RoundsCorrectlyAndFollowsC99SpecialCases)
{
#if !defined(_WIN32)
    std::mt19937 random(12);
    for (int i = 0; i < 400000; ++i) {
        float a = std::uniform_real_distribution<float>(0, 20)(random);
        float b = std::uniform_real_distribution<float>(-30, 30)(random);
        // Every fourth exponent is made whole, and (line below) some bases too; the two conditions
        // never fall on the same i, since i % 8 == 1 is odd.
        if (i % 4 == 0) b = std::round(b);
        if (i % 8 == 1) a = std::round(a);
        float expected = static_cast<float>(powl(a, b));
        ASSERT_EQ(BitsOf(expected), BitsOf(f::Pow(a, b))) << a << "^" << b;
    }
#endif
    // 4097^2 is 16785409, halfway between two floats 2 apart, so ties-to-even gives 16785408.
    // 8388609 is odd, so -2 to that power gives -infinity, while 16777216 is even and gives
    // +infinity.
    const float inf = INFINITY, nan = NAN;
    struct {
        float a, b, expected;
    } cases[] = {
        {2, 10, 1024},       {-2, 3, -8},         {-2, 2, 4},         {4097, 2, 16785408},  {3, 15, 14348907},
        {nan, 0, 1},         {1, nan, 1},         {-1, inf, 1},       {-1, -inf, 1},        {0.5f, inf, 0},
        {0.5f, -inf, inf},   {2, inf, inf},       {2, -inf, 0},       {inf, 2, inf},        {inf, -2, 0},
        {-inf, 3, -inf},     {-inf, -3, -0.0f},   {-inf, 2, inf},     {0, -1, inf},         {-0.0f, -1, -inf},
        {-0.0f, -2, inf},    {-0.0f, 3, -0.0f},   {0, 2, 0},          {-8, 1.0f / 3, nan},  {2, 200, inf},
        {2, -200, 0},        {10, 38, 1e38f},     {2, -149, 1.4e-45f}, {-2, 16777216.0f, inf}, {-2, 8388609.0f, -inf},
    };
    for (const auto& c : cases) {
        float r = f::Pow(c.a, c.b);
        // Only NaN-ness is checked for NaN results; every other case compares bits, so the sign of
        // a zero such as (-0)^3 = -0 must match.
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(r)) << c.a << "^" << c.b;
        else EXPECT_EQ(BitsOf(c.expected), BitsOf(r)) << c.a << "^" << c.b << " gave " << r;
    }
}

}  // namespace

namespace {

// The same bits on every target: a digest of the results of every function over a fixed set of
// arguments (ordinary ones and arbitrary bit patterns). The digest was taken on one target;
// every other target must reproduce it exactly.
std::uint32_t Mix(std::uint32_t hash, float v)
{
    std::uint32_t b = BitsOf(v);
    if (v != v) b = 0x7FC00000;  // NaN-ness is what the evaluator promises for NaNs
    // Folds the four bytes, lowest first: each is xored in, then the hash is multiplied modulo
    // 2^32.
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((b >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

TEST(FormulaMathTargets, GiveTheSameBitsEverywhere)
{
    std::uint32_t state = 1;
    // Linear congruential step with unsigned wraparound; its own generator and conversions keep
    // the argument sequence identical on every standard library.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    auto argument = [&](int i) {
        std::uint32_t r = next();
        if (i % 3 == 0) {
            float v;
            std::memcpy(&v, &r, sizeof v);
            return v;
        }
        // Signed integers scaled by 1e-9 reach about ±2.1, and by 1.5e-8 about ±32.
        return static_cast<float>(static_cast<std::int32_t>(r)) * (i % 3 == 1 ? 1e-9f : 1.5e-8f);
    };
    std::uint32_t hash = 2166136261u;
    // Each argument and next call advances state, so reordering, adding or removing any call
    // changes every later argument and the digest.
    for (int i = 0; i < 300000; ++i) {
        float v = argument(i);
        hash = Mix(hash, f::Sin(v));
        hash = Mix(hash, f::Cos(v));
        hash = Mix(hash, f::Tan(v));
        hash = Mix(hash, f::Atan(v));
        hash = Mix(hash, f::Exp(v));
        if (v > 0) hash = Mix(hash, f::Log(v));
        float u = v - std::floor(v);  // in [0, 1) for finite v
        // False only for infinite or NaN v, where v - floor(v) is NaN.
        if (u == u) {
            // Maps [0, 1) onto [-0.9995, 0.9995), inside the open domain of asin and acos.
            hash = Mix(hash, f::Asin(u * 1.999f - 0.9995f));
            hash = Mix(hash, f::Acos(u * 1.999f - 0.9995f));
        }
        hash = Mix(hash, f::Pow(std::fabs(argument(i + 1)) * 1e-30f, argument(i + 2) * 1e-8f));
        // Integer bases from -20 to 43 with integer exponents from -10 to 29, including negative
        // bases and a zero base.
        hash = Mix(hash, f::Pow(static_cast<float>(next() % 64) - 20.0f, static_cast<float>(next() % 40) - 10.0f));
    }
    // Any change in a single result bit of any function on any argument changes this value.
    EXPECT_EQ(hash, 0x94AD1A5Du) << std::hex << "digest 0x" << hash;
}

}  // namespace
