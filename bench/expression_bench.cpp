// The formula evaluator against muparser: ten formulas of the kind a visual effect evaluates per
// pixel row, each a million times (ten million evaluations in all) with the same variable values
// on both sides, and parsing a formula of 100,000 tokens. muparser evaluates in double precision
// with the C library's functions; the formulas are written for it with parentheses where the
// two languages group differently, so that both compute the same trees.
#include "peers.h"

#include "tarncore/expression.h"

#include <benchmark/benchmark.h>
#include <muParser.h>

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Formula {
    const char* text;      // in the library's language
    const char* muparser;  // the same tree in muparser's
};

const Formula kFormulas[] = {
    {"sin(x*PI)+w/2", "sin(x*PI)+w/2"},
    {"cos(x*PI*2)*0.5+0.5", "cos(x*(PI*2))*0.5+0.5"},
    {"sqrt(x*x+y*y)", "sqrt(x*x+y*y)"},
    {"exp(-(x*x+y*y)/2)", "exp(0-(x*x+y*y)/2)"},
    {"x^2+y^3", "x^2+y^3"},
    {"sin(x*PI)*cos(y*PI)+z", "sin(x*PI)*cos(y*PI)+z"},
    {"atan(y/x)*2/PI", "atan(y/x)*(2/PI)"},
    {"abs(sin(w*10+x))^0.5", "abs(sin(w*10+x))^0.5"},
    {"ln(1+x*x)+exp(y/4)", "ln(1+x*x)+exp(y/4)"},
    {"sin(cos(tan(x)))+w^x", "sin(cos(tan(x)))+w^x"},
};
constexpr int kFormulaCount = sizeof kFormulas / sizeof *kFormulas;
constexpr int kRows = 1000000;  // evaluations of each formula

// The variable values of row i: x sweeps 0..1 along a row, the others change slowly.
inline void Values(int i, float& w, float& x, float& y, float& z)
{
    x = static_cast<float>(i & 1023) * (1.0f / 1024.0f);
    y = static_cast<float>((i >> 10) & 1023) * (1.0f / 512.0f) - 1.0f;
    w = 0.25f + static_cast<float>(i & 63) * (1.0f / 64.0f);
    z = 0.5f;
}

// The time this thread spent on the processor: the machine is shared, and wall-clock time would
// charge one peer for another process's work.
double Now()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void EvaluateTarnCore(benchmark::State& state)
{
    std::vector<CV_Ptr<CVI_IExpression>> formulas;
    for (const Formula& f : kFormulas) {
        formulas.push_back(CV_Create<CVI_IExpression>(CV_CLSID_Expression));
        formulas.back()->Parse(f.text);
    }
    std::vector<double> seconds(kFormulaCount);
    double sum = 0;
    for (auto _ : state) {
        for (int k = 0; k < kFormulaCount; ++k) {
            CVI_IExpression* e = formulas[k].Get();
            double start = Now();
            for (int i = 0; i < kRows; ++i) {
                float w, x, y, z;
                Values(i, w, x, y, z);
                sum += e->Evaluate(w, x, y, z);
            }
            seconds[k] += (Now() - start);
        }
    }
    benchmark::DoNotOptimize(sum);
    double total = 0;
    for (int k = 0; k < kFormulaCount; ++k) {
        bench::Record(std::string("formula ") + kFormulas[k].text, "tarncore", seconds[k] * 1e9 / kRows / static_cast<double>(state.iterations()));
        total += seconds[k];
    }
    bench::Record("10 formulas, 10 million evaluations", "tarncore", total * 1e9 / (10.0 * kRows) / static_cast<double>(state.iterations()));
}

void EvaluateMuparser(benchmark::State& state)
{
    double w = 0, x = 0, y = 0, z = 0;
    std::vector<mu::Parser> parsers(kFormulaCount);
    for (int k = 0; k < kFormulaCount; ++k) {
        parsers[k].DefineConst("PI", 3.14159265358979323846);
        parsers[k].DefineVar("w", &w);
        parsers[k].DefineVar("x", &x);
        parsers[k].DefineVar("y", &y);
        parsers[k].DefineVar("z", &z);
        parsers[k].SetExpr(kFormulas[k].muparser);
        parsers[k].Eval();  // parses
    }
    std::vector<double> seconds(kFormulaCount);
    double sum = 0;
    for (auto _ : state) {
        for (int k = 0; k < kFormulaCount; ++k) {
            const mu::Parser& p = parsers[k];
            double start = Now();
            for (int i = 0; i < kRows; ++i) {
                float fw, fx, fy, fz;
                Values(i, fw, fx, fy, fz);
                w = fw;
                x = fx;
                y = fy;
                z = fz;
                sum += p.Eval();
            }
            seconds[k] += (Now() - start);
        }
    }
    benchmark::DoNotOptimize(sum);
    double total = 0;
    for (int k = 0; k < kFormulaCount; ++k) {
        bench::Record(std::string("formula ") + kFormulas[k].text, "muparser", seconds[k] * 1e9 / kRows / static_cast<double>(state.iterations()));
        total += seconds[k];
    }
    bench::Record("10 formulas, 10 million evaluations", "muparser", total * 1e9 / (10.0 * kRows) / static_cast<double>(state.iterations()));
}

// 50,000 terms "1+x+1+x...": 100,000 tokens (99,999 and the last term).
std::string LongFormula()
{
    std::string text = "1";
    for (int i = 1; i < 50000; ++i) text += i % 2 ? "+x" : "+1";
    return text;
}

void ParseLongTarnCore(benchmark::State& state)
{
    std::string text = LongFormula();
    CV_Ptr<CVI_IExpression> e = CV_Create<CVI_IExpression>(CV_CLSID_Expression);
    double start = Now();
    for (auto _ : state) e->Parse(text.c_str());
    bench::Record("parse 100,000 tokens (ns per token)", "tarncore", (Now() - start) * 1e9 / 99999 / static_cast<double>(state.iterations()));
}

void ParseLongMuparser(benchmark::State& state)
{
    std::string text = LongFormula();
    double x = 0;
    mu::Parser p;
    p.DefineVar("x", &x);
    double start = Now();
    for (auto _ : state) {
        try {
            p.SetExpr(text);
            p.Eval();
        } catch (const mu::ParserError& e) {
            state.SkipWithError(("muparser refuses the formula: " + e.GetMsg()).c_str());
            return;
        }
    }
    bench::Record("parse 100,000 tokens (ns per token)", "muparser", (Now() - start) * 1e9 / 99999 / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(EvaluateTarnCore)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(EvaluateMuparser)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ParseLongTarnCore)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ParseLongMuparser)->Unit(benchmark::kMillisecond)->Iterations(20);
