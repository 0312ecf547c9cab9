// The formula evaluator (class 0x10506): the language's rules one table at a time, golden
// results that must be the same bits on every target, deep and long formulas, rand, and the
// evaluator's use of memory.
#include "expression/formula.h"

#include "support/test_support.h"
#include "tarncore/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using tctest::ErrorOf;
namespace f = tc::formula;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

CV_UInt32 BitsOf(float v)
{
    CV_UInt32 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float FromBits(CV_UInt32 b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

class Expression : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        m_e = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
    }
    void TearDown() override
    {
        m_e.Reset();
        HeapChecked::TearDown();
    }

    CV_Ptr<CVI_IExpression> m_e;

    float Value(const char* text, float w = 0, float x = 0, float y = 0, float z = 0)
    {
        m_e->Parse(text);
        return m_e->Evaluate(w, x, y, z);
    }
    CV_HRESULT ParseError(const char* text)
    {
        return ErrorOf([&] { m_e->Parse(text); });
    }
};

// Expected values compare bit for bit (so -0 differs from 0, and one NaN from another).
#define EXPECT_BITS(expected, actual, what) \
    EXPECT_EQ(BitsOf(expected), BitsOf(actual)) << (what) << ": expected " << (expected) << ", got " << (actual)

TEST_F(Expression, IsAnOrdinaryRegisteredClass)
{
    CV_Ptr<CV_Object> a = CV_Create<CV_Object>(CV_CLSID_Expression);
    CV_Ptr<CV_Object> b = CV_Create<CV_Object>(CV_CLSID_Expression);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->ClassId(), CV_CLSID_Expression);
    EXPECT_NE(a->QueryInterface(0x1003A), nullptr);
    EXPECT_EQ(a->RefCount(), 1u);
    // Each object has its own formula and names.
    CV_Ptr<CVI_IExpression> first = CV_QueryRequired<CVI_IExpression>(a.Get());
    CV_Ptr<CVI_IExpression> second = CV_QueryRequired<CVI_IExpression>(b.Get());
    first->SetVariableNames("p", "q", "r", "s");
    first->Parse("p+1");
    second->Parse("p+1");  // "p" is no name of the second: a literal 0
    EXPECT_EQ(first->Evaluate(5, 0, 0, 0), 6.0f);
    EXPECT_EQ(second->Evaluate(5, 0, 0, 0), 1.0f);
}

TEST_F(Expression, EvaluatesToZeroBeforeAnyFormula)
{
    EXPECT_BITS(0.0f, m_e->Evaluate(1, 2, 3, 4), "no formula");
    EXPECT_EQ(ParseError("("), CV_E_FAIL);
    EXPECT_BITS(0.0f, m_e->Evaluate(1, 2, 3, 4), "after a failed first parse");
}

struct Case {
    const char* text;
    float expected;
};

// The cases the language is known by, each with w, x, y, z = 1, 2, 3, 4.
TEST_F(Expression, EdgeCases)
{
    const Case cases[] = {
        {"1 2", 12.0f},        {"8-4-2", 6.0f},        {"2-3+4", 3.0f},       {"2^3^2", 512.0f},
        {"-2^2", -4.0f},       {"(-3)*2", -6.0f},      {"1/0", 0.0f},         {"1/(-2)", 0.0f},
        {"sqrt(-4)", 0.0f},    {"ln(0)", 0.0f},        {"asin(1)", 0.0f},     {"exp(100)", 0.0f},
        {"exp(1)", 2.71828183f}, {"tan(4)", 0.0f},     {"pi", 3.14159265f},   {"Pi", 3.14159265f},
        {"PI", 3.14159265f},   {"SIN(0)", 0.0f},       {"foo+1", 1.0f},       {"2x", 2.0f},
        {"x", 2.0f},           {"w+x+y+z", 10.0f},     {"W*X*Y*Z", 24.0f},
    };
    for (const Case& c : cases) EXPECT_BITS(c.expected, Value(c.text, 1, 2, 3, 4), c.text);
    EXPECT_EQ(BitsOf(Value("PI")), 0x40490FDBu);
    EXPECT_EQ(BitsOf(f::kRandScale), 0x38000100u);
}

TEST_F(Expression, SyntaxErrorsThrowEFail)
{
    const char* texts[] = {"",       "   ",     "\t \t",  "()",       "(())",    "2*-3",     "1/-2",    "2^-1",
                           "(",      ")",       "(1",     "1)",       ")1(",     "1 + ) ( + 1", "x (y)", "2 (3)",
                           "(2)(3)", "sin(x) y", "2 sin(x)", "sin()",  "sin(1)(2)", "sin(x)2", "+",      "-",
                           "*2",     "2*",      "1+",     "++1",      "1-+2",    "+-3",      "+(1)",    "sin",
                           "sin(",   "sin)",    "x^",     "/",        "1*/2",    "((1)",     "1++",     "sin(1)sin(2)"};
    for (const char* t : texts) EXPECT_EQ(ParseError(t), CV_E_FAIL) << "\"" << t << "\"";
    EXPECT_EQ(ParseError(nullptr), CV_E_FAIL);
}

TEST_F(Expression, AFailedParseKeepsThePreviousFormula)
{
    m_e->Parse("x*10");
    const char* failing[] = {"(", "", "2*-3", "sin()", "123456789012345678901234567890x", "x)"};
    for (const char* t : failing) {
        EXPECT_EQ(ParseError(t), CV_E_FAIL) << t;
        EXPECT_EQ(m_e->Evaluate(0, 7, 0, 0), 70.0f) << "after \"" << t << "\"";
    }
}

// Words: blanks inside words, the 30-byte limit, the order of the tests that name a word.
TEST_F(Expression, Words)
{
    const Case cases[] = {
        {"1 2 3", 123.0f},          {"s in(0)+1", 1.0f},          {"c\to s(0)", 1.0f},
        {"1 . 5", 1.5f},            {"x x", 0.0f},  // "xx" is no variable: a literal 0
        {"sin x", 0.0f},            {"s i n", 0.0f},  // one word "sinx", "sin": see below
        {"e", 0.0f},                {"exp", 0.0f},  // see SyntaxErrors: a function alone does not parse
        {"1e3", 1000.0f},           {"1E3", 1000.0f},             {"1d3", 1000.0f},
        {"1D3", 1000.0f},           {"1e-3", -2.0f},  // "1e" is 1, then minus 3
        {"1e", 1.0f},               {".5", 0.5f},                 {"5.", 5.0f},
        {".", 0.0f},                {"1.2.3", 1.2f},              {"0x10", 0.0f},
        {"inf", 0.0f},              {"nan", 0.0f},                {"1e39", kInf},
        {"1e400", kInf},            {"007", 7.0f},                {"2pi", 2.0f},
        {"123456789012345678901234567890", static_cast<float>(123456789012345678901234567890.0)},  // 30 bytes: the longest word
        {"1.00000005960464477539062501", 1.0f},  // to double (a float tie), then to even
        {"16777217", 16777216.0f},  {"0.1", 0.1f},
    };
    for (const Case& c : cases) {
        if (std::strcmp(c.text, "exp") == 0 || std::strcmp(c.text, "s i n") == 0) {
            EXPECT_EQ(ParseError(c.text), CV_E_FAIL);
            continue;
        }
        EXPECT_BITS(c.expected, Value(c.text, 1, 2, 3, 4), c.text);
    }
    EXPECT_EQ(ParseError("1234567890123456789012345678901"), CV_E_FAIL);  // 31 bytes
    EXPECT_EQ(ParseError("12345678901234 56789012345678901"), CV_E_FAIL);  // blanks do not end a word
    EXPECT_BITS(123.0f, Value("1 2 3 + 0"), "blanks");
}

// Precedence loosest first + - * / ^ functions, each class grouping from the right.
TEST_F(Expression, PrecedenceAndGrouping)
{
    const Case cases[] = {
        {"8-4-2", 6.0f},            {"8/4/2", 4.0f},              {"2*8/4/2", 8.0f},
        {"2-3-4", 3.0f},            {"1-2+3", 2.0f},              {"10-2*3", 4.0f},
        {"2+3*4", 14.0f},           {"2*3^2", 18.0f},             {"(2*3)^2", 36.0f},
        {"2^2^3", 256.0f},          {"(2^2)^3", 64.0f},           {"2+-3", -1.0f},
        {"2--3", 5.0f},             {"--3", 3.0f},                {"1++2", 3.0f},
        {"+1", 1.0f},               {"-(1)", -1.0f},              {"-(-(-2))", -2.0f},
        {"+-3*2+1", -5.0f},         {"((((3))))", 3.0f},          {"(1)+(2)", 3.0f},
        {"sin(0)^2+1", 1.0f},       {"-x", -2.0f},                {"-x^2", -4.0f},
        {"(16777216+1)-16777216", 0.0f},  // each node is rounded to single precision
        {"16777216+1-16777216", 1.0f},    // 16777216 + (1 - 16777216)
    };
    for (const Case& c : cases) EXPECT_BITS(c.expected, Value(c.text, 1, 2, 3, 4), c.text);
    EXPECT_BITS(0.0f, Value("-x", 0, 0), "0 - 0 is +0");
}

TEST_F(Expression, DivisionByANonPositiveNumberIsZero)
{
    struct {
        float w, x, expected;
    } cases[] = {{1, 2, 0.5f},  {-1, 2, -0.5f}, {1, 0, 0.0f},   {1, -0.0f, 0.0f}, {1, -2, 0.0f},   {-1, -2, 0.0f},
                 {0, 0, 0.0f},  {1, kNaN, 0.0f}, {kNaN, 2, kNaN}, {1, kInf, 0.0f},  {1, -kInf, 0.0f}, {kInf, 1e-30f, kInf}};
    m_e->Parse("w/x");
    for (const auto& c : cases) EXPECT_BITS(c.expected, m_e->Evaluate(c.w, c.x, 0, 0), "w/x with w=" + std::to_string(c.w) + " x=" + std::to_string(c.x));
    EXPECT_BITS(0.0f, Value("x/0", 0, kNaN), "NaN / 0");
}

// Whatever NaN arises or comes in, the result is the one quiet NaN 0x7FC00000, so results are
// the same bits however the compiler ordered the operands of a commutative operation.
TEST_F(Expression, NaNResultsAreCanonical)
{
    const float nans[] = {FromBits(0xFFC00000), FromBits(0x7FC00123), FromBits(0xFFFFFFFF), FromBits(0x7F800001)};
    const char* texts[] = {"x", "x*w", "w*x", "abs(x)", "x+1", "1e39*0", "(0-1e39)+1e39", "sin(1e39)", "(0-8)^0.5"};
    for (float n : nans)
        for (const char* t : texts) EXPECT_EQ(BitsOf(Value(t, -n, n)), 0x7FC00000u) << t;
    EXPECT_EQ(BitsOf(Value("x*0+5", 0, FromBits(0xFFC00000))), 0x7FC00000u);
    EXPECT_EQ(BitsOf(Value("x^0", 0, FromBits(0xFFC00000))), BitsOf(1.0f));  // NaN-ness is what counts
}

// Each function inside, on and outside the edges of its domain.
TEST_F(Expression, FunctionDomains)
{
    const float pi = FromBits(0x40490FDB);
    struct {
        const char* text;
        float x, expected;
    } cases[] = {
        {"tan(x)", pi, 0.0f},                   {"tan(x)", FromBits(0x40490FDA), FromBits(0xB4222169)},
        {"tan(x)", -4.0f, FromBits(0xBF94337D)}, {"tan(x)", -1000.0f, FromBits(0xBFBC3395)},
        {"tan(x)", kInf, 0.0f},                 {"tan(x)", -kInf, kNaN},
        {"asin(x)", 1.0f, 0.0f},                {"asin(x)", -1.0f, 0.0f},
        {"asin(x)", 0.5f, FromBits(0x3F060A92)}, {"asin(x)", FromBits(0x3F7FFFFF), FromBits(0x3FC9048A)},
        {"acos(x)", 1.0f, 0.0f},                {"acos(x)", -1.0f, 0.0f},
        {"acos(x)", 0.5f, FromBits(0x3F860A92)}, {"acos(x)", 2.0f, 0.0f},
        {"sqrt(x)", 0.0f, 0.0f},                {"sqrt(x)", -0.0f, 0.0f},
        {"sqrt(x)", 2.0f, FromBits(0x3FB504F3)}, {"sqrt(x)", kNaN, 0.0f},
        {"ln(x)", 0.0f, 0.0f},                  {"ln(x)", -1.0f, 0.0f},
        {"ln(x)", 1.0f, 0.0f},                  {"ln(x)", 10.0f, FromBits(0x40135D8E)},
        {"ln(x)", kInf, kInf},                  {"ln(x)", kNaN, 0.0f},
        {"exp(x)", 100.0f, 0.0f},               {"exp(x)", FromBits(0x42C7FFFF), kInf},
        {"exp(x)", 88.0f, FromBits(0x7EF882B7)}, {"exp(x)", -100.0f, FromBits(0x0000001B)},
        {"exp(x)", -kInf, 0.0f},                {"exp(x)", kNaN, 0.0f},
        {"abs(x)", -0.0f, 0.0f},                {"abs(x)", -kInf, kInf},
        {"sin(x)", -0.0f, -0.0f},               {"sin(x)", kInf, kNaN},
        {"cos(x)", 0.0f, 1.0f},                 {"atan(x)", kInf, FromBits(0x3FC90FDB)},
        {"atan(x)", -1.0f, FromBits(0xBF490FDB)}, {"sin(x)", 1e30f, FromBits(0xBF4A89B0)},
        {"x^0.5", -4.0f, kNaN},                 {"x^3", -2.0f, -8.0f},
        {"x^0", kNaN, 1.0f},                    {"1^x", kNaN, 1.0f},
        {"x^-1", 2.0f, 0.0f},                   {"x^2", 4097.0f, 16785408.0f},
        {"0^x", -1.0f, kInf},                   {"x^200", 2.0f, kInf},
    };
    for (const auto& c : cases) {
        if (std::strcmp(c.text, "x^-1") == 0) {
            EXPECT_EQ(ParseError(c.text), CV_E_FAIL);
            continue;
        }
        EXPECT_BITS(c.expected, Value(c.text, 0, c.x), std::string(c.text) + " at x=" + std::to_string(c.x));
    }
}

// Results that must be the same bits on every target (checked against an independent
// arbitrary-precision evaluation of the same trees, rounded to single precision at every node).
TEST_F(Expression, GoldenResults)
{
    struct {
        const char* text;
        CV_UInt32 expected[2];
    } golden[] = {
        {"sin(x*PI)+w/2", {0x3FC78DDF, 0xBF424EE7}},
        {"cos(x)*cos(y)-sin(x)*sin(y)", {0x3F6BCAA8, 0xBF61A1A0}},
        {"sqrt(x*x+y*y)", {0x3F42F6BB, 0x415093E2}},
        {"exp(-x*x/2)", {0x3F74BC40, 0x3A8B8F9E}},
        {"x^2.5+y^0.5", {0x7FC00000, 0x41EEF341}},
        {"atan(y/x)*z", {0xC0153C5C, 0xBFA439C8}},
        {"ln(1+x)-ln(w)", {0xBE128908, 0x407668D2}},
        {"tan(x)+tan(y)", {0xBF086F8C, 0x00000000}},
        {"asin(x/4)+acos(y/13)", {0x3FD9910C, 0x3FBAC9C5}},
        {"abs(sin(w*10))^3", {0x3E8CCB7E, 0x3F1887DE}},
        {"sin(1e30)+cos(123456)", {0xBFBB529A, 0xBFBB529A}},
        {"exp(88)+exp(y)^z", {0x7EF882B7, 0x7EF882B7}},
        {"w^x^y", {0x40242334, 0x00000000}},
    };
    const float values[2][4] = {{1.5f, 0.3f, -0.7f, 2.0f}, {0.1f, 3.7f, 12.5f, -1.0f}};
    for (const auto& g : golden) {
        m_e->Parse(g.text);
        for (int i = 0; i < 2; ++i) {
            float v = m_e->Evaluate(values[i][0], values[i][1], values[i][2], values[i][3]);
            EXPECT_EQ(BitsOf(v), g.expected[i]) << g.text << " with value set " << i << ": " << v;
        }
    }
}

TEST_F(Expression, VariableNames)
{
    m_e->Parse("x-w");
    m_e->SetVariableNames("a", "b", "c", "d");
    EXPECT_EQ(m_e->Evaluate(1, 2, 3, 4), 1.0f);  // parsed earlier: still positions 2 and 1
    EXPECT_EQ(Value("a+d", 1, 2, 3, 4), 5.0f);
    EXPECT_EQ(Value("A*B+C*D", 1, 2, 3, 4), 14.0f);
    EXPECT_EQ(Value("x+1", 1, 2, 3, 4), 1.0f);  // the old names are gone
    // Functions come before variables, variables before PI; the first matching name wins.
    m_e->SetVariableNames("sin", "pi", "pi", "speed");
    EXPECT_EQ(Value("PI", 1, 2, 3, 4), 2.0f);
    EXPECT_EQ(Value("SPEED*2", 1, 2, 3, 4), 8.0f);
    EXPECT_EQ(ParseError("sin"), CV_E_FAIL);  // a function, not the variable
    // Only ASCII letters fold; other bytes compare as they are.
    m_e->SetVariableNames("\xC4x", "long_name_9", nullptr, "");
    EXPECT_EQ(Value("\xC4X", 1, 2, 3, 4), 1.0f);
    EXPECT_EQ(Value("\xE4x", 1, 2, 3, 4), 0.0f);
    EXPECT_EQ(Value("LONG_NAME_9", 1, 2, 3, 4), 2.0f);
}

// Deep and long formulas: handled without recursion, with the right value.
TEST_F(Expression, DeepNestingAndLongFormulas)
{
    std::string sinNest;
    for (int i = 0; i < 10000; ++i) sinNest += "sin(";
    sinNest += "x";
    sinNest.append(10000, ')');
    m_e->Parse(sinNest.c_str());
    float expected = 0.5f;
    for (int i = 0; i < 10000; ++i) expected = f::ApplyFunction(f::kOpSin, expected);
    EXPECT_BITS(expected, m_e->Evaluate(0, 0.5f, 0, 0), "10,000 nested sin(");

    std::string sums;
    for (int i = 0; i < 10000; ++i) sums += "(1+";
    sums += "1";
    sums.append(10000, ')');
    EXPECT_BITS(10001.0f, Value(sums.c_str()), "10,000 nested (1+");

    std::string terms = "1";
    for (int i = 1; i < 100000; ++i) terms += "+1";
    EXPECT_BITS(100000.0f, Value(terms.c_str()), "100,000 terms");

    std::string differences = "x";
    for (int i = 1; i < 100000; ++i) differences += "-x";  // x-(x-(x-...)): 0 for an even count
    EXPECT_BITS(0.0f, Value(differences.c_str(), 0, 3), "100,000 differences");

    std::string parens(50000, '(');
    parens += "7";
    parens.append(50000, ')');
    EXPECT_BITS(7.0f, Value(parens.c_str()), "50,000 parentheses");

    std::string signs(30000, '-');
    signs += "2";
    EXPECT_BITS(2.0f, Value(signs.c_str()), "30,000 leading minus signs");

    std::string left;
    for (int i = 0; i < 20000; ++i) left += "(";
    left += "x";
    for (int i = 0; i < 20000; ++i) left += ")*x";
    EXPECT_BITS(0.0f, Value(left.c_str(), 0, 0.5f), "20,000 left-nested products underflow to 0");
    EXPECT_BITS(1.0f, Value(left.c_str(), 0, 1.0f), "... and stay 1 for x = 1");
}

TEST_F(Expression, TextsBeyondTheTokenLimitAreRefused)
{
    m_e->Parse("y");
    std::string text = "1";
    text.reserve(2 * f::kMaxTokens + 4);
    while (text.size() < f::kMaxTokens) text += "+1";  // kMaxTokens - 1 tokens... and more
    // Exactly the limit parses.
    std::string atLimit = text.substr(0, f::kMaxTokens - ((f::kMaxTokens % 2) ? 0 : 1));
    ASSERT_EQ(atLimit.size() % 2, 1u);
    EXPECT_BITS(static_cast<float>((atLimit.size() + 1) / 2), Value(atLimit.c_str()), "at the limit");
    std::string beyond = atLimit + "+1";
    m_e->Parse("y");
    EXPECT_EQ(ParseError(beyond.c_str()), CV_E_FAIL);
    EXPECT_EQ(m_e->Evaluate(0, 0, 5, 0), 5.0f);
}

TEST_F(Expression, RandIsUniformWithinItsArgument)
{
    m_e->Parse("rand(x)");
    float lowest = 100, highest = -100;
    for (int i = 0; i < 20000; ++i) {
        float v = m_e->Evaluate(0, 10, 0, 0);
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 10.0f);
        lowest = std::fmin(lowest, v);
        highest = std::fmax(highest, v);
    }
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(highest, 9.99f);
    EXPECT_BITS(0.0f, m_e->Evaluate(0, 0, 0, 0), "rand(0)");
    EXPECT_LE(m_e->Evaluate(0, -5, 0, 0), 0.0f);
    EXPECT_GE(m_e->Evaluate(0, -5, 0, 0), -5.0f);
}

TEST_F(Expression, RandDrawsOneNumberPerCallLeftToRight)
{
    std::srand(4242);
    int r1 = std::rand() & 0x7FFF, r2 = std::rand() & 0x7FFF, r3 = std::rand() & 0x7FFF;
    auto scaled = [](int r, float v) {
        return static_cast<float>(static_cast<double>(r) * static_cast<double>(f::kRandScale) * static_cast<double>(v));
    };
    m_e->Parse("rand(1)-rand(1000)");
    std::srand(4242);
    EXPECT_BITS(scaled(r1, 1) - scaled(r2, 1000), m_e->Evaluate(0, 0, 0, 0), "left operand first");
    m_e->Parse("rand(32767)");
    std::srand(4242);
    EXPECT_BITS(scaled(r1, 32767), m_e->Evaluate(0, 0, 0, 0), "rand(32767)");
    EXPECT_BITS(scaled(r2, 32767), m_e->Evaluate(0, 0, 0, 0), "the next draw");
    EXPECT_BITS(scaled(r3, 32767), m_e->Evaluate(0, 0, 0, 0), "and the next");
    // The largest draw gives exactly the argument.
    EXPECT_BITS(10.0f, scaled(32767, 10.0f), "32767 * (1/32767) * 10");
    // A rand() with a constant argument is drawn every time, never folded at parse time.
    m_e->Parse("rand(100)*0+rand(100)");
    std::srand(4242);
    EXPECT_BITS(0.0f * scaled(r1, 100) + scaled(r2, 100), m_e->Evaluate(0, 0, 0, 0), "two draws");
}

TEST_F(Expression, EvaluateAllocatesNothing)
{
    std::string text = "sin(x*PI)+w/2+rand(y)^2-((((z))))*abs(ln(x))";
    for (int i = 0; i < 200; ++i) text += "+(x-(y-(z-w)))";
    m_e->Parse(text.c_str());
    float before = m_e->Evaluate(1, 2, 3, 4);
    {
        tctest::FailAllocation fail(1);  // the next allocation fails...
        for (int i = 0; i < 100; ++i) m_e->Evaluate(1, 2, 3, 4);
        void* probe = CV_Alloc(16);       // ... and it is still this one
        EXPECT_EQ(probe, nullptr) << "Evaluate allocated";
        CV_Free(probe);
    }
    EXPECT_TRUE(std::isfinite(before));
}

TEST_F(Expression, ParseFailingForMemoryKeepsTheFormula)
{
    m_e->Parse("x+1");
    std::string text = "sin(x)*(y+z)-w^2";
    for (int i = 0; i < 40; ++i) text += "+x";
    int runs = tctest::ForEachAllocationFailure([&] { m_e->Parse(text.c_str()); },
                                                [&] { return m_e->Evaluate(0, 1, 0, 0) == 2.0f; });
    EXPECT_GT(runs, 3);
    CV_Ptr<CVI_IExpression> fresh = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
    fresh->Parse(text.c_str());
    EXPECT_BITS(fresh->Evaluate(1, 1, 1, 1), m_e->Evaluate(1, 1, 1, 1), "the formula that finally parsed");
    m_e->SetVariableNames("a", "b", "c", "d");
    tctest::ForEachAllocationFailure([&] { m_e->SetVariableNames("p", "q", "r", "s"); },
                                     [&] { return Value("a+b", 1, 2, 0, 0) == 3.0f; });
}

// Evaluators share nothing but the C run-time's rand(): one per thread, many threads at once,
// each gets the results a lone evaluator gets.
TEST(ExpressionThreads, IndependentEvaluatorsOnManyThreads)
{
    const char* texts[] = {"sin(x*PI)+w/2", "x^y^z-w", "atan(y/x)*2/PI", "ln(1+x*x)+exp(y/4)", "8-4-2*x", "(((w)))/(x-y)"};
    const int kThreads = 6, kRounds = 3000;
    std::vector<CV_UInt32> expected(6 * kRounds);
    {
        CV_Ptr<CVI_IExpression> e = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
        for (int t = 0; t < 6; ++t) {
            e->Parse(texts[t]);
            for (int i = 0; i < kRounds; ++i) expected[t * kRounds + i] = BitsOf(e->Evaluate(i * 0.5f, i * 0.01f, 1.5f, -0.25f * i));
        }
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CV_Ptr<CVI_IExpression> e = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
            e->SetVariableNames("W", "X", "Y", "Z");  // names are per object
            for (int i = 0; i < kRounds; ++i) {
                if (i % 500 == 0) e->Parse(texts[t % 6]);  // parsing again and again changes nothing
                if (BitsOf(e->Evaluate(i * 0.5f, i * 0.01f, 1.5f, -0.25f * i)) != expected[(t % 6) * kRounds + i]) ++mismatches[t];
                if (i % 1000 == 0) std::rand();  // rand() is shared: using it elsewhere is harmless
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A function token followed by an operand token is an error. Text cannot produce that pair
// (blanks do not end a word: "sin x" is the single word "sinx", a literal 0), so the token
// list is made by hand.
TEST(FormulaParser, AFunctionTakesOnlyAParenthesisedArgument)
{
    const f::Token sinToken{f::kOperator, f::kOpSin, 0}, x{f::kOperand, f::kLeafVariable1 + 1, 0};
    const f::Token open{f::kOperator, f::kOpOpen, 0}, close{f::kOperator, f::kOpClose, 0};
    f::Program program;
    const f::Token bare[] = {sinToken, x};
    EXPECT_EQ(ErrorOf([&] { program.Parse(bare, 2); }), CV_E_FAIL);
    const f::Token called[] = {sinToken, open, x, close};
    program.Parse(called, 4);
    const float values[4] = {0, 0, 0, 0};
    EXPECT_EQ(BitsOf(program.Run(values)), 0u);
}

// The literal reader against the C library's strtod, which is correctly rounded on glibc.
TEST(FormulaLiterals, AgreeWithACorrectlyRoundedStrtod)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows C run-time's strtod is not a correctly rounded reference";
#else
    std::srand(3);
    for (int i = 0; i < 200000; ++i) {
        char word[31];
        int length = 1 + std::rand() % 30, n = 0;
        bool dot = false;
        while (n < length) {
            int r = std::rand() % 14;
            if (r == 10 && !dot) {
                word[n++] = '.';
                dot = true;
            } else if (r == 11 && n > 0 && n + 1 < length) {
                word[n++] = 'e';
                while (n < length) {
                    int limit = n % 3 ? 10 : 4;
                    word[n++] = static_cast<char>('0' + std::rand() % limit);
                }
            } else {
                word[n++] = static_cast<char>('0' + std::rand() % 10);
            }
        }
        word[n] = 0;
        float expected = static_cast<float>(std::strtod(word, nullptr));
        ASSERT_EQ(BitsOf(expected), BitsOf(f::LiteralValue(word, static_cast<CV_UInt32>(n)))) << word;
    }
#endif
}

}  // namespace
