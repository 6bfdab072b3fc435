#pragma once

// Runs a signal case through the literal reference block by block and compares another engine's
// blocks with it: every output sample within 1e-6, and, where the engine lets us see them, the
// clip flag of each block and the ten level windows at each block end (rms within 1e-5).

#include "LiteralEngine.h"
#include "SignalCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mallow::test
{

// Test names and failure messages show a case by its name.
inline void PrintTo(const SignalCase& signalCase, std::ostream* out)
{
    *out << signalCase.name;
}

// A case's name as a test name: its words run together, each capitalised.
inline std::string caseName(const SignalCase& signalCase)
{
    std::string name;
    bool upper = true;
    for (char ch : signalCase.name)
    {
        if (std::isalnum((unsigned char)ch))
        {
            name += upper ? (char)std::toupper((unsigned char)ch) : ch;
            upper = false;
        }
        else
            upper = true;
    }
    return name;
}

inline constexpr float sampleTolerance = 1e-6f;
inline constexpr float levelTolerance = 1e-5f;

// Levels agree within 1e-5. Near silence the root magnifies what a running sum keeps after a
// loud passage: the last bits of squares that left long ago, which differ as soon as one sine
// differs in its last bit. There the mean squares must agree within 2e-7 (a dozen units in
// the last place of a full band window's sum of 60), which decides below a level of about 0.01.
inline bool levelsAgree(float got, float expected)
{
    return std::abs(got - expected) <= levelTolerance ||
           std::abs((double)got * got - (double)expected * expected) <= 2e-7;
}

// What an engine shows of itself after a block, if anything beyond its output.
struct Observed
{
    std::optional<bool> clipped;                            // the clip flag, cleared before each block
    std::optional<std::array<std::array<float, 2>, 5>> rms; // levelWindows[kind][channel].rms
    // The engine was made anew before this block (as JUCE's LV2 host does at every prepare),
    // with the saved state of the old one: new filters and windows, the same values.
    bool startedAfresh = false;
};

// `process` runs one block in place on the engine under test and reports what it can observe.
using BlockRunner =
    std::function<Observed(const BlockPlan&, float* const* channels, int numChannels, int length)>;

inline void compareWithReference(const SignalCase& signalCase, const BlockRunner& process)
{
    LiteralEngine reference;
    int start = 0;
    int sampleMismatches = 0;
    int clippedBlocks = 0;
    int cleanBlocks = 0;
    double largestChange = 0.0;

    for (std::size_t b = 0; b < signalCase.blocks.size(); ++b)
    {
        const auto& plan = signalCase.blocks[b];
        std::vector<std::vector<float>> viaEngine, viaReference;
        std::vector<float*> enginePointers, referencePointers;
        for (int c = 0; c < signalCase.numChannels; ++c)
        {
            const auto& in = signalCase.input[(std::size_t)c];
            viaEngine.emplace_back(in.begin() + start, in.begin() + start + plan.length);
            viaReference.emplace_back(in.begin() + start, in.begin() + start + plan.length);
        }
        for (int c = 0; c < signalCase.numChannels; ++c)
        {
            enginePointers.push_back(viaEngine[(std::size_t)c].data());
            referencePointers.push_back(viaReference[(std::size_t)c].data());
        }

        float raw[LiteralEngine::numParameters];
        for (int i = 0; i < LiteralEngine::numParameters; ++i)
            raw[i] = plan.parameters[(std::size_t)i];

        const Observed observed = process(plan, enginePointers.data(), signalCase.numChannels, plan.length);
        if (observed.startedAfresh)
        {
            LiteralEngine fresh;
            for (int i = 0; i < LiteralEngine::numParameters; ++i)
                fresh.paramValues[i] = reference.paramValues[i];
            reference = fresh;
        }
        reference.outputClipped = 0; // as the editor clears it
        reference.processBlock(raw, plan.sampleRate, referencePointers.data(), signalCase.numChannels,
                               plan.length);

        for (int c = 0; c < signalCase.numChannels; ++c)
            for (int i = 0; i < plan.length; ++i)
            {
                const float got = viaEngine[(std::size_t)c][(std::size_t)i];
                const float want = viaReference[(std::size_t)c][(std::size_t)i];
                const float in = signalCase.input[(std::size_t)c][(std::size_t)(start + i)];
                largestChange = std::max(largestChange, (double)std::abs(want - in));
                if (!(std::abs(got - want) <= sampleTolerance) && sampleMismatches++ < 5)
                {
                    ADD_FAILURE() << "block " << b << ", channel " << c << ", sample " << i << ": got " << got
                                  << ", reference " << want;
                }
            }

        const bool referenceClipped = reference.outputClipped != 0;
        (referenceClipped ? clippedBlocks : cleanBlocks)++;
        if (observed.clipped.has_value())
        {
            EXPECT_EQ(*observed.clipped, referenceClipped) << "clip flag after block " << b;
        }

        if (observed.rms.has_value())
            for (int kind = 0; kind < LiteralEngine::numLevelKinds; ++kind)
                for (int c = 0; c < LiteralEngine::maxChannels; ++c)
                {
                    // A running sum that rounds to a hair below zero has no root in the literal
                    // steps; the plug-in shows silence there.
                    const float want = reference.levelWindows[kind][c].rms;
                    const float expected = std::isnan(want) ? 0.0f : want;
                    const float got = (*observed.rms)[(std::size_t)kind][(std::size_t)c];
                    EXPECT_TRUE(levelsAgree(got, expected))
                        << "window kind " << kind << ", channel " << c << ", after block " << b << ": got "
                        << got << ", reference " << expected;
                }

        start += plan.length;
    }

    EXPECT_EQ(sampleMismatches, 0);
    if (signalCase.clipsSomewhere)
    {
        EXPECT_GT(clippedBlocks, 0) << "the case no longer clips";
    }
    if (signalCase.cleanSomewhere)
    {
        EXPECT_GT(cleanBlocks, 0) << "the case no longer has a clean block";
    }
    // Silence aside, the comparison means something only if the effect changed the signal.
    if (signalCase.name.find("silence") == std::string::npos)
    {
        EXPECT_GT(largestChange, 0.01);
    }
}

} // namespace mallow::test
