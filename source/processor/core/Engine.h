#pragma once

#include "CrossoverState.h"
#include "RmsWindow.h"

namespace mallow::saturation::engine
{

// The block loop exists once in source and is compiled once per instruction set. Which build
// runs is chosen when the library loads: the best one the processor supports, unless the
// environment variable MALLOW_ENGINE names another ("baseline" or "portable"). Tests and
// benchmarks may switch it.
enum class Path
{
    baseline = 0, // SSE2 on x86-64, NEON on arm64, the portable code elsewhere
    avx2,         // with FMA, which every processor with AVX2 that we know of has
    portable      // plain C++ arrays and loops, no hand-written vector code: runs anywhere
};

// One block of one or two channels, processed in place.
struct Block
{
    CrossoverState* states; // one per channel, coefficients already updated
    RmsWindow (*levels)[2]; // levels[kind][channel]
    const float* values;    // the block's effective parameter values, 7 entries
    float* const* channels; // numChannels sample pointers
    int numChannels;        // 1 or 2
    int numSamples;
};

// Returns true when an output sample went beyond full scale before the limit.
using Kernel = bool (*)(const Block&) noexcept;

bool isAvailable(Path path) noexcept;
Path activePath() noexcept;
// Switches to `path` if this processor can run it; answers whether it is now active.
bool setActivePath(Path path) noexcept;
const char* nameOf(Path path) noexcept;

bool run(const Block& block) noexcept;

// The engine's single-precision sine, in place, on the active build: for tests that hold it
// against the system's sinf. `count` is a multiple of four.
void takeSines(float* values, int count) noexcept;

} // namespace mallow::saturation::engine
