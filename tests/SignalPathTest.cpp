// The processor's processBlock against the literal reference on every case of the signal table,
// on every engine build this machine can run: samples, the clip flag of each block and the ten
// level windows at each block end.
#include "Engine.h"
#include "MallowAudioProcessor.h"
#include "ReferenceRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace mallow::test;
namespace engine = mallow::saturation::engine;

// Each instance runs one case from signalCases(), named in test output by caseName.
class SignalPath : public testing::TestWithParam<SignalCase>
{
};

TEST_P(SignalPath, ProcessorMatchesTheReferenceOnEveryEngineBuild)
{
    const auto& signalCase = GetParam();
    // The active engine path is global, so it is saved here and restored at the end; otherwise
    // later tests would run on whichever build came last.
    const auto before = engine::activePath();

    for (auto path : {engine::Path::baseline, engine::Path::avx2, engine::Path::portable})
    {
        // A build this processor cannot run is skipped rather than failed.
        if (!engine::setActivePath(path))
            continue;
        SCOPED_TRACE(engine::nameOf(path));

        // A fresh processor per build, so no filter state or level window carries over from the
        // previous build.
        MallowAudioProcessor processor;
        double preparedRate = 0.0;
        juce::MidiBuffer midi;

        compareWithReference(
            signalCase,
            [&](const BlockPlan& plan, float* const* channels, int numChannels, int length)
            {
                // preparedRate starts at 0, so the first block always prepares; a later plan at
                // another rate (48000 then 44100, say) prepares again.
                if (plan.sampleRate != preparedRate)
                {
                    // As a host does: the rate first, then prepare.
                    processor.releaseResources();
                    // The longest block of the case is the size announced, so every block fits.
                    processor.setRateAndBufferSizeDetails(plan.sampleRate, signalCase.longestBlock());
                    processor.prepareToPlay(plan.sampleRate, signalCase.longestBlock());
                    preparedRate = plan.sampleRate;
                }
                for (int i = 0; i < 7; ++i)
                    processor.parameter(i).setValueNotifyingHost(plan.parameters[(std::size_t)i]);

                // Cleared before each block so the flag observed belongs to this block alone.
                processor.outputClipped.store(0);
                // The buffer refers to the comparison's arrays, so processBlock shapes them in
                // place.
                juce::AudioBuffer<float> buffer(const_cast<float**>(channels), numChannels, length);
                processor.processBlock(buffer, midi);

                Observed observed;
                observed.clipped = processor.outputClipped.load() != 0;
                std::array<std::array<float, 2>, 5> rms{};
                // Both channels' windows are read even for mono cases.
                for (int kind = 0; kind < 5; ++kind)
                    for (int c = 0; c < 2; ++c)
                        rms[(std::size_t)kind][(std::size_t)c] = processor.levelWindows[kind][c].rms.load();
                observed.rms = rms;
                EXPECT_EQ(processor.lastNumChannels.load(), numChannels);
                return observed;
            });
    }

    engine::setActivePath(before);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalPath, testing::ValuesIn(signalCases()),
                         [](const testing::TestParamInfo<SignalCase>& tested)
                         { return caseName(tested.param); });
} // namespace
