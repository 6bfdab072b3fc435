// The framework-free signal core against the literal reference, on every case of the signal table
// and on every engine build this processor can run. The core is driven as the processor drives it
// each block: crossover rules, coefficients, then both channels at once. This is the program the
// cross builds run (scripts/test-arm64.sh), where there is no framework to build the processor.
#include "CrossoverRules.h"
#include "Engine.h"
#include "ReferenceRun.h"
#include "SaturationCore.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace mallow::test;
namespace engine = mallow::saturation::engine;

// What the processor keeps for the core between blocks.
struct CoreState
{
    mallow::CrossoverState crossover[mallow::saturation::maxChannels];
    mallow::saturation::LevelWindows levelWindows;
    float effectiveMidFreq = LiteralEngine::defaults[mallow::saturation::midFreq];
};

Observed runBlock(CoreState& core, const BlockPlan& plan, float* const* channels, int numChannels, int length)
{
    using namespace mallow::saturation;
    float values[numParameters];
    for (int i = 0; i < numParameters; ++i)
        values[i] = plan.parameters[(std::size_t)i];
    const auto crossovers = mallow::applyCrossoverRules(values[lowFreq], values[midFreq], core.effectiveMidFreq);
    values[lowFreq] = crossovers.lowFreq;
    values[midFreq] = core.effectiveMidFreq = crossovers.midFreq;
    for (int c = 0; c < numChannels; ++c)
        updateCoefficients(core.crossover[c], values[lowFreq], values[midFreq], plan.sampleRate);

    Observed observed;
    observed.clipped = processChannels(core.crossover, core.levelWindows, values, channels, numChannels, length);
    std::array<std::array<float, 2>, 5> rms{};
    for (int kind = 0; kind < numLevelKinds; ++kind)
        for (int c = 0; c < maxChannels; ++c)
            rms[(std::size_t)kind][(std::size_t)c] = core.levelWindows[kind][c].rms.load();
    observed.rms = rms;
    return observed;
}

class CoreSignalPath : public testing::TestWithParam<SignalCase>
{
};

TEST_P(CoreSignalPath, CoreMatchesTheReferenceOnEveryEngineBuild)
{
    const auto before = engine::activePath();
    int buildsRun = 0;
    for (auto path : {engine::Path::baseline, engine::Path::avx2, engine::Path::portable})
    {
        if (!engine::setActivePath(path))
            continue;
        SCOPED_TRACE(engine::nameOf(path));
        ++buildsRun;
        auto core = std::make_unique<CoreState>();
        compareWithReference(GetParam(),
                             [&](const BlockPlan& plan, float* const* channels, int numChannels, int length)
                             { return runBlock(*core, plan, channels, numChannels, length); });
    }
    engine::setActivePath(before);
    EXPECT_GE(buildsRun, 2) << "the baseline and the portable build run everywhere";
}

INSTANTIATE_TEST_SUITE_P(Table, CoreSignalPath, testing::ValuesIn(signalCases()),
                         [](const testing::TestParamInfo<SignalCase>& tested) { return caseName(tested.param); });
} // namespace
