/*
 * Parses a token list into a tree by recursive splitting: enclosing parentheses are stripped, a
 * leading sign is rewritten, and the list is split at the lowest-class operator outside
 * parentheses, or else at a function name applied to one parenthesized argument. Binary nodes hold
 * both children; function nodes hold only a right child, which is how Evaluate tells them apart.
 * Evaluate walks the tree with four variable slots, and Result maps every NaN to the library's
 * canonical one so that bit comparisons hold.
 */
#include "expression/reference_parser.h"

#include "tarncore/errors.h"

using tc::formula::Token;
namespace f = tc::formula;

namespace reference {
namespace {

bool IsOp(const Token& t, CV_Byte code) { return t.kind == f::kOperator && t.code == code; }

// Class 0 marks tokens that cannot split: operands and parentheses. Binary operators rank 1 to 5,
// and every other operator, a function, ranks 6 and so loses to any binary operator at depth 0.
int ClassOf(const Token& t)
{
    if (t.kind != f::kOperator) return 0;
    switch (t.code) {
    case f::kOpAdd: return 1;
    case f::kOpSubtract: return 2;
    case f::kOpMultiply: return 3;
    case f::kOpDivide: return 4;
    case f::kOpPower: return 5;
    case f::kOpOpen:
    case f::kOpClose: return 0;
    default: return 6;
    }
}

}  // namespace

std::unique_ptr<Node> Parse(std::vector<Token> list)
{
    // 1. An empty list is an error.
    if (list.empty()) CV_Throw(CV_E_FAIL);
    // 2. Strip enclosing parentheses while they enclose everything.
    while (IsOp(list.front(), f::kOpOpen) && IsOp(list.back(), f::kOpClose) && list.size() >= 2) {
        // Scans only the inner tokens; for "(a)+(b)" the depth drops below zero at the first ")",
        // so the outer pair is kept.
        int depth = 0;
        bool encloses = true;
        for (std::size_t i = 1; i + 1 < list.size(); ++i) {
            if (IsOp(list[i], f::kOpOpen)) ++depth;
            else if (IsOp(list[i], f::kOpClose)) --depth;
            if (depth < 0) {
                encloses = false;
                break;
            }
        }
        if (!encloses) break;
        list.erase(list.begin());
        list.pop_back();
        if (list.empty()) CV_Throw(CV_E_FAIL);
    }
    // 3. Leading sign.
    if (IsOp(list.front(), f::kOpSubtract)) list.insert(list.begin(), Token{f::kOperand, f::kLeafLiteral, 0.0f});
    else if (IsOp(list.front(), f::kOpAdd)) list.erase(list.begin());
    // 4. One token: an operand.
    if (list.size() == 1) {
        if (list[0].kind != f::kOperand) CV_Throw(CV_E_FAIL);
        auto leaf = std::make_unique<Node>();
        leaf->token = list[0];
        return leaf;
    }
    // 5. The split operator: smallest class at depth 0, the first one met among equals.
    int depth = 0, best = -1, bestClass = 100;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (IsOp(list[i], f::kOpOpen)) {
            ++depth;
        } else if (IsOp(list[i], f::kOpClose)) {
            --depth;
        } else if (depth == 0) {
            int c = ClassOf(list[i]);
            // The strict < keeps the first of equal classes. In "a - b + c", '+' (class 1) wins
            // over '-', giving (a - b) + c.
            if (c != 0 && c < bestClass) {
                bestClass = c;
                best = static_cast<int>(i);
            }
        }
    }
    // 6. Unbalanced, or no operator.
    if (depth != 0 || best < 0) CV_Throw(CV_E_FAIL);
    auto node = std::make_unique<Node>();
    node->token = list[best];
    if (bestClass < 6) {
        // 7. Binary split.
        std::vector<Token> left(list.begin(), list.begin() + best), right(list.begin() + best + 1, list.end());
        if (left.empty() || right.empty()) CV_Throw(CV_E_FAIL);
        node->left = Parse(std::move(left));
        node->right = Parse(std::move(right));
        return node;
    }
    // 8. Function split.
    if (best != 0 || list.size() < 2 || !IsOp(list[1], f::kOpOpen) || !IsOp(list.back(), f::kOpClose)) CV_Throw(CV_E_FAIL);
    node->right = Parse(std::vector<Token>(list.begin() + 2, list.end() - 1));
    return node;
}

float Evaluate(const Node& node, const float variables[4])
{
    const Token& t = node.token;
    if (t.kind == f::kOperand) {
        // Four consecutive leaf codes select variables[0] to variables[3]; any other operand
        // yields its literal value.
        if (t.code >= f::kLeafVariable1 && t.code < f::kLeafVariable1 + 4) return variables[t.code - f::kLeafVariable1];
        return t.value;
    }
    // A missing left child marks a function node.
    if (!node.left) return f::ApplyFunction(t.code, Evaluate(*node.right, variables));
    float left = Evaluate(*node.left, variables);
    float right = Evaluate(*node.right, variables);
    return f::ApplyBinary(t.code, left, right);
}

float Result(const Node& node, const float variables[4])
{
    float v = Evaluate(node, variables);
    return v == v ? v : tc::formula::kCanonicalNaN;
}

}  // namespace reference
