// A second parser and evaluator for formulas, written as plainly as the rules read: recursive,
// on token lists, building a tree of nodes that is evaluated recursively. It shares only the
// lexer and the node arithmetic with the library, and serves the differential test: for every
// formula the library's parser and postfix program must agree with it bit for bit.
#pragma once

#include "expression/formula.h"

#include <memory>
#include <vector>

namespace reference {

struct Node {
    tc::formula::Token token;
    std::unique_ptr<Node> left, right;
};

// Throws CV_E_FAIL (as long) on a syntax error.
std::unique_ptr<Node> Parse(std::vector<tc::formula::Token> list);
float Evaluate(const Node& node, const float variables[4]);
// The formula's result as the class reports it: Evaluate with NaN made the canonical NaN.
float Result(const Node& node, const float variables[4]);

}  // namespace reference
