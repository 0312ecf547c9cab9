/*
 * Wraps the formula lexer and compiled program behind CVI_IExpression; Parse matches words against
 * the names held at that moment, so names must be set before Parse, and Evaluate runs the last
 * successfully parsed program.
 */
#include "expression/expression.h"

namespace tc {

CV_Expression::CV_Expression()
{
    Publish<CVI_IExpression>(this);
    m_names[0] = "w";
    m_names[1] = "x";
    m_names[2] = "y";
    m_names[3] = "z";
}

void CV_Expression::SetVariableNames(const char* name1, const char* name2, const char* name3, const char* name4)
{
    // Built aside first, so that a failed allocation leaves the old names.
    CV_String names[4] = {name1, name2, name3, name4};
    for (int i = 0; i < 4; ++i) m_names[i] = static_cast<CV_String&&>(names[i]);
}

void CV_Expression::Parse(const char* text)
{
    formula::Buffer<formula::Token> tokens;
    formula::Lex(text, m_names, tokens);
    m_program.Parse(tokens.Data(), tokens.Size());
}

float CV_Expression::Evaluate(float value1, float value2, float value3, float value4)
{
    m_values[0] = value1;
    m_values[1] = value2;
    m_values[2] = value3;
    m_values[3] = value4;
    // Before any successful Parse the program is empty, so this returns 0.
    return m_program.Run(m_values);
}

}  // namespace tc
