/*
 * Routes each engine call to one of the builds of the kernel compiled per instruction set,
 * declared here by namespace. A single atomic holds the chosen path. It is set during static
 * initialisation from MALLOW_ENGINE or the processor check, and setActivePath can change it. Every
 * run or takeSines call reads it with relaxed ordering, so a switch applies from the next call.
 */
#include "Engine.h"
#include "SimdVectors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace mallow::saturation::engine
{
namespace baseline
{
bool run(const Block& block) noexcept;
void takeSines(float* values, int count) noexcept;
} // namespace baseline
namespace portable
{
bool run(const Block& block) noexcept;
void takeSines(float* values, int count) noexcept;
} // namespace portable
#if MALLOW_ENGINE_HAS_AVX2
namespace avx2
{
bool run(const Block& block) noexcept;
void takeSines(float* values, int count) noexcept;
} // namespace avx2
#endif

namespace
{
bool processorHasAvx2() noexcept
{
#if MALLOW_ENGINE_HAS_AVX2
    return simd::processorHasAvx2();
#else
    return false;
#endif
}

Path chooseWhenLoaded() noexcept
{
    const char* forced = std::getenv("MALLOW_ENGINE");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0)
        return Path::baseline;
    if (forced != nullptr && std::strcmp(forced, "portable") == 0)
        return Path::portable;
    // Any other value of MALLOW_ENGINE, or none, falls through to detection.
    return processorHasAvx2() ? Path::avx2 : Path::baseline;
}

// Zero (the baseline) until the library's initialisers have run, so a call at any time is safe.
std::atomic<Path> active{chooseWhenLoaded()};
} // namespace

bool isAvailable(Path path) noexcept
{
    // Baseline and portable are built on every target, so only avx2 depends on the processor.
    return path == Path::baseline || path == Path::portable || (path == Path::avx2 && processorHasAvx2());
}

Path activePath() noexcept
{
    return active.load(std::memory_order_relaxed);
}

bool setActivePath(Path path) noexcept
{
    if (!isAvailable(path))
        return false;
    active.store(path, std::memory_order_relaxed);
    return true;
}

const char* nameOf(Path path) noexcept
{
    switch (path)
    {
    case Path::avx2:
        return "avx2";
    case Path::portable:
        return "portable";
    case Path::baseline:
        break;
    }
    // Any value outside the enumerators also reads as baseline.
    return "baseline";
}

bool run(const Block& block) noexcept
{
    // Default covers baseline and, when the AVX2 kernel is not compiled in, any other value.
    switch (active.load(std::memory_order_relaxed))
    {
#if MALLOW_ENGINE_HAS_AVX2
    case Path::avx2:
        return avx2::run(block);
#endif
    case Path::portable:
        return portable::run(block);
    default:
        return baseline::run(block);
    }
}

void takeSines(float* values, int count) noexcept
{
    switch (active.load(std::memory_order_relaxed))
    {
#if MALLOW_ENGINE_HAS_AVX2
    case Path::avx2:
        return avx2::takeSines(values, count);
#endif
    case Path::portable:
        return portable::takeSines(values, count);
    default:
        return baseline::takeSines(values, count);
    }
}

} // namespace mallow::saturation::engine
