#include "SaturationCore.h"
#include "Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

using namespace mallow;
using namespace mallow::saturation;
namespace engine = mallow::saturation::engine;

namespace
{
constexpr double pi = 3.14159265358979323846;

// One channel's worth of engine state, as the processor holds it.
struct Channel
{
    CrossoverState state;
    LevelWindows levels;
    float values[numParameters] = {0.6f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};

    bool run(std::vector<float>& samples, double sampleRate = 48000.0)
    {
        updateCoefficients(state, values[lowFreq], values[midFreq], sampleRate);
        float* channels[] = {samples.data()};
        return processChannels(&state, levels, values, channels, 1, (int)samples.size());
    }
};

std::vector<float> testSignal(int length)
{
    std::vector<float> signal((size_t)length);
    for (int i = 0; i < length; ++i)
        signal[(size_t)i] = 0.8f * std::sin(0.031f * (float)i) + 0.15f * std::sin(0.77f * (float)i);
    return signal;
}
} // namespace

TEST(SaturationCore, CoefficientsUseTruncatedFrequenciesAndRate)
{
    // 0.0169 is 188.662 Hz and 0.7569 is 7573.862 Hz: the filters use 188 and 7573 Hz,
    // and a rate of 44100.9 Hz counts as 44100 Hz.
    CrossoverState state;
    updateCoefficients(state, 0.0169f, 0.7569f, 44100.9);
    EXPECT_DOUBLE_EQ(state.lowCoeff, 2.0 * std::sin(pi * (188.0 / 44100.0)));
    EXPECT_DOUBLE_EQ(state.midCoeff, 2.0 * std::sin(pi * (7573.0 / 44100.0)));

    // Rounding instead of truncating would give 189 Hz.
    EXPECT_NE(state.lowCoeff, 2.0 * std::sin(pi * (189.0 / 44100.0)));
}

TEST(SaturationCore, UnknownSampleRateKeepsCoefficients)
{
    CrossoverState state;
    updateCoefficients(state, 0.33f, 0.66f, 48000.0);
    const double low = state.lowCoeff;
    updateCoefficients(state, 0.5f, 0.7f, 0.0);
    EXPECT_EQ(state.lowCoeff, low);
    EXPECT_TRUE(std::isfinite(state.midCoeff));
}

TEST(SaturationCore, BandsSumToTheInputThreeSamplesEarlier)
{
    // With tiny drives sin(a) is a, so the output is the gained input of three samples
    // earlier times pi × drive × "Gain Out".
    Channel channel;
    const float drive = 0.0001f;
    channel.values[gainIn] = 0.5f;
    channel.values[gainOut] = 1.0f;
    channel.values[gainLow] = channel.values[gainMid] = channel.values[gainHigh] = drive;

    const auto input = testSignal(256);
    auto output = input;
    channel.run(output);

    const double scale = pi * (double)(drive * 25.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(output[(size_t)i], 0.0f, 1e-9f) << "sample " << i;

    for (size_t i = 3; i < input.size(); ++i)
    {
        const double expected = (double)(input[i - 3] * 0.5f) * scale;
        EXPECT_NEAR(output[i], expected, std::abs(expected) * 1e-4 + 1e-9) << "sample " << i;
    }
}

TEST(SaturationCore, ClipFlagAndLimit)
{
    struct Case
    {
        const char* name;
        float gainOut, drive;
        bool expectClip;
    };
    const Case cases[] = {
        {"silent output never clips", 0.0f, 1.0f, false},
        {"hot drives at full output clip", 1.0f, 1.0f, true},
        {"default drives at default output stay below full scale", 0.2f, 0.3f, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Channel channel;
        channel.values[gainIn] = 1.0f;
        channel.values[gainOut] = c.gainOut;
        channel.values[gainLow] = channel.values[gainMid] = channel.values[gainHigh] = c.drive;

        auto samples = testSignal(2048);
        EXPECT_EQ(channel.run(samples), c.expectClip);

        float peak = 0.0f;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));

        EXPECT_LE(peak, 1.0f);
        if (c.gainOut == 0.0f)
        {
            EXPECT_EQ(peak, 0.0f);
        }
        if (c.expectClip)
        {
            EXPECT_EQ(peak, 1.0f);
        }
    }
}

TEST(SaturationCore, LevelWindowsFollowTheSignal)
{
    // A constant input of 1 at unity input gain: the input window's RMS climbs to 1 over
    // its 60 samples, sqrt(30/60) half way.
    Channel channel;
    channel.values[gainIn] = 1.0f;
    std::vector<float> ones(30, 1.0f);
    channel.run(ones);
    EXPECT_NEAR(channel.levels[inputLevel][0].rms.load(), std::sqrt(0.5f), 1e-6f);

    std::vector<float> more(30, 1.0f);
    channel.run(more);
    EXPECT_NEAR(channel.levels[inputLevel][0].rms.load(), 1.0f, 1e-6f);

    // Every kind saw signal; channel 1's windows saw nothing.
    for (int kind = 0; kind < numLevelKinds; ++kind)
    {
        SCOPED_TRACE(kind);
        EXPECT_GT(channel.levels[kind][0].rms.load(), 0.0f);
        EXPECT_EQ(channel.levels[kind][1].rms.load(), 0.0f);
        EXPECT_EQ(channel.levels[kind][1].writeIndex, 0);
    }
}

TEST(LevelWindows, NeverNegativeOrNaNAfterLoudThenQuiet)
{
    // An input square of 1e8 swallows the following ones in single precision; once it leaves
    // the window the running sum goes below zero. The level must read 0, not NaN.
    Channel channel;
    channel.values[gainIn] = 1.0f;
    std::vector<float> loud(60, 1.0f);
    loud[0] = 1e4f;
    channel.run(loud);
    for (int i = 0; i < 120; ++i)
    {
        std::vector<float> zero(1, 0.0f);
        channel.run(zero);
        const float rms = channel.levels[inputLevel][0].rms.load();
        ASSERT_FALSE(std::isnan(rms)) << "after " << i << " zeros";
        ASSERT_GE(rms, 0.0f);
    }
    EXPECT_LT(channel.levels[inputLevel][0].sum, 0.0f)
        << "the fixture no longer provokes the drift it guards against";
}

TEST(LevelWindows, OverflowingSquaresCountAsSilenceAndSumsRecover)
{
    // A gained sample of 1e20 squares to infinity: it enters the window as 0.
    Channel channel;
    channel.values[gainIn] = 1.0f;
    std::vector<float> samples = {2.0f, 1e20f};
    channel.run(samples);
    const auto& input = channel.levels[inputLevel][0];
    EXPECT_EQ(input.ring[1], 0.0f);
    EXPECT_NEAR(input.rms.load(), std::sqrt(4.0f / 60.0f), 1e-6f);
    EXPECT_EQ(input.writeIndex, 2);

    // Sixty samples of 3e18 square to 9e36 each, finite, but their running sum overflows. A sum
    // that stayed infinite would never come back (infinity minus anything finite); counted
    // again from the ring, it is finite as soon as the huge squares have left.
    std::vector<float> huge(60, 3e18f);
    channel.run(huge);
    EXPECT_FALSE(std::isfinite(input.sum)) << "the fixture no longer overflows the running sum";

    std::vector<float> halves(60, 0.5f);
    channel.run(halves);
    EXPECT_TRUE(std::isfinite(input.sum));
    EXPECT_TRUE(std::isfinite(input.rms.load()));
    EXPECT_LE(input.rms.load(), 0.5f);
}

TEST(LevelWindows, EachWindowKeepsItsOwnWritePosition)
{
    // Windows are updated together, but each keeps its own ring order: a window whose write
    // position differs from its neighbours' still replaces its own oldest square.
    Channel channel;
    channel.values[gainIn] = 1.0f;
    auto& input = channel.levels[inputLevel][0];
    for (int i = 0; i < 60; ++i)
        input.ring[i] = (float)i;
    input.sum = 1770.0f; // 0 + 1 + ... + 59
    input.writeIndex = 57;

    std::vector<float> samples = {10.0f, 10.0f};
    channel.run(samples);
    // Squares of 100 replaced ring entries 57 and 58.
    EXPECT_EQ(input.ring[57], 100.0f);
    EXPECT_EQ(input.ring[58], 100.0f);
    EXPECT_EQ(input.ring[59], 59.0f);
    EXPECT_EQ(input.writeIndex, 59);
    EXPECT_FLOAT_EQ(input.sum, 1770.0f - 57.0f - 58.0f + 200.0f);
    EXPECT_EQ(channel.levels[lowBandLevel][0].writeIndex, 2);
}

TEST(SaturationCore, NonFiniteInputNeitherEscapesNorPoisonsTheChannel)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float bad;
    };
    const Case cases[] = {{"NaN", nan}, {"+inf", inf}, {"-inf", -inf}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto input = testSignal(512);
        input[100] = c.bad;

        // The reference run has silence where the bad sample was.
        auto reference = input;
        reference[100] = 0.0f;

        Channel damaged, clean;
        damaged.values[gainOut] = clean.values[gainOut] = 0.8f;
        auto output = input;
        damaged.run(output);
        clean.run(reference);

        for (size_t i = 0; i < output.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(output[i])) << "sample " << i;
            ASSERT_EQ(output[i], reference[i]) << "sample " << i;
        }

        for (double s : damaged.state.lowStage)
            EXPECT_TRUE(std::isfinite(s));
        for (double s : damaged.state.delay)
            EXPECT_TRUE(std::isfinite(s));
        for (int kind = 0; kind < numLevelKinds; ++kind)
            EXPECT_TRUE(std::isfinite(damaged.levels[kind][0].rms.load()));

        // And the next block is clean too.
        auto next = testSignal(64);
        damaged.run(next);
        for (float s : next)
            EXPECT_TRUE(std::isfinite(s));
    }
}

TEST(SaturationCore, HugeFiniteInputGivesFiniteOutput)
{
    Channel channel;
    channel.values[gainIn] = 1.0f;
    channel.values[gainOut] = 1.0f;
    std::vector<float> samples = {3e38f, -3e38f, 1e30f, 0.0f, 0.5f, 0.0f, 0.0f};
    channel.run(samples);
    for (float s : samples)
    {
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_LE(std::abs(s), 1.0f);
    }
}

TEST(SaturationCore, FilterStatesStayAwayFromZeroInSilence)
{
    // The offset in the first stage keeps the states above zero, so long silence never
    // produces denormals.
    Channel channel;
    std::vector<float> silence(48000, 0.0f);
    channel.run(silence);
    for (double s : channel.state.lowStage)
    {
        EXPECT_GT(s, 0.0);
        EXPECT_TRUE(std::isnormal(s));
    }
    for (float s : silence)
        EXPECT_TRUE(std::isfinite(s));
}

namespace
{
// The engine's own sine against the system's sinf: within 2 units in the last place wherever
// it computes itself, and exactly sinf where it hands over (beyond its range, non-finite).
int ulpDistance(float a, float b)
{
    if (a == b)
        return 0;
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if (ia < 0)
        ia = std::numeric_limits<std::int32_t>::min() - ia;
    if (ib < 0)
        ib = std::numeric_limits<std::int32_t>::min() - ib;
    const std::int64_t d = (std::int64_t)ia - (std::int64_t)ib;
    return (int)std::min<std::int64_t>(d < 0 ? -d : d, 1 << 30);
}

} // namespace

namespace mallow::saturation::engine
{
// Test names and messages show an engine build by its name.
void PrintTo(Path path, std::ostream* out)
{
    *out << nameOf(path);
}
} // namespace mallow::saturation::engine

namespace
{
class EngineSine : public testing::TestWithParam<engine::Path>
{
protected:
    void SetUp() override
    {
        before = engine::activePath();
        if (!engine::setActivePath(GetParam()))
            GTEST_SKIP() << "this processor cannot run " << engine::nameOf(GetParam());
    }
    void TearDown() override { engine::setActivePath(before); }

    // Worst ulp distance over `arguments`, checked four at a time.
    static int worstDistance(std::vector<float> arguments, float& worstArgument)
    {
        while (arguments.size() % 4 != 0)
            arguments.push_back(0.0f);
        auto results = arguments;
        engine::takeSines(results.data(), (int)results.size());
        int worst = 0;
        for (std::size_t i = 0; i < arguments.size(); ++i)
        {
            const int d = ulpDistance(results[i], std::sin(arguments[i]));
            if (d > worst)
            {
                worst = d;
                worstArgument = arguments[i];
            }
        }
        return worst;
    }

    engine::Path before = engine::Path::baseline;
};

TEST_P(EngineSine, WithinTwoUlpsOfSinf)
{
    std::vector<float> arguments;
    // Every 97th float from 0 up to the end of the engine's own range, both signs.
    for (std::uint32_t bits = 0; bits < 0x45000000u; bits += 97)
    {
        float x;
        std::memcpy(&x, &bits, 4);
        arguments.push_back(x);
        arguments.push_back(-x);
    }
    // Around each multiple of pi/2 up to 2048, where the reduction must be exact to keep the
    // small results right: 64 neighbouring floats on each side.
    for (int k = 1; k * 1.5707963267948966 < 2048.0; ++k)
    {
        float x = (float)(k * 1.5707963267948966);
        for (int step = 0; step < 64; ++step)
            x = std::nextafter(x, 0.0f);
        for (int step = 0; step < 129; ++step, x = std::nextafter(x, 4096.0f))
            arguments.push_back(x);
    }

    float worstArgument = 0.0f;
    EXPECT_LE(worstDistance(arguments, worstArgument), 2) << "at " << worstArgument;
}

TEST_P(EngineSine, HandsOverBeyondItsRangeAndForNonFiniteArguments)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> arguments = {2048.0f, 2049.0f, -3000.5f, 1e6f, 3.4e38f, inf, -inf, nan};
    auto results = arguments;
    engine::takeSines(results.data(), (int)results.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        SCOPED_TRACE(arguments[i]);
        const float expected = std::sin(arguments[i]);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(results[i]));
        else
            EXPECT_LE(ulpDistance(results[i], expected), i == 0 ? 2 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineSine,
                         testing::Values(engine::Path::baseline, engine::Path::avx2, engine::Path::portable),
                         [](const testing::TestParamInfo<engine::Path>& path)
                         { return std::string(engine::nameOf(path.param)); });
} // namespace
