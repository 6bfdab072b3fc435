// The literal reference checked against values worked out by hand or from first principles,
// never against the plug-in's own code: the coefficients of the worked crossover examples, the
// first samples of one filter chain's impulse response, and band selectivity on tones, the last
// measured through the reference and through the processor's processBlock alike.
#include "LiteralEngine.h"
#include "MallowAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using mallow::test::LiteralEngine;

constexpr double pi = 3.14159265358979323846;

using Raw = float[7];

void runReference(LiteralEngine& engine, const Raw& raw, double rate, std::vector<float>& samples)
{
    float* channels[] = {samples.data()};
    engine.processBlock(raw, rate, channels, 1, (int)samples.size());
}

TEST(LiteralReference, WorkedCrossoverExamples)
{
    struct Case
    {
        const char* name;
        float rawLow, rawMid;
        int blocks;
        float low, mid;
    };
    // Effective values by hand: a root below 0.13 gives 0.13^2; a mid root above 0.87 gives
    // 0.87^2; a collision moves the low crossover to (mid root - 0.13)^2, judged against the
    // previous block's mid value (0.66 at first, root 0.812404).
    const Case cases[] = {
        {"low 0 and mid 1", 0.0f, 1.0f, 1, 0.0169f, 0.7569f},
        {"both 0", 0.0f, 0.0f, 1, 0.0169f, 0.0676f},
        {"both 1, first block", 1.0f, 1.0f, 1, 0.465675f, 0.7569f},
        {"both 1, second block", 1.0f, 1.0f, 2, 0.5476f, 0.7569f},
        {"both 0.5: mid keeps its place", 0.5f, 0.5f, 1, 0.465675f, 0.66f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LiteralEngine engine;
        const Raw raw = {0.6f, 0.2f, c.rawLow, c.rawMid, 0.2f, 0.6f, 0.3f};
        std::vector<float> samples(16, 0.0f);
        for (int b = 0; b < c.blocks; ++b)
            runReference(engine, raw, 44100.0, samples);
        EXPECT_NEAR(engine.paramValues[2], c.low, 2e-6f);
        EXPECT_NEAR(engine.paramValues[3], c.mid, 2e-6f);
    }

    // 0.0169 and 0.7569 are 188.662 Hz and 7573.862 Hz; the filters use 188 and 7573 Hz, and a
    // rate of 44100.9 Hz counts as 44100: 2 sin(pi 188/44100) and 2 sin(pi 7573/44100).
    LiteralEngine engine;
    const Raw raw = {0.6f, 0.2f, 0.0f, 1.0f, 0.2f, 0.6f, 0.3f};
    std::vector<float> samples(4, 0.0f);
    runReference(engine, raw, 44100.9, samples);
    EXPECT_NEAR(engine.crossover[0].lowCoeff, 0.026784660450566312, 1e-16);
    EXPECT_NEAR(engine.crossover[0].midCoeff, 1.0273881216590108, 1e-15);
}

TEST(LiteralReference, LowChainImpulseResponse)
{
    // Each one-pole stage is s += c (in - s), that is H(z) = c / (1 - (1 - c) z^-1); four in a
    // row answer an impulse of height a with a c^4 C(n + 3, 3) (1 - c)^n. "Low Freq" 0.1 is
    // 1018 Hz, so at 48 kHz c = 2 sin(pi 1018 / 48000). The tiny offset of the first stage adds
    // at most n times 2.3e-10 by sample n.
    const double c = 2.0 * std::sin(pi * 1018.0 / 48000.0);
    const double a = 0.5;
    const Raw raw = {1.0f, 0.2f, 0.1f, 0.66f, 0.2f, 0.6f, 0.3f};

    LiteralEngine engine;
    for (int n = 0; n < 12; ++n)
    {
        std::vector<float> sample(1, n == 0 ? (float)a : 0.0f);
        runReference(engine, raw, 48000.0, sample);
        const double binomial = (n + 1.0) * (n + 2.0) * (n + 3.0) / 6.0;
        const double expected = a * std::pow(c, 4) * binomial * std::pow(1.0 - c, n);
        EXPECT_NEAR(engine.crossover[0].lowStage[3], expected, 1e-9 * (n + 1)) << "sample " << n;
        // The first stage alone: a c (1 - c)^n.
        EXPECT_NEAR(engine.crossover[0].lowStage[0], a * c * std::pow(1.0 - c, n), 1e-9 * (n + 1));
    }
    EXPECT_EQ(engine.crossover[0].lowCoeff, c);
}

// Output level over input level of one band alone. The other two drives are 0, so their bands
// shape to sin(0) = 0; a drive of 0.004 (0.1 after scaling) keeps the band's sine nearly
// straight, so the output is the band times pi 0.1. Crossovers: 500 Hz and 4 kHz at 48 kHz.
using BlockFunction = std::function<void(const Raw&, std::vector<float>&)>;

double bandGain(const BlockFunction& process, int band, double toneHz)
{
    constexpr double rate = 48000.0;
    constexpr int settle = 9600;
    constexpr int measure = 19200; // four periods of 10 Hz
    constexpr double drive = 0.004;
    Raw raw = {1.0f, 1.0f, (500.0f - 20.0f) / 9980.0f, (4000.0f - 20.0f) / 9980.0f, 0.0f, 0.0f, 0.0f};
    raw[4 + band] = (float)drive;

    double inputEnergy = 0.0, outputEnergy = 0.0;
    for (int start = 0; start < settle + measure; start += 480)
    {
        std::vector<float> block(480);
        for (int i = 0; i < 480; ++i)
            block[(size_t)i] = (float)(0.5 * std::sin(2.0 * pi * toneHz * (start + i) / rate));
        const auto input = block;
        process(raw, block);
        if (start >= settle)
            for (int i = 0; i < 480; ++i)
            {
                inputEnergy += (double)input[(size_t)i] * input[(size_t)i];
                outputEnergy += (double)block[(size_t)i] * block[(size_t)i];
            }
    }
    return std::sqrt(outputEnergy / inputEnergy) / (pi * drive * 25.0);
}

TEST(LiteralReference, BandsSelectTheirTonesInTheReferenceAndThroughProcessBlock)
{
    struct Case
    {
        const char* name;
        int band; // 0 low, 1 mid, 2 high
        double toneHz;
        double atLeast, atMost;
    };
    // Bounds from the filters' responses (per stage c / |1 - (1 - c) e^-jw|, to the fourth): low
    // band 0.98 at 50 Hz and 1e-5 at 10 kHz; high band (input minus the 4 kHz chain) 0.97 to 1.03
    // at 15 kHz and 0.003 at 30 Hz; mid band (4 kHz chain minus 500 Hz chain) about 0.87 at
    // 1.5 kHz, 0.07 at 10 Hz (the chains' delays differ by about 53 samples) and 0.017 at 20 kHz.
    const Case cases[] = {
        {"low band passes 50 Hz", 0, 50.0, 0.9, 1.02},
        {"low band rejects 10 kHz", 0, 10000.0, 0.0, 1e-3},
        {"high band passes 15 kHz", 2, 15000.0, 0.9, 1.1},
        {"high band rejects 30 Hz", 2, 30.0, 0.0, 0.02},
        {"mid band passes 1.5 kHz", 1, 1500.0, 0.75, 1.0},
        {"mid band rejects 10 Hz", 1, 10.0, 0.0, 0.1},
        {"mid band rejects 20 kHz", 1, 20000.0, 0.0, 0.03},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            LiteralEngine engine;
            const double gain = bandGain([&](const Raw& raw, std::vector<float>& block)
                                         { runReference(engine, raw, 48000.0, block); },
                                         c.band, c.toneHz);
            EXPECT_GE(gain, c.atLeast) << "reference";
            EXPECT_LE(gain, c.atMost) << "reference";
        }
        {
            MallowAudioProcessor processor;
            processor.setRateAndBufferSizeDetails(48000.0, 480);
            processor.prepareToPlay(48000.0, 480);
            processor.setBusesLayout({{juce::AudioChannelSet::mono()}, {juce::AudioChannelSet::mono()}});
            juce::MidiBuffer midi;
            const double gain = bandGain(
                [&](const Raw& raw, std::vector<float>& block)
                {
                    for (int i = 0; i < 7; ++i)
                        processor.parameter(i).setValueNotifyingHost(raw[i]);
                    float* channels[] = {block.data()};
                    juce::AudioBuffer<float> buffer(channels, 1, (int)block.size());
                    processor.processBlock(buffer, midi);
                },
                c.band, c.toneHz);
            EXPECT_GE(gain, c.atLeast) << "processBlock";
            EXPECT_LE(gain, c.atMost) << "processBlock";
        }
    }
}
} // namespace
