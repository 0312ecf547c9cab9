// The formula evaluator: any text through the class (Parse, then Evaluate with several sets of
// values), and, for texts short enough for its recursion, the same text through the plain
// recursive reference parser of the tests: the verdicts and the bits must agree.
//
// Input: the formula text. An input that starts with '#' carries variable names first:
// "#a,b,c,d\n" followed by the formula.
#include "expression/formula.h"
#include "expression/reference_parser.h"
#include "tarncore/expression.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

const float kValues[][4] = {
    {0, 0, 0, 0}, {1, 2, 3, 4}, {-1.5f, 0.25f, 1e30f, -7}, {std::numeric_limits<float>::infinity(), -0.0f, 1e-40f, 3.1415927f}};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string names[4] = {"w", "x", "y", "z"};
    bool renamed = false;
    if (!input.empty() && input[0] == '#') {
        std::size_t end = input.find('\n');
        std::string line = input.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        input = end == std::string::npos ? std::string() : input.substr(end + 1);
        for (int i = 0; i < 4; ++i) {
            std::size_t comma = line.find(',');
            names[i] = line.substr(0, comma);
            line = comma == std::string::npos ? std::string() : line.substr(comma + 1);
        }
        renamed = true;
    }
    const char* text = input.c_str();  // stops at the first zero byte, as a caller's text would

    CV_Ptr<CVI_IExpression> expression = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
    if (renamed) expression->SetVariableNames(names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str());
    bool parsed = true;
    try {
        expression->Parse(text);
    } catch (long e) {
        if (e != CV_E_FAIL) std::abort();
        parsed = false;
    }
    float results[4];
    for (int i = 0; i < 4; ++i) {
        std::srand(17);
        results[i] = expression->Evaluate(kValues[i][0], kValues[i][1], kValues[i][2], kValues[i][3]);
        if (!parsed && !SameBits(results[i], 0.0f)) std::abort();  // no formula: 0
    }

    if (std::strlen(text) > 400) return 0;  // the reference recurses once per token
    namespace f = tc::formula;
    CV_String cvNames[4] = {names[0].c_str(), names[1].c_str(), names[2].c_str(), names[3].c_str()};
    f::Buffer<f::Token> tokens;
    std::unique_ptr<reference::Node> tree;
    try {
        f::Lex(text, cvNames, tokens);
        tree = reference::Parse(std::vector<f::Token>(tokens.Data(), tokens.Data() + tokens.Size()));
    } catch (long) {
    }
    if ((tree != nullptr) != parsed) std::abort();  // the verdicts differ
    if (!tree) return 0;
    for (int i = 0; i < 4; ++i) {
        std::srand(17);
        if (!SameBits(reference::Result(*tree, kValues[i]), results[i])) std::abort();
    }
    return 0;
}
