#pragma once

#include <atomic>

namespace mallow
{

// Moving root-mean-square over the last `length` squared samples, kept as a ring of squares
// and a running sum (subtract the square that leaves, add the one that enters). The engine
// updates all windows of a block together (see EngineKernel.inl); the editor reads `rms` from
// the message thread, so that one field is an atomic (relaxed ordering: each reader wants a
// recent value, not a sequence). The level is published once per block, the value of the
// block's last sample: nobody can observe the ones in between.
struct RmsWindow
{
    static constexpr int capacity = 60;
    static constexpr int length = capacity; // the same at every sample rate

    float ring[capacity] = {};
    int writeIndex = 0;
    float sum = 0.0f;
    std::atomic<float> rms{0.0f};

    // Back to the construction state: empty ring, zero sum and level.
    void clear() noexcept;
};

} // namespace mallow
