// The formula evaluator: a short infix formula over four variables, such as sin(x*PI)+w/2,
// parsed once and evaluated as often as needed. All arithmetic is single-precision.
//
// The language has rules of its own that stored formulas depend on: "+" binds more loosely
// than "-" and "*" more loosely than "/", operators of one kind group from the right
// (8-4-2 = 6), division by zero or a negative number gives 0, functions give 0 outside their
// domain, and unknown names read as 0. The README describes the whole language.
#pragma once

#include "tarncore/object.h"

inline constexpr CV_ClassId CV_CLSID_Expression = 0x10506;

// ClassId 0x10506 (an ordinary class: every creation makes a new evaluator). One evaluator is
// used by one thread at a time.
class CVI_IExpression : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1003A;
    // Replaces the four variable names (initially "w", "x", "y", "z"; a null name matches
    // nothing). Formulas parsed earlier keep referring to their variables by position.
    virtual void SetVariableNames(const char* name1, const char* name2, const char* name3, const char* name4) = 0;
    // Parses `text` and, only when that succeeds, replaces the current formula. Throws E_FAIL on
    // any syntax error (and for a null, empty or blank text), leaving the previous formula in
    // force. Texts of more than 1,048,576 tokens are refused the same way.
    virtual void Parse(const char* text) = 0;
    // Stores the four values as the variables' values and evaluates the formula; 0 when no
    // formula was parsed yet. Allocates nothing and never fails.
    virtual float Evaluate(float value1, float value2, float value3, float value4) = 0;
};
