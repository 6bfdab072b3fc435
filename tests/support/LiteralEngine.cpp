/*
 * processBlock copies the host's parameters into paramValues, constraining the two crossover
 * frequencies against each other, then processes each channel sample by sample. A channel passes
 * its gained input through two four-stage one-pole chains and a three-sample delay, splits the
 * result into low, mid and high bands, and shapes each band with a sine. It then sums and scales
 * the bands, updates five running RMS windows and a clip flag, and hard-limits the output in
 * place. Filter state, windows and the flag persist across blocks in the object's members.
 */
#include "LiteralEngine.h"

#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace mallow::test
{
namespace
{
const double pi = 3.14159265358979323846;

// Flush-to-zero and denormals-are-zero while a channel runs, the previous mode restored after.
class FlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    FlushDenormals() : previous(_mm_getcsr())
    {
        // In MXCSR, 0x8000 is flush-to-zero and 0x0040 is denormals-are-zero; OR-ing leaves the
        // other mode bits unchanged.
        _mm_setcsr(previous | 0x8040u);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(previous);
    }

private:
    unsigned int previous;
#endif
};
} // namespace

// The rule works on square roots: the low root stays at least 0.13 and at least 0.13 below the mid
// root. For example, 0.01 (root 0.1) becomes 0.0169. Against mid 0.6 (root 0.775), a candidate of
// 0.5 (root 0.707) is too close and becomes (0.775-0.13)² ≈ 0.416.
float LiteralEngine::constrainLowFreq(float candidate, float effectiveMidFreq)
{
    const float r = std::sqrt(candidate);
    const float m = std::sqrt(effectiveMidFreq);
    if (r < 0.13f)
        return 0.0169f;
    if (m - r < 0.13f)
        return (m - 0.13f) * (m - 0.13f);
    return candidate;
}

// The mirror rule keeps the mid root at most 0.87 and at least 0.13 above the low root. For
// example, 0.4 (root 0.632) against low 0.36 (root 0.6) becomes 0.73² = 0.5329.
float LiteralEngine::constrainMidFreq(float candidate, float effectiveLowFreq)
{
    const float r = std::sqrt(candidate);
    const float l = std::sqrt(effectiveLowFreq);
    if (r > 0.87f)
        return 0.7569f;
    if (r - l < 0.13f)
        return (l + 0.13f) * (l + 0.13f);
    return candidate;
}

void LiteralEngine::processBlock(const float (&parameters)[numParameters], double sampleRate,
                                 float* const* channels, int numChannels, int numSamples)
{
    for (int i = 0; i < numParameters; ++i)
    {
        float value = parameters[i];
        // Index 2 is checked against the mid value still stored from the previous block, because
        // index 3 is written later in this loop. Index 3 then uses the low value just stored.
        if (i == 2)
            value = constrainLowFreq(value, paramValues[3]);
        if (i == 3)
            value = constrainMidFreq(value, paramValues[2]);
        paramValues[i] = value;
    }

    lastNumChannels = numChannels;
    // With no channels the parameters are still stored, but no filter, window or flag changes.
    if (lastNumChannels <= 0)
        return;

    for (int c = 0; c < lastNumChannels; ++c)
    {
        // Constructed inside the loop, so the previous floating-point mode is restored after each
        // channel.
        [[maybe_unused]] const FlushDenormals noDenormals; // nothing to set off x86
        processChannel(c, sampleRate, channels[c], numSamples);
    }
}

void LiteralEngine::processChannel(int c, double sampleRate, float* samples, int numSamples)
{
    Crossover& s = crossover[c];

    // Maps 0..1 to 20..10000 Hz; the default 0.33 gives 3313.4 Hz.
    const float fL = paramValues[2] * 9980.0f + 20.0f;
    const float fM = paramValues[3] * 9980.0f + 20.0f;

    // Frequency and rate are truncated to whole numbers before computing 2·sin(πf/R). For example,
    // 3313.4 Hz at 48000 Hz gives 2·sin(π·3313/48000) ≈ 0.4303.
    const double FL = std::trunc(fL);
    const double FM = std::trunc(fM);
    const double R = std::trunc(sampleRate);
    s.lowCoeff = 2.0 * std::sin((FL / R) * pi);
    s.midCoeff = 2.0 * std::sin((FM / R) * pi);

    // Each drive of 0..1 becomes 0..25, and the band's sine argument is band·π·drive.
    const float dLf = paramValues[4] * 25.0f;
    const float dMf = paramValues[5] * 25.0f;
    const float dHf = paramValues[6] * 25.0f;
    const double dL = dLf;
    const double dM = dMf;
    const double dH = dHf;

    for (int n = 0; n < numSamples; ++n)
    {
        const float x = samples[n];

        // 1. gained input
        const float w = x * paramValues[0];
        const double X = w;

        // 2. low chain
        s.lowStage[0] = ((X - s.lowStage[0]) * s.lowCoeff + 2.3283064370807974e-10) + s.lowStage[0];
        for (int k = 1; k <= 3; ++k)
            s.lowStage[k] = (s.lowStage[k - 1] - s.lowStage[k]) * s.lowCoeff + s.lowStage[k];
        const double L = s.lowStage[3];

        // 3. mid chain
        s.midStage[0] = ((X - s.midStage[0]) * s.midCoeff + 2.3283064370807974e-10) + s.midStage[0];
        for (int k = 1; k <= 3; ++k)
            s.midStage[k] = (s.midStage[k - 1] - s.midStage[k]) * s.midCoeff + s.midStage[k];
        const double M = s.midStage[3];

        // 4. delayed input
        const double D = s.delay[2];
        s.delay[2] = s.delay[1];
        s.delay[1] = s.delay[0];
        s.delay[0] = X;

        // 5. bands
        const double high = D - M;
        const double mid = D - (L + high);
        const double low = L;

        // 6. shaping
        const float lowArg = static_cast<float>(low * pi * dL);
        const float midArg = static_cast<float>(mid * pi * dM);
        const float highArg = static_cast<float>(high * pi * dH);
        const float lowOut = std::sin(lowArg);
        const float midOut = std::sin(midArg);
        const float highOut = std::sin(highArg);

        // 7. output before the limit
        const float y = ((lowOut + midOut) + highOut) * paramValues[1];

        // 8. levels
        updateWindow(levelWindows[0][c], w * w);
        updateWindow(levelWindows[1][c], lowOut * lowOut);
        updateWindow(levelWindows[2][c], midOut * midOut);
        updateWindow(levelWindows[3][c], highOut * highOut);
        updateWindow(levelWindows[4][c], y * y);

        // 9. clip flag
        if (y > 1.0f || y < -1.0f)
            outputClipped = 1;

        // 10. limit, in place
        float limited = y;
        if (y > 1.0f)
            limited = 1.0f;
        if (y < -1.0f)
            limited = -1.0f;
        samples[n] = limited;
    }
}

void LiteralEngine::updateWindow(Window& window, float q)
{
    // The oldest square is subtracted before the new one is added, so the sum covers the last 60
    // values. A NaN square is stored as 0 so it cannot enter the sum. Float rounding can still
    // leave the sum slightly below zero.
    window.sum = window.sum - window.ring[window.writeIndex];
    window.ring[window.writeIndex] = std::isnan(q) ? 0.0f : q;
    window.sum = window.ring[window.writeIndex] + window.sum;
    window.writeIndex = (window.writeIndex + 1) % window.length;
    // The mean always divides by the full length, even before 60 values have arrived. For example,
    // a first square of 1 gives an rms of sqrt(1/60) ≈ 0.129.
    window.rms = std::sqrt(static_cast<float>(static_cast<double>(window.sum) / window.length));
}

} // namespace mallow::test
