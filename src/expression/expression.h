// CV_Expression (ClassId 0x10506): the evaluator object behind CVI_IExpression.
#pragma once

#include "expression/formula.h"
#include "tarncore/expression.h"
#include "tarncore/string.h"

namespace tc {

class CV_Expression final : public CVI_IExpression {
public:
    CV_Expression();

    void SetVariableNames(const char* name1, const char* name2, const char* name3, const char* name4) override;
    void Parse(const char* text) override;
    float Evaluate(float value1, float value2, float value3, float value4) override;

private:
    CV_String m_names[4];
    float m_values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    formula::Program m_program;  // the parsed formula; empty until a Parse succeeds
};

}  // namespace tc
