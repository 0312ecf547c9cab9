// The library's parser (Cartesian split trees, explicit work stack, postfix program with folded
// constants and merged operands) against the plain recursive reference: for many formulas, the
// same verdict, and where both parse, the same bits for every set of variable values, rand()
// included (each evaluation starts from the same seed, so both draw the same numbers in the
// same order).
#include "expression/reference_parser.h"

#include "expression/formula.h"
#include "tarncore/errors.h"
#include "tarncore/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

namespace f = tc::formula;

// Produces formula text from a seeded mt19937, so every run of a test sees the same inputs.
// Structured follows the grammar, and Soup strings pieces together at random.
class FormulaMaker {
public:
    explicit FormulaMaker(unsigned seed) : m_random(seed) {}

    // A formula built from the grammar, with the language's odd corners mixed in.
    std::string Structured(int depth)
    {
        std::string s;
        Expression(s, depth);
        return s;
    }

    // Tokens in any order: mostly errors, some odd acceptances.
    std::string Soup(int length)
    {
        // "(", ")", "+" and "-" each appear twice, so they are drawn about twice as often as the
        // other 22 entries.
        static const char* pieces[] = {"1", "2", "x", "w", "PI", "sin", "cos", "rand", "(", ")", "(", ")", "+", "-",
                                       "*", "/", "^", " ", "0.5", "ln", "sqrt", "abs", "-", "+", "3e2", "foo"};
        std::string s;
        // sizeof pieces / sizeof *pieces is the entry count (26), so Pick returns an index from 0
        // to 25.
        for (int i = 0; i < length; ++i) s += pieces[Pick(sizeof pieces / sizeof *pieces)];
        return s;
    }

private:
    // Uniform over 0..n-1. Every caller passes an n of at least 2.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random); }

    void Blank(std::string& s)
    {
        // One draw in eight adds a blank, split evenly between a space and a tab. This puts blanks
        // inside words as well as between tokens.
        if (Pick(8) == 0) s += Pick(2) ? " " : "\t";
    }

    void Operand(std::string& s)
    {
        // Besides plain numbers, the list holds words such as "2x", "foo", "1e" and "1d1", so both
        // parsers see the lexer's readings of odd words.
        static const char* literals[] = {"0", "1", "2", "3", "0.5", "2.5e1", "1d1", ".25", "7.", "10", "100", "1e39",
                                         "0.1", "123456789", "3.14159", "2x", "foo", "1e", "00012.500"};
        static const char* variables[] = {"w", "x", "y", "z", "W", "X", "Y", "Z"};
        // Cases 0–1 give a literal (2 in 5), cases 2–3 a variable (2 in 5), and the rest PI or pi
        // (1 in 5).
        switch (Pick(5)) {
        case 0:
        case 1: s += literals[Pick(sizeof literals / sizeof *literals)]; break;
        case 2:
        case 3: s += variables[Pick(8)]; break;
        default: s += Pick(2) ? "PI" : "pi"; break;
        }
    }

    void Expression(std::string& s, int depth)
    {
        Blank(s);
        // Depth 0 ends the recursion with a single operand. Each call lowers the depth by one, so
        // Structured(d) nests at most d levels.
        if (depth <= 0) return Operand(s);
        static const char* functions[] = {"sin", "cos", "tan", "asin", "acos", "atan", "sqrt", "abs", "exp", "ln", "rand", "SIN", "Exp"};
        static const char ops[] = {'+', '-', '*', '/', '^'};
        // Cases 0–3 each have a chance of 1 in 9, and the binary default has 5 in 9. Most formulas
        // therefore grow as trees of operators.
        switch (Pick(9)) {
        case 0: Operand(s); break;
        case 1:
            s += functions[Pick(sizeof functions / sizeof *functions)];
            s += '(';
            Expression(s, depth - 1);
            s += ')';
            break;
        case 2:
            s += '(';
            Expression(s, depth - 1);
            s += ')';
            break;
        case 3:
            // One time in three a leading sign is added, and two thirds of those are '-'.
            if (Pick(3) == 0) s += Pick(3) ? '-' : '+';
            Expression(s, depth - 1);
            break;
        default:
            Expression(s, depth - 1);
            Blank(s);
            s += ops[Pick(5)];
            if (Pick(40) == 0) s += '-';  // 2+-3 parses, 2*-3 does not
            Expression(s, depth - 1);
            break;
        }
    }

    std::mt19937 m_random;
};

const float kInf = std::numeric_limits<float>::infinity();
// Seven rows of w, x, y, z in that order. They include -0, both infinities, NaN, 1e30 and a
// denormal-adjacent 1e-3, so signed zero, overflow and NaN paths get evaluated.
const float kVariableSets[][4] = {
    {0.0f, 0.0f, 0.0f, 0.0f},       {1.0f, 2.0f, 3.0f, 4.0f},          {-1.5f, 0.25f, 100.0f, -7.0f},
    {0.5f, -0.5f, 3.1415927f, 1e-3f}, {-0.0f, kInf, -kInf, 1e30f},     {std::nanf(""), 2.0f, 0.75f, -3.0f},
    {12345.678f, -0.001f, 88.5f, 0.9999f},
};

// Compares representations, so -0 differs from 0 and a NaN must match a NaN's exact bits. With ==,
// NaN would never equal itself.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Parses `text` both ways; returns the number of evaluations compared (0 when both refuse).
int Compare(const std::string& text, int& parsed)
{
    // The order matches the columns of kVariableSets, which reach both evaluators as values[0..3].
    CV_String names[4] = {"w", "x", "y", "z"};
    f::Buffer<f::Token> tokens;
    bool lexed = true;
    try {
        f::Lex(text.c_str(), names, tokens);
    } catch (long) {
        lexed = false;
    }
    // Both parsers read the same token list, so a text the lexer refuses says nothing about the
    // parsers and is skipped.
    if (!lexed) return 0;
    std::unique_ptr<reference::Node> tree;
    try {
        tree = reference::Parse(std::vector<f::Token>(tokens.Data(), tokens.Data() + tokens.Size()));
    } catch (long e) {
        // The reference reports refusal by throwing, which leaves tree null. Any code other than
        // CV_E_FAIL is a failure of its own.
        EXPECT_EQ(e, CV_E_FAIL);
    }
    f::Program program;
    CV_HRESULT error = 0;
    try {
        program.Parse(tokens.Data(), tokens.Size());
    } catch (long e) {
        error = static_cast<CV_HRESULT>(e);
    }
    EXPECT_EQ(tree != nullptr, error == 0) << "verdicts differ for \"" << text << "\"";
    // parsed counts only texts both sides accept, and only those are evaluated.
    if (!tree || error) return 0;
    ++parsed;
    int compared = 0;
    for (const auto& values : kVariableSets) {
        // Each side is reseeded right before it runs. Reseeding once per row would hand the
        // program the draws that follow the reference's.
        std::srand(1234);
        float expected = reference::Result(*tree, values);
        std::srand(1234);
        float actual = program.Run(values);
        EXPECT_TRUE(SameBits(expected, actual)) << "\"" << text << "\" with " << values[0] << ", " << values[1] << ", "
                                                << values[2] << ", " << values[3] << ": tree " << expected << ", program " << actual;
        ++compared;
    }
    return compared;
}

TEST(FormulaDifferential, StructuredFormulasAgreeBitForBit)
{
    FormulaMaker maker(20261213);
    int parsed = 0;
    // The depth cycles 1..6 (i = 0 gives 1, i = 5 gives 6). The loop stops at the first failure so
    // one disagreement does not flood the log.
    for (int i = 0; i < 30000 && !HasFailure(); ++i) Compare(maker.Structured(1 + i % 6), parsed);
    EXPECT_GT(parsed, 20000);  // the grammar makes mostly valid formulas: the comparison is not vacuous
}

TEST(FormulaDifferential, TokenSoupGetsTheSameVerdictAndValue)
{
    FormulaMaker maker(77);
    int parsed = 0;
    // Soup lengths cycle from 1 to 9 pieces. Most soups fail to parse, hence the lower threshold
    // below.
    for (int i = 0; i < 60000 && !HasFailure(); ++i) Compare(maker.Soup(1 + i % 9), parsed);
    EXPECT_GT(parsed, 1000);
}

TEST(FormulaDifferential, HandPickedOddities)
{
    // The list mixes texts both sides should refuse with ones they should accept. Each is checked
    // for verdict and, where accepted, for value.
    const char* texts[] = {"+(1)", "-(1)", "+-3", "+-3*2+1", "--3", "1++2", "1-+2", "+", "-", "()", "(())", "((1))",
                           "sin(1)(2)", "sin(1)sin(2)", "sin(x)^2", "2 sin(x)", "sin x", "sin()", "(1)+(2)", ")(",
                           "1+)(+1", "(1+2))*((3", "-sin(x)", "-(-(-x))", "2^-1", "2*-3", "1/-2", "-2^2", "rand(x)+rand(y)",
                           "x-y-z-w", "x/y/z", "x^y^z", "2*3/4", "2-3+4", "sin(cos(tan(x)))", "(((x)))+((y))",
                           "-(x)-(y)", "+x+y", "++x", "0-", "*2", "2*", "(2)(3)", "sin(x)+", "exp(ln(x))", "pi*PI*Pi"};
    int parsed = 0;
    for (const char* t : texts) Compare(t, parsed);
    EXPECT_GT(parsed, 20);
}

// The same through the class: the object's formula behaves as the program does.
TEST(FormulaDifferential, TheClassEvaluatesAsTheProgram)
{
    FormulaMaker maker(5);
    // One object serves every iteration; each Parse replaces its formula. Its variable names are
    // never set here, so it must resolve w, x, y, z as names does.
    CV_Ptr<CVI_IExpression> expression = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
    CV_String names[4] = {"w", "x", "y", "z"};
    for (int i = 0; i < 2000; ++i) {
        std::string text = maker.Structured(1 + i % 5);
        f::Buffer<f::Token> tokens;
        f::Program program;
        try {
            f::Lex(text.c_str(), names, tokens);
            program.Parse(tokens.Data(), tokens.Size());
        } catch (long) {
            // Texts the library refuses are skipped before the object is asked, so only successful
            // parses are compared.
            continue;
        }
        expression->Parse(text.c_str());
        for (const auto& v : kVariableSets) {
            std::srand(99);
            float a = program.Run(v);
            std::srand(99);
            float b = expression->Evaluate(v[0], v[1], v[2], v[3]);
            // ASSERT ends the test at the first mismatch, reporting the text that caused it.
            ASSERT_TRUE(SameBits(a, b)) << text;
        }
    }
}

}  // namespace
