// The engine's block loop, written once with the compiler's generic vector types and
// compiled once per instruction set: each including file defines MALLOW_ENGINE_PATH, the
// namespace of its build. Everything here has internal linkage, so the linker can never let
// code built for one instruction set stand in for another's.
//
// Per sample the arithmetic is exactly the per-sample steps of the effect, lane by lane and in
// the same order, so filter states, window sums and outputs come out as the scalar steps give
// them. What differs is the arrangement:
// - the four filter chains of a stereo block (low and mid, both channels) run side by side in
//   the lanes of one vector, and each chunk of samples is split into three passes: filters,
//   sines, then outputs and level windows;
// - the sines of a chunk are taken four at a time by our own single-precision sine;
// - the ten level windows keep one ring whose rows hold all of them, so one sample updates all
//   windows of the block with a few vector operations. The rings are copied in at the start of a
//   block and out at its end, which keeps each window's own data where the processor holds it.
// The outputs-and-windows pass of a chunk runs in the same loop as the filter pass of the next
// one: both are chains of dependent operations, and interleaved they wait on each other less.

#include "Engine.h"

#include <cstdint>
#include <math.h>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Vectors cross no function boundary that another file sees, so the argument-passing ABI of
// the wider types does not matter here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#ifndef MALLOW_ENGINE_PATH
#error "Define MALLOW_ENGINE_PATH before including this file"
#endif

namespace mallow::saturation::engine::MALLOW_ENGINE_PATH
{
namespace
{
using f4 = float __attribute__((vector_size(16)));
using f8 = float __attribute__((vector_size(32)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using i8 = std::int32_t __attribute__((vector_size(32)));
using d2 = double __attribute__((vector_size(16)));
using d4 = double __attribute__((vector_size(32)));
using l2 = std::int64_t __attribute__((vector_size(16)));
using l4 = std::int64_t __attribute__((vector_size(32)));

constexpr double pi = 3.14159265358979323846;
constexpr double antiDenormalOffset = 2.3283064370807974e-10;
constexpr float infinity = __builtin_huge_valf();
constexpr int windowLength = RmsWindow::capacity;
constexpr int chunkLength = 64;
#if defined(__AVX__)
constexpr bool fuseSines = true;
#else
constexpr bool fuseSines = false;
#endif

// A level-window row: the squared samples of every window at one ring position.
// Stereo: lanes 0-7 hold low, mid, high and input level of both channels, lanes 8-9 the output
// level; mono: lanes 0-3 low, mid, high, input, lane 4 the output level.
constexpr int laneKind[2][10] = {{1, 2, 3, 0, 4, 0, 0, 0, 0, 0}, {1, 1, 2, 2, 3, 3, 0, 0, 4, 4}};
constexpr int laneChannel[2][10] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}};
constexpr int numLanes[2] = {5, 10};

template <typename V> inline V load(const void* p) noexcept
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> inline void store(void* p, V v) noexcept
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <typename V, typename M> inline V select(M mask, V whenSet, V otherwise) noexcept
{
    return (V)(((M)whenSet & mask) | ((M)otherwise & ~mask));
}

inline bool any(i4 mask) noexcept
{
#if defined(__SSE2__)
    return _mm_movemask_ps((__m128)mask) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

inline bool all(i4 mask) noexcept
{
#if defined(__SSE2__)
    return _mm_movemask_ps((__m128)mask) == 0xF;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

inline bool any(i8 mask) noexcept
{
#if defined(__AVX__)
    return _mm256_movemask_ps((__m256)mask) != 0;
#else
    return any(__builtin_shufflevector(mask, mask, 0, 1, 2, 3) |
               __builtin_shufflevector(mask, mask, 4, 5, 6, 7));
#endif
}

inline bool any(l4 mask) noexcept
{
    return any((i8)mask);
}

// Widening and narrowing of four values; GCC 12 splits the generic conversions in halves.
inline d4 widen(f4 v) noexcept
{
#if defined(__AVX__)
    return (d4)_mm256_cvtps_pd((__m128)v);
#elif defined(__SSE2__)
    const d2 low = (d2)_mm_cvtps_pd((__m128)v);
    const d2 high = (d2)_mm_cvtps_pd(_mm_movehl_ps((__m128)v, (__m128)v));
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
#else
    return __builtin_convertvector(v, d4);
#endif
}

inline f4 narrow(d4 v) noexcept
{
#if defined(__AVX__)
    return (f4)_mm256_cvtpd_ps((__m256d)v);
#elif defined(__SSE2__)
    const __m128 low = _mm_cvtpd_ps((__m128d)__builtin_shufflevector(v, v, 0, 1));
    const __m128 high = _mm_cvtpd_ps((__m128d)__builtin_shufflevector(v, v, 2, 3));
    return (f4)_mm_movelh_ps(low, high);
#else
    return __builtin_convertvector(v, f4);
#endif
}

// The sample limited to -1..1 (never NaN here).
inline f4 limit(f4 y) noexcept
{
#if defined(__SSE__)
    return (f4)_mm_max_ps(_mm_min_ps((__m128)y, _mm_set1_ps(1.0f)), _mm_set1_ps(-1.0f));
#else
    const f4 one{1.0f, 1.0f, 1.0f, 1.0f};
    return select(y < -one, -one, select(y > one, one, y));
#endif
}

// a * b + c, fused where the build has fused multiply-adds. Only the sine uses it: its error
// bound holds either way, while filters, windows and outputs must round every step.
inline d4 multiplyAdd(d4 a, d4 b, d4 c) noexcept
{
#if defined(__FMA__)
    return (d4)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
    return a * b + c;
#endif
}

inline d4 multiplyAdd(d4 a, double b, d4 c) noexcept
{
    return multiplyAdd(a, d4{b, b, b, b}, c);
}

inline d4 multiplyAdd(d4 a, d4 b, double c) noexcept
{
    return multiplyAdd(a, b, d4{c, c, c, c});
}

inline d4 multiplyAdd(d4 a, double b, double c) noexcept
{
    return multiplyAdd(a, d4{b, b, b, b}, d4{c, c, c, c});
}

// Single-precision sine of four floats (held exactly as doubles), within an ulp or so of the
// system's sinf, for arguments up to `sineLimit` in magnitude.
//
// The argument is reduced by the nearest multiple k of pi, with pi split in two parts: the
// first has 30 significant bits, so k times it is exact while k stays below 2^23 and the
// subtraction from the float argument is exact too; the second is the rest of pi to double
// precision, which leaves an error near 1e-22 for arguments within the range below, far less
// than the smallest remainder a float argument there can have. The remainder r lies within
// pi/2 of zero; sin(x) is (-1)^k sin(r), and sin(r) = r + r^3 p(r^2) with p fitted to the
// relative error of sine on [0, pi/2] (below 3e-11, far inside single precision). All in double;
// the caller rounds.
constexpr double sineLimit = 2048.0;

inline d4 sineOfFloats(d4 x) noexcept
{
    constexpr double inversePi = 0.3183098861837907;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    constexpr double piHigh = 0x1.921fb548p+1;
    constexpr double piLow = -0x1.de973dcb3b39ap-30;
    constexpr double c1 = -0.1666666662614929;
    constexpr double c2 = 0.00833333110859125;
    constexpr double c3 = -0.00019840868208563294;
    constexpr double c4 = 2.7525384362929103e-06;
    constexpr double c5 = -2.3888908271679776e-08;

    const d4 shifted = multiplyAdd(x, inversePi, roundingShift);
    const d4 k = shifted - roundingShift;
    d4 r = multiplyAdd(-k, piHigh, x);
    r = multiplyAdd(-k, piLow, r);
    // The lowest bit of the shifted value is the parity of k: an odd k flips the sign.
    const l4 sign = (l4)shifted << 63;

    // Estrin's scheme: a shorter chain of dependent operations than Horner's.
    const d4 z = r * r;
    const d4 z2 = z * z;
    const d4 low = multiplyAdd(z, c2, c1);
    const d4 high = multiplyAdd(z, c4, c3);
    const d4 p = multiplyAdd(multiplyAdd(z2, c5, high), z2, low);
    const d4 s = multiplyAdd(r * z, p, r);
    return (d4)((l4)s ^ sign);
}

// The sines of `count` floats in place; `count` is a multiple of four. Arguments beyond the
// range above, infinities and NaNs go to the system's sinf.
inline void sinesOfFour(float* values) noexcept
{
    const f4 arguments = load<f4>(values);
    f4 result = narrow(sineOfFloats(widen(arguments)));

    // |x| <= limit is false for NaN too.
    const i4 inRange = (f4)((i4)arguments & 0x7fffffff) <= (float)sineLimit;
    if (__builtin_expect(!all(inRange), 0))
        for (int j = 0; j < 4; ++j)
            if (inRange[j] == 0)
                result[j] = sinf(arguments[j]);

    store(values, result);
}

void sinesInPlace(float* values, int count) noexcept
{
    for (int i = 0; i < count; i += 4)
        sinesOfFour(values + i);
}

// Whether any of `count` values (padded to a multiple of 8) is beyond `level` in magnitude or not
// finite.
inline bool anyAbove(const float* values, int count, float level) noexcept
{
    i8 beyond{};
    for (int i = 0; i < count; i += 8)
    {
        const f8 v = load<f8>(values + i);
        beyond |= ~((f8)((i8)v & 0x7fffffff) <= level);
    }
    return any(beyond);
}

// Level of a window from its running sum; a residue below zero reads as silence.
inline float levelOf(float sum) noexcept
{
    const float mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(windowLength));
    return __builtin_sqrtf(mean > 0.0f ? mean : 0.0f);
}

template <int numChannels> struct Layout;

template <> struct Layout<1>
{
    using Filter = d2; // low and mid chain
    static constexpr int rowWidth = 8;
};

template <> struct Layout<2>
{
    using Filter = d4; // low chains of both channels, then mid chains
    static constexpr int rowWidth = 16;
};

// The working copy of the ten (or five) windows for one block: rows of all windows at each
// ring position, starting at each window's own write position.
template <int numChannels> struct WindowRings
{
    static constexpr int width = Layout<numChannels>::rowWidth;
    static constexpr int lanes = numLanes[numChannels - 1];

    alignas(32) float rows[windowLength][width];
    alignas(32) float sums[width];
    int start[width];

    void copyIn(RmsWindow (*levels)[2]) noexcept
    {
        for (int lane = lanes; lane < width; ++lane)
        {
            sums[lane] = 0.0f;
            start[lane] = 0;
            for (int p = 0; p < windowLength; ++p)
                rows[p][lane] = 0.0f;
        }
        for (int lane = 0; lane < lanes; ++lane)
        {
            const RmsWindow& window =
                levels[laneKind[numChannels - 1][lane]][laneChannel[numChannels - 1][lane]];
            const int first =
                window.writeIndex >= 0 && window.writeIndex < windowLength ? window.writeIndex : 0;
            start[lane] = first;
            const int wrap = windowLength - first;
            for (int p = 0; p < wrap; ++p)
                rows[p][lane] = window.ring[first + p];
            for (int p = wrap; p < windowLength; ++p)
                rows[p][lane] = window.ring[p - wrap];
            sums[lane] = window.sum;
            if (!__builtin_isfinite(sums[lane]))
                recount(lane);
        }
    }

    void copyOut(RmsWindow (*levels)[2], int samplesWritten) noexcept
    {
        for (int lane = 0; lane < lanes; ++lane)
        {
            RmsWindow& window = levels[laneKind[numChannels - 1][lane]][laneChannel[numChannels - 1][lane]];
            const int first = start[lane];
            const int wrap = windowLength - first;
            for (int p = 0; p < wrap; ++p)
                window.ring[first + p] = rows[p][lane];
            for (int p = wrap; p < windowLength; ++p)
                window.ring[p - wrap] = rows[p][lane];
            window.writeIndex = (first + samplesWritten) % windowLength;
            window.sum = sums[lane];
            window.rms.store(levelOf(sums[lane]), std::memory_order_relaxed);
        }
    }

    // Whether an input-level window holds a square beyond `square` or a sum that is not finite.
    bool holdsInputAbove(float square) const noexcept
    {
        for (int lane = 0; lane < lanes; ++lane)
        {
            if (laneKind[numChannels - 1][lane] != 0)
                continue;
            if (!(sums[lane] <= square * windowLength))
                return true;
            for (int p = 0; p < windowLength; ++p)
                if (!(rows[p][lane] <= square))
                    return true;
        }
        return false;
    }

    // A sum that overflowed is counted again from its ring, in the window's own order, so
    // the level recovers as soon as the huge squares have left it.
    void recount(int lane) noexcept
    {
        float total = 0.0f;
        for (int i = 0; i < windowLength; ++i)
            total += rows[(i - start[lane] + windowLength) % windowLength][lane];
        sums[lane] = total;
    }

    __attribute__((noinline, cold)) void recountNonFinite() noexcept
    {
        for (int lane = 0; lane < width; ++lane)
            if (!__builtin_isfinite(sums[lane]))
                recount(lane);
    }
};

template <int numChannels> bool runBlock(const Block& block) noexcept
{
    using L = Layout<numChannels>;
    using Filter = typename L::Filter;
    constexpr int argumentsPerFrame = 3 * numChannels;

    const float inputGain = block.values[0];
    const float outputGain = block.values[1];
    const double lowDrive = block.values[4] * 25.0f;
    const double midDrive = block.values[5] * 25.0f;
    const double highDrive = block.values[6] * 25.0f;

    CrossoverState& first = block.states[0];
    CrossoverState& second = block.states[numChannels - 1];

    // Filter lanes: mono {low, mid}; stereo {low 0, low 1, mid 0, mid 1}.
    Filter coeff, stage0, stage1, stage2, stage3;
    if constexpr (numChannels == 1)
    {
        coeff = Filter{first.lowCoeff, first.midCoeff};
        stage0 = Filter{first.lowStage[0], first.midStage[0]};
        stage1 = Filter{first.lowStage[1], first.midStage[1]};
        stage2 = Filter{first.lowStage[2], first.midStage[2]};
        stage3 = Filter{first.lowStage[3], first.midStage[3]};
    }
    else
    {
        coeff = Filter{first.lowCoeff, second.lowCoeff, first.midCoeff, second.midCoeff};
        stage0 = Filter{first.lowStage[0], second.lowStage[0], first.midStage[0], second.midStage[0]};
        stage1 = Filter{first.lowStage[1], second.lowStage[1], first.midStage[1], second.midStage[1]};
        stage2 = Filter{first.lowStage[2], second.lowStage[2], first.midStage[2], second.midStage[2]};
        stage3 = Filter{first.lowStage[3], second.lowStage[3], first.midStage[3], second.midStage[3]};
    }

    WindowRings<numChannels> rings;
    rings.copyIn(block.levels);
    // The running sums in registers, four windows to a vector: mono {low, mid, high, input};
    // stereo {low 0, low 1, mid 0, mid 1} and {high 0, high 1, input 0, input 1}; then the
    // output windows. A row of the rings holds the same vectors one after the other.
    constexpr int bandParts = numChannels;
    f4 sumA = load<f4>(rings.sums);
    f4 sumB = load<f4>(rings.sums + 4 * (bandParts - 1));
    f4 outputSum = load<f4>(rings.sums + 4 * bandParts);
    auto storeSums = [&]() __attribute__((always_inline))
    {
        store(rings.sums, sumA);
        if constexpr (bandParts == 2)
            store(rings.sums + 4, sumB);
        store(rings.sums + 4 * bandParts, outputSum);
    };
    int ringPosition = 0;

    // One chunk's intermediate values. The inputs keep the last three frames of the chunk before
    // (the delay line) ahead of the chunk's own. The padding keeps whole-vector reads and the
    // sine pass's last group inside the buffers.
    alignas(32) double inputs[(chunkLength + 3) * numChannels];
    alignas(32) double chainOutputs[chunkLength * 2 * numChannels];
    // Two chunks in flight: the sines of one are taken while the filters run the next.
    alignas(32) float argumentBuffers[2][argumentsPerFrame * chunkLength + 8];
    alignas(32) float gainBuffers[2][numChannels * chunkLength + 8];
    float* args = argumentBuffers[0];
    float* gains = gainBuffers[0];

    for (int c = 0; c < numChannels; ++c)
    {
        const CrossoverState& state = block.states[c];
        inputs[0 * numChannels + c] = state.delay[2];
        inputs[1 * numChannels + c] = state.delay[1];
        inputs[2 * numChannels + c] = state.delay[0];
    }

    float* const* io = block.channels;
    const int total = block.numSamples;
    const i4 outputLanes = numChannels == 1 ? i4{-1, 0, 0, 0} : i4{-1, -1, 0, 0};
    i4 clipped{};

    // Gained input. A NaN or infinity would stay in the filter memory for good: it enters as
    // silence.
    auto gainPass = [&](int start, int length) __attribute__((always_inline))
    {
        int done = 0;
        if constexpr (numChannels == 1)
            for (; done + 4 <= length; done += 4)
            {
                f4 x = load<f4>(io[0] + start + done);
                x = (f4)((i4)x & ((f4)((i4)x & 0x7fffffff) < infinity));
                const f4 w = x * inputGain;
                store(gains + done, w);
                store(inputs + done + 3, widen(w));
            }
        for (int n = done; n < length; ++n)
            for (int c = 0; c < numChannels; ++c)
            {
                float x = io[c][start + n];
                x = __builtin_isfinite(x) ? x : 0.0f;
                const float w = x * inputGain;
                gains[n * numChannels + c] = w;
                inputs[(n + 3) * numChannels + c] = w;
            }
    };

    // The filter chains: the one loop whose iterations depend on each other. Its chain of
    // dependent operations leaves the processor idle most of the time, so the previous chunk's
    // sines (`sineCount` of them at `sines`) are taken in the same loop.
    auto filterPass = [&](int length, float* sines, int sineCount) __attribute__((always_inline))
    {
        const int groups = sineCount / 4;
        int group = 0;
        for (int n = 0; n < length; ++n)
        {
            Filter input;
            if constexpr (numChannels == 1)
            {
                const double in = inputs[n + 3];
                input = Filter{in, in};
            }
            else
            {
                const d2 in = load<d2>(inputs + (n + 3) * 2);
                input = __builtin_shufflevector(in, in, 0, 1, 0, 1);
            }
            stage0 = ((input - stage0) * coeff + antiDenormalOffset) + stage0;
            stage1 = (stage0 - stage1) * coeff + stage1;
            stage2 = (stage1 - stage2) * coeff + stage2;
            stage3 = (stage2 - stage3) * coeff + stage3;
            store(chainOutputs + n * 2 * numChannels, stage3);

            // Without AVX the registers run out and the loop spills: no gain there.
            if constexpr (fuseSines)
                for (; group < groups && group * length < (n + 1) * groups; ++group)
                    sinesOfFour(sines + 4 * group);
        }
        for (; group < groups; ++group)
            sinesOfFour(sines + 4 * group);
    };

    // Bands and shaping arguments from the chains' outputs and the input three frames earlier.
    // Mono keeps a chunk's arguments band by band (low, mid, high, each `monoStride` long), so that
    // four frames go through the band and output passes at once; stereo keeps them frame by frame.
    int monoStride = 0, outputStride = 0;
    auto bandPass = [&](int length) __attribute__((always_inline))
    {
        if constexpr (numChannels == 1)
        {
            const int stride = monoStride;
            int n = 0;
            for (; n + 4 <= length; n += 4)
            {
                const d4 firstTwo = load<d4>(chainOutputs + 2 * n); // low, mid chain, low, mid chain
                const d4 nextTwo = load<d4>(chainOutputs + 2 * n + 4);
                const d4 low = __builtin_shufflevector(firstTwo, nextTwo, 0, 2, 4, 6);
                const d4 midChain = __builtin_shufflevector(firstTwo, nextTwo, 1, 3, 5, 7);
                const d4 delayed = load<d4>(inputs + n);
                const d4 high = delayed - midChain;
                const d4 mid = delayed - (low + high);
                store(args + n, narrow((low * pi) * lowDrive));
                store(args + stride + n, narrow((mid * pi) * midDrive));
                store(args + 2 * stride + n, narrow((high * pi) * highDrive));
            }
            for (; n < length; ++n)
            {
                const double low = chainOutputs[2 * n];
                const double midChain = chainOutputs[2 * n + 1];
                const double delayed = inputs[n];
                const double high = delayed - midChain;
                const double mid = delayed - (low + high);
                args[n] = static_cast<float>(low * pi * lowDrive);
                args[stride + n] = static_cast<float>(mid * pi * midDrive);
                args[2 * stride + n] = static_cast<float>(high * pi * highDrive);
            }
            for (; n < stride; ++n)
                args[n] = args[stride + n] = args[2 * stride + n] = 0.0f;
            return;
        }
        for (int n = 0; n < length; ++n)
        {
            {
                const d4 chains = load<d4>(chainOutputs + 4 * n);
                const d2 low = __builtin_shufflevector(chains, chains, 0, 1);
                const d2 midChain = __builtin_shufflevector(chains, chains, 2, 3);
                const d2 delayed = load<d2>(inputs + 2 * n);
                const d2 high = delayed - midChain;
                const d2 mid = delayed - (low + high);
                const d4 lowAndMid = __builtin_shufflevector(low, mid, 0, 1, 2, 3);
                const d4 drives{lowDrive, lowDrive, midDrive, midDrive};
                store(args + 6 * n, narrow((lowAndMid * pi) * drives));
                const d2 highArgument = (high * pi) * highDrive;
                args[6 * n + 4] = static_cast<float>(highArgument[0]);
                args[6 * n + 5] = static_cast<float>(highArgument[1]);
            }
        }
    };

    // Squares of the shaped bands and of the output are at most 9 and cannot overflow a window's
    // sum; an input square can. While no input square beyond this may be in a window, the
    // checks for non-finite squares and sums are skipped.
    constexpr float hugeInput = 2e18f; // squared, 60 of them stay far below the float maximum
    int samplesSinceHuge = rings.holdsInputAbove(hugeInput * hugeInput) ? 0 : windowLength;

    // One sample's squares into the mono windows: {low, mid, high, input} and {output, 0, 0, 0}.
    auto pushRow = [&](auto checked, f4 squares, f4 outputSquares) __attribute__((always_inline))
    {
        float* row = rings.rows[ringPosition];
        sumA = sumA - load<f4>(row);
        store(row, squares);
        sumA = squares + sumA;
        outputSum = outputSum - load<f4>(row + 4);
        store(row + 4, outputSquares);
        outputSum = outputSquares + outputSum;
        if constexpr (decltype(checked)::value)
        {
            if (any(((sumA - sumA) != 0) | ((outputSum - outputSum) != 0)))
            {
                storeSums();
                rings.recountNonFinite();
                sumA = load<f4>(rings.sums);
                outputSum = load<f4>(rings.sums + 4);
            }
        }
        ringPosition = ringPosition + 1 == windowLength ? 0 : ringPosition + 1;
    };

    auto outputStep = [&](auto checked, int n, int at) __attribute__((always_inline))
    {
        f4 squaresA, squaresB, y;
        if constexpr (numChannels == 1)
        {
            const float low = args[n];
            const float mid = args[outputStride + n];
            const float high = args[2 * outputStride + n];
            const float w = gains[n];
            squaresA = f4{low, mid, high, w};
            squaresB = squaresA;
            y = f4{((low + mid) + high) * outputGain, 0.0f, 0.0f, 0.0f};
        }
        else
        {
            const f4 lowMid = load<f4>(args + 6 * n);    // low 0, low 1, mid 0, mid 1
            const f4 highs = load<f4>(args + 6 * n + 4); // high 0, high 1, (next)
            const f4 gains4 = load<f4>(gains + 2 * n);   // input 0, input 1, (next)
            squaresA = lowMid;
            squaresB = __builtin_shufflevector(highs, gains4, 0, 1, 4, 5);
            const f4 lowPlusMid = lowMid + __builtin_shufflevector(lowMid, lowMid, 2, 3, 2, 3);
            y = (f4)((i4)((lowPlusMid + highs) * outputGain) & outputLanes);
        }
        squaresA = squaresA * squaresA;
        squaresB = squaresB * squaresB;

        if constexpr (decltype(checked)::value)
        {
            // Only finite input of absurd size (its shaping argument overflows) makes a NaN here.
            y = (f4)((i4)y & (y == y));
        }
        clipped |= (f4)((i4)y & 0x7fffffff) > 1.0f;
        const f4 limited = limit(y);
        io[0][at] = limited[0];
        if constexpr (numChannels == 2)
            io[1][at] = limited[1];

        // The level windows, each exactly as its own running sum would go; a non-finite
        // square counts as silence.
        f4 outputSquares = y * y;
        float* row = rings.rows[ringPosition];
        if constexpr (decltype(checked)::value)
        {
            squaresA = (f4)((i4)squaresA & (squaresA < infinity));
            squaresB = (f4)((i4)squaresB & (squaresB < infinity));
            outputSquares = (f4)((i4)outputSquares & (outputSquares < infinity));
        }
        sumA = sumA - load<f4>(row);
        store(row, squaresA);
        sumA = squaresA + sumA;
        if constexpr (bandParts == 2)
        {
            sumB = sumB - load<f4>(row + 4);
            store(row + 4, squaresB);
            sumB = squaresB + sumB;
        }
        outputSum = outputSum - load<f4>(row + 4 * bandParts);
        store(row + 4 * bandParts, outputSquares);
        outputSum = outputSquares + outputSum;

        if constexpr (decltype(checked)::value)
        {
            if (any(((sumA - sumA) != 0) | ((sumB - sumB) != 0) | ((outputSum - outputSum) != 0)))
            {
                storeSums();
                rings.recountNonFinite();
                sumA = load<f4>(rings.sums);
                sumB = load<f4>(rings.sums + 4 * (bandParts - 1));
                outputSum = load<f4>(rings.sums + 4 * bandParts);
            }
        }

        ringPosition = ringPosition + 1 == windowLength ? 0 : ringPosition + 1;
    };

    // Mono, four frames at once: outputs across time, then the squares turned into four rows.
    i4 clippedAcrossTime{};
    auto outputQuad = [&](auto checked, int n, int at) __attribute__((always_inline))
    {
        const f4 low = load<f4>(args + n);
        const f4 mid = load<f4>(args + outputStride + n);
        const f4 high = load<f4>(args + 2 * outputStride + n);
        const f4 w = load<f4>(gains + n);
        f4 y = ((low + mid) + high) * outputGain;
        if constexpr (decltype(checked)::value)
            y = (f4)((i4)y & (y == y));
        clippedAcrossTime |= (f4)((i4)y & 0x7fffffff) > 1.0f;
        store(io[0] + at, limit(y));

        f4 lows = low * low, mids = mid * mid, highs = high * high, inputs4 = w * w, outputs = y * y;
        if constexpr (decltype(checked)::value)
        {
            lows = (f4)((i4)lows & (lows < infinity));
            mids = (f4)((i4)mids & (mids < infinity));
            highs = (f4)((i4)highs & (highs < infinity));
            inputs4 = (f4)((i4)inputs4 & (inputs4 < infinity));
            outputs = (f4)((i4)outputs & (outputs < infinity));
        }
        const f4 t0 = __builtin_shufflevector(lows, mids, 0, 4, 1, 5);
        const f4 t1 = __builtin_shufflevector(lows, mids, 2, 6, 3, 7);
        const f4 t2 = __builtin_shufflevector(highs, inputs4, 0, 4, 1, 5);
        const f4 t3 = __builtin_shufflevector(highs, inputs4, 2, 6, 3, 7);
        const f4 zero{};
        pushRow(checked, __builtin_shufflevector(t0, t2, 0, 1, 4, 5),
                __builtin_shufflevector(outputs, zero, 0, 4, 4, 4));
        pushRow(checked, __builtin_shufflevector(t0, t2, 2, 3, 6, 7),
                __builtin_shufflevector(outputs, zero, 1, 4, 4, 4));
        pushRow(checked, __builtin_shufflevector(t1, t3, 0, 1, 4, 5),
                __builtin_shufflevector(outputs, zero, 2, 4, 4, 4));
        pushRow(checked, __builtin_shufflevector(t1, t3, 2, 3, 6, 7),
                __builtin_shufflevector(outputs, zero, 3, 4, 4, 4));
    };

    auto outputPass = [&](int start, int length) __attribute__((always_inline))
    {
        const bool hugeHere = anyAbove(gains, numChannels * length, hugeInput);
        auto run = [&](auto checked) __attribute__((always_inline))
        {
            int n = 0;
            if constexpr (numChannels == 1)
                for (; n + 4 <= length; n += 4)
                    outputQuad(checked, n, start + n);
            for (; n < length; ++n)
                outputStep(checked, n, start + n);
        };
        if (hugeHere || samplesSinceHuge < windowLength)
            run(std::true_type{});
        else
            run(std::false_type{});
        // Counted from the end of the chunk that held one: the worst case for its last sample.
        samplesSinceHuge = hugeHere ? 0 : samplesSinceHuge + length;
        if (samplesSinceHuge > windowLength)
            samplesSinceHuge = windowLength;
    };

    // Chunk by chunk: gains and filters of this chunk (with the sines of the one before), then
    // the outputs of the one before, then this chunk's bands.
    int previousStart = 0, previousLength = 0, previousSines = 0, previousStride = 0;
    int current = 0;
    for (int start = 0; start < total; start += chunkLength)
    {
        const int length = total - start < chunkLength ? total - start : chunkLength;
        float* const previousArgs = argumentBuffers[current ^ 1];

        gains = gainBuffers[current];
        gainPass(start, length);
        filterPass(length, previousArgs, previousSines);

        if (previousLength > 0)
        {
            args = previousArgs;
            gains = gainBuffers[current ^ 1];
            outputStride = previousStride;
            outputPass(previousStart, previousLength);
        }

        args = argumentBuffers[current];
        gains = gainBuffers[current];
        monoStride = (length + 3) & ~3;
        bandPass(length);
        // The frames after this chunk's last become the next chunk's delay line.
        for (int i = 0; i < 3 * numChannels; ++i)
            inputs[i] = inputs[length * numChannels + i];

        const int used = numChannels == 1 ? 3 * monoStride : argumentsPerFrame * length;
        for (int i = used; i < used + 8; ++i)
            args[i] = 0.0f;
        for (int i = numChannels * length; i < numChannels * length + 8; ++i)
            gains[i] = 0.0f;

        previousStart = start;
        previousLength = length;
        previousStride = monoStride;
        previousSines = (used + 3) & ~3;
        current ^= 1;
    }
    if (previousLength > 0)
    {
        args = argumentBuffers[current ^ 1];
        gains = gainBuffers[current ^ 1];
        outputStride = previousStride;
        sinesInPlace(args, previousSines);
        outputPass(previousStart, previousLength);
    }

    // Back into the processor's own state.
    for (int k = 0; k < 4; ++k)
    {
        const Filter stage = k == 0 ? stage0 : k == 1 ? stage1 : k == 2 ? stage2 : stage3;
        if constexpr (numChannels == 1)
        {
            first.lowStage[k] = stage[0];
            first.midStage[k] = stage[1];
        }
        else
        {
            first.lowStage[k] = stage[0];
            second.lowStage[k] = stage[1];
            first.midStage[k] = stage[2];
            second.midStage[k] = stage[3];
        }
    }
    for (int c = 0; c < numChannels; ++c)
    {
        CrossoverState& state = block.states[c];
        state.delay[2] = inputs[0 * numChannels + c];
        state.delay[1] = inputs[1 * numChannels + c];
        state.delay[0] = inputs[2 * numChannels + c];
    }

    storeSums();
    rings.copyOut(block.levels, total % windowLength);

    return any((clipped & outputLanes) | clippedAcrossTime);
}
} // namespace

void takeSines(float* values, int count) noexcept
{
    sinesInPlace(values, count);
}

bool run(const Block& block) noexcept
{
    if (block.numSamples <= 0 || block.numChannels <= 0)
        return false;
    return block.numChannels == 1 ? runBlock<1>(block) : runBlock<2>(block);
}

} // namespace mallow::saturation::engine::MALLOW_ENGINE_PATH
