// The engine's block loop, written once with the compiler's generic vector types and
// compiled once per instruction set: each including file defines MALLOW_ENGINE_PATH, the
// namespace of its build. Everything here has internal linkage, so the linker can never let
// code built for one instruction set stand in for another's.
//
// Per sample the arithmetic is exactly the per-sample steps of the effect, lane by lane and in
// the same order, so filter states, window sums and outputs come out as the scalar steps give
// them. What differs is the arrangement:
// - the four filter chains of a stereo block (low and mid, both channels) run side by side in
//   the lanes of one vector;
// - the sines come from our own single-precision sine, mostly twelve at a time with their
//   chains of operations side by side;
// - the ten level windows keep one ring whose rows hold all of them, so one sample updates all
//   windows of the block with a few vector operations. The rings are copied in at the start of a
//   block and out at its end, which keeps each window's own data where the processor holds it;
// - the block goes in chunks of 64 frames through a pipeline of three: while the filters run
//   one chunk, the same loop takes the sines of the chunk before and the outputs and level
//   windows of the chunk before that. The filters and the windows are chains of dependent
//   operations that leave the processor mostly idle on their own; the sines fill the gaps.
//   Without AVX a four-double vector takes two registers, so that build works on pairs
//   wherever values are built or split.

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
using i4 = std::int32_t __attribute__((vector_size(16)));
using d2 = double __attribute__((vector_size(16)));
using d4 = double __attribute__((vector_size(32)));

constexpr double pi = 3.14159265358979323846;
constexpr double antiDenormalOffset = 2.3283064370807974e-10;
constexpr float infinity = __builtin_huge_valf();
constexpr int windowLength = RmsWindow::capacity;
constexpr int chunkLength = 64;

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

// Four floats widened into doubles at `out`, and two or four doubles narrowed into floats at
// `out`. Without AVX, a four-double vector lives in two registers and GCC moves it through memory
// whenever it is built or split: those builds work on pairs.
inline void storeWidened(double* out, f4 v) noexcept
{
#if defined(__AVX__)
    store(out, (d4)_mm256_cvtps_pd((__m128)v));
#elif defined(__SSE2__)
    store(out, (d2)_mm_cvtps_pd((__m128)v));
    store(out + 2, (d2)_mm_cvtps_pd(_mm_movehl_ps((__m128)v, (__m128)v)));
#else
    store(out, __builtin_convertvector(v, d4));
#endif
}

inline void storeNarrowed(float* out, d2 v) noexcept
{
#if defined(__SSE2__)
    _mm_storel_pi((__m64*)out, _mm_cvtpd_ps((__m128d)v));
#else
    out[0] = static_cast<float>(v[0]);
    out[1] = static_cast<float>(v[1]);
#endif
}

inline void storeNarrowed(float* out, d4 v) noexcept
{
#if defined(__AVX__)
    store(out, (f4)_mm256_cvtpd_ps((__m256d)v));
#else
    store(out, __builtin_convertvector(v, f4));
#endif
}

inline f4 narrowPair(d2 first, d2 second) noexcept
{
#if defined(__SSE2__)
    return (f4)_mm_movelh_ps(_mm_cvtpd_ps((__m128d)first), _mm_cvtpd_ps((__m128d)second));
#else
    return f4{static_cast<float>(first[0]), static_cast<float>(first[1]), static_cast<float>(second[0]),
              static_cast<float>(second[1])};
#endif
}

// The widest vector of doubles the build handles in single registers.
#if defined(__AVX__)
using dN = d4;
#else
using dN = d2;
#endif
constexpr int doublesPerVector = sizeof(dN) / sizeof(double);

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
template <typename D> inline D multiplyAdd(D a, D b, D c) noexcept
{
#if defined(__FMA__)
    if constexpr (sizeof(D) == 32)
        return (D)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
    else
        return (D)_mm_fmadd_pd((__m128d)a, (__m128d)b, (__m128d)c);
#else
    return a * b + c;
#endif
}

template <typename D> inline D splat(double value) noexcept
{
    return D{} + value;
}

// Single-precision sines of floats (held exactly as doubles), within one unit in the last place
// of the system's sinf for every argument up to `sineLimit` in magnitude.
//
// The argument is reduced by the nearest multiple k of pi, with pi split in two parts: the
// first has 30 significant bits, so k times it is exact while k stays below 2^23 and the
// subtraction from the float argument is exact too; the second is the rest of pi to double
// precision, which leaves an error near 1e-22 for arguments within the range below, far less
// than the smallest remainder a float argument there can have. The remainder r lies within
// pi/2 of zero; sin(x) is (-1)^k sin(r), and sin(r) = r + r^3 p(r^2) with p of degree 4 fitted
// to the relative error of sine on [0, pi/2] (below 3e-11). All in double; the caller rounds. A
// cubic would do for each sine alone (6e-9, a tenth of a float's last place), but then results
// that differ from sinf in their last bit become common, and the level windows' running sums,
// which keep every rounding they ever made, drift away from the reference's after loud passages.
// The sines come many at a time, so the count of operations matters more than the length of
// their chain: Horner's scheme.
constexpr double sineLimit = 2048.0;

// The sines of `n` independent vectors, each step taken for all of them before the next: the
// chains of dependent operations run side by side, which keeps the processor's units busy.
template <typename D, int n> inline void sinesOfFloats(D (&x)[n]) noexcept
{
    using Bits = decltype(x[0] < x[0]);
    constexpr double inversePi = 0.3183098861837907;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
    constexpr double piHigh = 0x1.921fb548p+1;
    constexpr double piLow = -0x1.de973dcb3b39ap-30;
    constexpr double c1 = -0.1666666662614929;
    constexpr double c2 = 0.00833333110859125;
    constexpr double c3 = -0.00019840868208563294;
    constexpr double c4 = 2.7525384362929103e-06;
    constexpr double c5 = -2.3888908271679776e-08;

    D k[n], r[n], z[n], p[n];
    Bits sign[n];
    for (int i = 0; i < n; ++i)
    {
        const D shifted = multiplyAdd(x[i], splat<D>(inversePi), splat<D>(roundingShift));
        // The lowest bit of the shifted value is the parity of k: an odd k flips the sign.
        sign[i] = (Bits)shifted << 63;
        k[i] = shifted - roundingShift;
    }
    for (int i = 0; i < n; ++i)
        r[i] = multiplyAdd(-k[i], splat<D>(piLow), multiplyAdd(-k[i], splat<D>(piHigh), x[i]));
    for (int i = 0; i < n; ++i)
        z[i] = r[i] * r[i];
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(z[i], splat<D>(c5), splat<D>(c4));
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], splat<D>(c3));
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], splat<D>(c2));
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], splat<D>(c1));
    for (int i = 0; i < n; ++i)
        x[i] = (D)((Bits)multiplyAdd(r[i] * z[i], p[i], r[i]) ^ sign[i]);
}

// The sines of `groups` times four floats in place. Arguments beyond the range above,
// infinities and NaNs go to the system's sinf.
template <int groups> inline void sinesOfGroups(float* values) noexcept
{
    f4 arguments[groups];
    for (int g = 0; g < groups; ++g)
        arguments[g] = load<f4>(values + 4 * g);
#if defined(__AVX__)
    d4 x[groups];
    for (int g = 0; g < groups; ++g)
        x[g] = (d4)_mm256_cvtps_pd((__m128)arguments[g]);
    sinesOfFloats(x);
    f4 results[groups];
    for (int g = 0; g < groups; ++g)
        results[g] = (f4)_mm256_cvtpd_ps((__m256d)x[g]);
#elif defined(__SSE2__)
    d2 x[2 * groups];
    for (int g = 0; g < groups; ++g)
    {
        x[2 * g] = (d2)_mm_cvtps_pd((__m128)arguments[g]);
        x[2 * g + 1] = (d2)_mm_cvtps_pd(_mm_movehl_ps((__m128)arguments[g], (__m128)arguments[g]));
    }
    sinesOfFloats(x);
    f4 results[groups];
    for (int g = 0; g < groups; ++g)
        results[g] = narrowPair(x[2 * g], x[2 * g + 1]);
#else
    d4 x[groups];
    for (int g = 0; g < groups; ++g)
        x[g] = __builtin_convertvector(arguments[g], d4);
    sinesOfFloats(x);
    f4 results[groups];
    for (int g = 0; g < groups; ++g)
        results[g] = __builtin_convertvector(x[g], f4);
#endif

    for (int g = 0; g < groups; ++g)
    {
        // |x| <= limit is false for NaN too.
        const i4 inRange = (f4)((i4)arguments[g] & 0x7fffffff) <= (float)sineLimit;
        if (__builtin_expect(!all(inRange), 0))
            for (int j = 0; j < 4; ++j)
                if (inRange[j] == 0)
                    results[g][j] = sinf(arguments[g][j]);
        store(values + 4 * g, results[g]);
    }
}

// The sines of `count` floats in place; `count` is a multiple of four.
void sinesInPlace(float* values, int count) noexcept
{
    int i = 0;
    for (; i + 12 <= count; i += 12)
        sinesOfGroups<3>(values + i);
    for (; i < count; i += 4)
        sinesOfGroups<1>(values + i);
}

// Whether any of `count` values (padded to a multiple of 4) is beyond `level` in magnitude or not
// finite.
inline bool anyAbove(const float* values, int count, float level) noexcept
{
    i4 beyond{};
    for (int i = 0; i < count; i += 4)
    {
        const f4 v = load<f4>(values + i);
        beyond |= ~((f4)((i4)v & 0x7fffffff) <= level);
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
    // The chains' outputs: mono, low chain then mid chain (`chunkLength` each); stereo, the four
    // lanes of each frame.
    alignas(32) double chainOutputs[chunkLength * 2 * numChannels];
    // Three chunks in flight: while the filters run one, the sines of the one before and the
    // outputs of the one before that are worked in the same loop.
    alignas(32) float argumentBuffers[3][argumentsPerFrame * chunkLength + 8];
    alignas(32) float gainBuffers[3][numChannels * chunkLength + 8];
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
        auto gained = [&](int channel, int n) __attribute__((always_inline))
        {
            const f4 x = load<f4>(io[channel] + start + n);
            return (f4)((i4)x & ((f4)((i4)x & 0x7fffffff) < infinity)) * inputGain;
        };
        int done = 0;
        for (; done + 4 <= length; done += 4)
        {
            if constexpr (numChannels == 1)
            {
                const f4 w = gained(0, done);
                store(gains + done, w);
                storeWidened(inputs + done + 3, w);
            }
            else
            {
                // Frame by frame, the two channels side by side.
                const f4 left = gained(0, done), right = gained(1, done);
                const f4 firstTwo = __builtin_shufflevector(left, right, 0, 4, 1, 5);
                const f4 lastTwo = __builtin_shufflevector(left, right, 2, 6, 3, 7);
                store(gains + 2 * done, firstTwo);
                store(gains + 2 * done + 4, lastTwo);
                storeWidened(inputs + 2 * (done + 3), firstTwo);
                storeWidened(inputs + 2 * (done + 3) + 4, lastTwo);
            }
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

    // One frame of the filter chains: each frame's stages wait on the frame before, a chain of
    // dependent operations that leaves the processor idle most of the time.
    auto filterStep = [&](int n) __attribute__((always_inline))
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
        if constexpr (numChannels == 1)
        {
            chainOutputs[n] = stage3[0];
            chainOutputs[chunkLength + n] = stage3[1];
        }
        else
            store(chainOutputs + n * 4, stage3);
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
            for (; n + doublesPerVector <= length; n += doublesPerVector)
            {
                const dN low = load<dN>(chainOutputs + n);
                const dN midChain = load<dN>(chainOutputs + chunkLength + n);
                const dN delayed = load<dN>(inputs + n);
                const dN high = delayed - midChain;
                const dN mid = delayed - (low + high);
                storeNarrowed(args + n, (low * pi) * lowDrive);
                storeNarrowed(args + stride + n, (mid * pi) * midDrive);
                storeNarrowed(args + 2 * stride + n, (high * pi) * highDrive);
            }
            for (; n < length; ++n)
            {
                const double low = chainOutputs[n];
                const double midChain = chainOutputs[chunkLength + n];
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
            const d2 low = load<d2>(chainOutputs + 4 * n);
            const d2 midChain = load<d2>(chainOutputs + 4 * n + 2);
            const d2 delayed = load<d2>(inputs + 2 * n);
            const d2 high = delayed - midChain;
            const d2 mid = delayed - (low + high);
            store(args + 6 * n, narrowPair((low * pi) * lowDrive, (mid * pi) * midDrive));
            storeNarrowed(args + 6 * n + 4, (high * pi) * highDrive);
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

    // The outputs of a chunk check for non-finite values only while a huge input may be in a
    // window: `outputsBegin` says whether they must, `outputsEnd` keeps count afterwards.
    auto outputsBegin = [&](int length) __attribute__((always_inline))
    {
        const bool hugeHere = anyAbove(gains, numChannels * length, hugeInput);
        const bool checked = hugeHere || samplesSinceHuge < windowLength;
        // Counted from the end of the chunk that held one: the worst case for its last sample.
        samplesSinceHuge = hugeHere ? 0 : samplesSinceHuge + length;
        if (samplesSinceHuge > windowLength)
            samplesSinceHuge = windowLength;
        return checked;
    };

    auto outputPass = [&](int start, int length) __attribute__((always_inline))
    {
        auto run = [&](auto checked) __attribute__((always_inline))
        {
            int n = 0;
            if constexpr (numChannels == 1)
                for (; n + 4 <= length; n += 4)
                    outputQuad(checked, n, start + n);
            for (; n < length; ++n)
                outputStep(checked, n, start + n);
        };
        if (outputsBegin(length))
            run(std::true_type{});
        else
            run(std::false_type{});
    };

    // A whole chunk's filters, with the sines of the chunk before (at `sines`) and the outputs of
    // the chunk before that (starting at frame `outputStart` of the block), in one loop: the
    // filters alone leave most of the processor idle, and the level windows are a chain of their
    // own. A step is four mono or two stereo frames: 12 sines of the chunk before, the frames'
    // outputs of the one before that.
    constexpr int framesPerStep = numChannels == 1 ? 4 : 2;
    static_assert(chunkLength % framesPerStep == 0 && 3 * numChannels * framesPerStep == 12);
    // The outputs of one step's frames: `n` is the first in its chunk, `at` the same in the block.
    auto outputFrames = [&](auto checked, int n, int at) __attribute__((always_inline))
    {
        if constexpr (numChannels == 1)
            outputQuad(checked, n, at);
        else
            for (int f = 0; f < framesPerStep; ++f)
                outputStep(checked, n + f, at + f);
    };

    // The first chunk of a block has no sines before it, and the first two no outputs.
    auto pipelinePass = [&](auto withSines, auto withOutputs, auto checked, float* sines, int outputStart)
        __attribute__((always_inline))
    {
        for (int n = 0; n < chunkLength; n += framesPerStep)
        {
            // Where the filter frames go among the sines was settled by measurement: mono's
            // longer run of them split around its sines, stereo's ahead of them.
            if constexpr (!decltype(withSines)::value)
            {
                for (int f = 0; f < framesPerStep; ++f)
                    filterStep(n + f);
            }
            else if constexpr (numChannels == 1)
            {
                filterStep(n);
                filterStep(n + 1);
                sinesOfGroups<2>(sines);
                filterStep(n + 2);
                filterStep(n + 3);
                sinesOfGroups<1>(sines + 8);
            }
            else
            {
                filterStep(n);
                filterStep(n + 1);
                sinesOfGroups<3>(sines);
            }
            sines += 12;
            if constexpr (decltype(withOutputs)::value)
                outputFrames(checked, n, outputStart + n);
        }
    };

    // After the last chunk's filters: its sines (`sineCount` at `sines`) with the outputs of the
    // whole chunk before it, in one loop for the same reason.
    auto sinesWithOutputs = [&](auto checked, float* sines, int sineCount, int outputStart)
        __attribute__((always_inline))
    {
        int done = 0;
        for (int n = 0; n < chunkLength; n += framesPerStep)
        {
            if (done + 12 <= sineCount)
            {
                sinesOfGroups<3>(sines + done);
                done += 12;
            }
            outputFrames(checked, n, outputStart + n);
        }
        sinesInPlace(sines + done, sineCount - done);
    };

    // Chunk k: its gains; its filters, with the sines of chunk k-1 and the outputs of chunk k-2;
    // then its bands. The last two chunks' sines and outputs follow the loop.
    struct Chunk
    {
        int start = 0, length = 0, stride = 0, sines = 0;
    };
    Chunk chunks[3];
    int chunkCount = 0;
    for (int start = 0; start < total; start += chunkLength, ++chunkCount)
    {
        const int length = total - start < chunkLength ? total - start : chunkLength;
        const int k = chunkCount, current = k % 3, previous = (k + 2) % 3, earlier = (k + 1) % 3;

        gains = gainBuffers[current];
        gainPass(start, length);

        if (length == chunkLength)
        {
            float* const sines = argumentBuffers[previous];
            if (k == 0)
                pipelinePass(std::false_type{}, std::false_type{}, std::false_type{}, sines, 0);
            else if (k == 1)
                pipelinePass(std::true_type{}, std::false_type{}, std::false_type{}, sines, 0);
            else
            {
                args = argumentBuffers[earlier];
                gains = gainBuffers[earlier];
                outputStride = chunks[earlier].stride;
                if (outputsBegin(chunkLength))
                    pipelinePass(std::true_type{}, std::true_type{}, std::true_type{}, sines,
                                 chunks[earlier].start);
                else
                    pipelinePass(std::true_type{}, std::true_type{}, std::false_type{}, sines,
                                 chunks[earlier].start);
            }
        }
        else
        {
            // Only the last chunk is short.
            for (int n = 0; n < length; ++n)
                filterStep(n);
            if (k >= 1)
                sinesInPlace(argumentBuffers[previous], chunks[previous].sines);
            if (k >= 2)
            {
                args = argumentBuffers[earlier];
                gains = gainBuffers[earlier];
                outputStride = chunks[earlier].stride;
                outputPass(chunks[earlier].start, chunks[earlier].length);
            }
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
        chunks[current] = Chunk{start, length, monoStride, (used + 3) & ~3};
    }
    // The chunks still in flight: the sines of the last, the outputs of the last two.
    const int last = (chunkCount - 1) % 3;
    if (chunkCount >= 2)
    {
        const int beforeLast = (chunkCount - 2) % 3;
        args = argumentBuffers[beforeLast];
        gains = gainBuffers[beforeLast];
        outputStride = chunks[beforeLast].stride;
        float* const sines = argumentBuffers[last];
        if (outputsBegin(chunkLength))
            sinesWithOutputs(std::true_type{}, sines, chunks[last].sines, chunks[beforeLast].start);
        else
            sinesWithOutputs(std::false_type{}, sines, chunks[last].sines, chunks[beforeLast].start);
    }
    else
        sinesInPlace(argumentBuffers[last], chunks[last].sines);
    args = argumentBuffers[last];
    gains = gainBuffers[last];
    outputStride = chunks[last].stride;
    outputPass(chunks[last].start, chunks[last].length);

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
