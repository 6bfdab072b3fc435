/*
 * Maps crossover values to hertz and turns them into per-channel filter coefficients. Each block
 * goes to the dispatched engine once the channel count is capped.
 */
#include "SaturationCore.h"

#include "Engine.h"

#include <cmath>

namespace mallow::saturation
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

float crossoverFrequency(float value) noexcept
{
    // 0 gives 20 Hz, 1 gives 10000 Hz, 0.5 gives 5010 Hz.
    return value * 9980.0f + 20.0f;
}

void updateCoefficients(CrossoverState& state, float lowFreqValue, float midFreqValue,
                        double sampleRate) noexcept
{
    const double rate = std::trunc(sampleRate);
    // The negated comparison also returns early for a NaN rate.
    if (!(rate >= 1.0))
        return;

    const double lowHz = std::trunc(crossoverFrequency(lowFreqValue));
    const double midHz = std::trunc(crossoverFrequency(midFreqValue));
    // Example: value 0.1 is 1018 Hz; at 48000 Hz this gives 2 sin(pi·1018/48000), about 0.1332.
    state.lowCoeff = 2.0 * std::sin(pi * (lowHz / rate));
    state.midCoeff = 2.0 * std::sin(pi * (midHz / rate));
}

bool processChannels(CrossoverState* states, LevelWindows& levels, const float (&values)[numParameters],
                     float* const* channels, int numChannels, int numSamples) noexcept
{
    // The layout rule allows two channels; a misbehaving host must not index past them.
    const int count = numChannels < maxChannels ? numChannels : maxChannels;
    return engine::run({states, levels, values, channels, count, numSamples});
}

} // namespace mallow::saturation
