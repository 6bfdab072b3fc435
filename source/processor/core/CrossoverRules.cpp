/*
 * Enforces the crossover spacing rules in square-root space. Each candidate is compared by its
 * root with the neighbouring value's root. When the roots are too close, or beyond the outer
 * bound, the candidate is replaced by the square of the nearest allowed root.
 */
#include "CrossoverRules.h"

#include <cmath>

namespace mallow
{

float constrainLowFreq(float candidate, float effectiveMidFreq) noexcept
{
    const float root = std::sqrt(candidate);
    const float midRoot = std::sqrt(effectiveMidFreq);

    if (root < crossover::smallestLowRoot)
        return crossover::smallestLowFreq;

    // Example: mid 0.25 (root 0.5) with candidate 0.16 (root 0.4) leaves a gap of 0.1, under 0.13,
    // so the result is 0.37 squared, 0.1369.
    if (midRoot - root < crossover::minimumRootGap)
    {
        const float limit = midRoot - crossover::minimumRootGap;
        return limit * limit;
    }

    return candidate;
}

float constrainMidFreq(float candidate, float effectiveLowFreq) noexcept
{
    const float root = std::sqrt(candidate);
    const float lowRoot = std::sqrt(effectiveLowFreq);

    if (root > crossover::largestMidRoot)
        return crossover::largestMidFreq;

    if (root - lowRoot < crossover::minimumRootGap)
    {
        const float limit = lowRoot + crossover::minimumRootGap;
        return limit * limit;
    }

    return candidate;
}

CrossoverPair applyCrossoverRules(float rawLowFreq, float rawMidFreq, float previousEffectiveMidFreq) noexcept
{
    const float low = constrainLowFreq(rawLowFreq, previousEffectiveMidFreq);
    // Mid is checked against the low value just constrained, not the raw one.
    return {low, constrainMidFreq(rawMidFreq, low)};
}

} // namespace mallow
