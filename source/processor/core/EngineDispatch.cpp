#include "Engine.h"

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
#if MALLOW_ENGINE_HAS_AVX2 && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}

Path chooseWhenLoaded() noexcept
{
    const char* forced = std::getenv("MALLOW_ENGINE");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0)
        return Path::baseline;
    return processorHasAvx2() ? Path::avx2 : Path::baseline;
}

// Zero (the baseline) until the library's initialisers have run, so a call at any time is safe.
std::atomic<Path> active{chooseWhenLoaded()};
} // namespace

bool isAvailable(Path path) noexcept
{
    return path == Path::baseline || (path == Path::avx2 && processorHasAvx2());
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
    return path == Path::avx2 ? "avx2" : "baseline";
}

bool run(const Block& block) noexcept
{
#if MALLOW_ENGINE_HAS_AVX2
    if (active.load(std::memory_order_relaxed) == Path::avx2)
        return avx2::run(block);
#endif
    return baseline::run(block);
}

void takeSines(float* values, int count) noexcept
{
#if MALLOW_ENGINE_HAS_AVX2
    if (active.load(std::memory_order_relaxed) == Path::avx2)
        return avx2::takeSines(values, count);
#endif
    baseline::takeSines(values, count);
}

} // namespace mallow::saturation::engine
