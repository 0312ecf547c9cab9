// The colour gradient's palette: BuildPalette of a 16-key gradient (keys from 0.2 to 0.8, HSL
// blending), against the same gradient evaluated at every one of the 256 entries. Reports
// palettes per second and the evaluations each palette cost, which must be one for the stretch
// up to the first key, one for the stretch from the last key and one per entry in between.
#include "peers.h"

#include "foundation/gradient/colour_convert.h"
#include "foundation/gradient/gradient.h"

#include <benchmark/benchmark.h>

namespace {

class CountingGradient final : public tc::CV_ColourGradient {
public:
    void Evaluate(float position, CV_Colour* colour, CV_ConstancyInterval* interval) override
    {
        ++evaluations;
        tc::CV_ColourGradient::Evaluate(position, colour, interval);
    }
    long long evaluations = 0;
};

constexpr int kKeys = 16;
constexpr float kFirst = 0.2f, kLast = 0.8f;

void addKeys(CountingGradient& gradient)
{
    for (int k = 0; k < kKeys; ++k) {
        float p = kFirst + (kLast - kFirst) * static_cast<float>(k) / (kKeys - 1);
        gradient.AddKey(p, CV_Colour{p, 1.0f - p, (k % 3) / 2.0f, 1.0f}, 0.3f + 0.4f * static_cast<float>(k % 2));
    }
}

// The evaluations the rule allows: one before the keys, one after, one per entry in between.
long long expectedEvaluations(CountingGradient& gradient)
{
    CV_TypedArray<CV_GradientKey> keys(16);
    gradient.GetKeys(keys);
    float first = keys[0].position, last = keys[keys.Count() - 1].position;
    long long before = 0, inside = 0, after = 0;
    for (int i = 0; i < 256; ++i) {
        float t = static_cast<float>(i) / 256.0f;
        if (t <= first)
            before = 1;
        else if (t >= last)
            after = 1;
        else
            ++inside;
    }
    return before + inside + after;
}

void BuildPalette(benchmark::State& state, bool everyEntry)
{
    CountingGradient gradient;
    addKeys(gradient);
    CV_UInt32 palette[256];
    for (auto _ : state) {
        if (everyEntry) {
            for (int i = 0; i < 256; ++i) {
                CV_Colour colour{0, 0, 0, 0};
                gradient.Evaluate(static_cast<float>(i) / 256.0f, &colour, nullptr);
                palette[i] = tc::PaletteEntry(colour);
            }
        } else {
            gradient.BuildPalette(palette);
        }
        benchmark::DoNotOptimize(palette);
    }
    double perPalette = static_cast<double>(gradient.evaluations) / static_cast<double>(state.iterations());
    if (!everyEntry && gradient.evaluations != expectedEvaluations(gradient) * static_cast<long long>(state.iterations()))
        state.SkipWithError("BuildPalette evaluated more often than the constancy rule allows");
    state.counters["evaluations/palette"] = perPalette;
    state.counters["palettes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BuildPalette, tarncore, false)->Name("BuildPalette16Keys/tarncore");
BENCHMARK_CAPTURE(BuildPalette, every entry, true)->Name("BuildPalette16Keys/every entry");

}  // namespace
