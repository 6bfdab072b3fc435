// The engine's block loop, written once and compiled once per instruction set: each including
// file defines MALLOW_ENGINE_PATH, the namespace of its build (and MALLOW_SIMD_PORTABLE for the
// build without x86 vectors). Vectors come from SimdVectors.h only. Everything here has internal
// linkage, so the linker can never let code built for one instruction set stand in for another's.
//
// How one chunk of up to 64 frames goes through the engine, turn by turn of runBlock's loop:
//
//   turn k    gainStage     input x "Gain In" -> `gained` (floats, for the input level) and
//                           `filterInput` (doubles, after the three frames of the delay line)
//             filterFrames  every crossover chain of every channel, side by side in one vector,
//                           one frame after the other -> `chainOutput`
//             bandStage     high = delayed - mid chain, mid = delayed - (low + high), low = low
//                           chain, each x pi x drive, narrowed to float -> `arguments`
//   turn k+1  sinesOf       the sine of every argument -> `shaped`
//   turn k+2  outputStep    ((low + mid) + high) x "Gain Out": clip flag, limit, written back in
//                           place; the squares of input, bands and output -> pushRow, which
//                           updates every level window of the block at once
//
// One turn runs the filters of chunk k, the sines of chunk k-1 and the outputs of chunk k-2
// step by step in the same loop (pipelineTurn): the filters are a chain of dependent operations
// that leaves the processor mostly idle, and the sines and window updates fill the gaps. A step
// is twelve shaping arguments: four mono frames or two stereo frames (Layout says how they lie).
//
// Per lane the arithmetic is exactly the effect's per-sample steps, in the same order, so filter
// states, window sums and outputs come out as the scalar steps give them.

#include "Engine.h"
#include "SimdVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#ifndef MALLOW_ENGINE_PATH
#error "Define MALLOW_ENGINE_PATH before including this file"
#endif

namespace mallow::saturation::engine::MALLOW_ENGINE_PATH
{
namespace
{
using namespace mallow::simd;

constexpr double pi = 3.14159265358979323846;
constexpr double antiDenormalOffset = 2.3283064370807974e-10;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr int windowLength = RmsWindow::capacity;
constexpr int chunkLength = 64;
constexpr int argumentsPerStep = 12;

// ---- The sine ------------------------------------------------------------------------------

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
// their chain: Horner's scheme, each step taken for all `n` vectors before the next, so that
// their chains run side by side.
constexpr float sineLimit = 2048.0f;

template <int n> MALLOW_INLINE void sinesOfDoubles(D4 (&x)[n]) noexcept
{
    const D4 inversePi = D4::splat(0.3183098861837907);
    const D4 roundingShift = D4::splat(6755399441055744.0); // 1.5 * 2^52: adding it rounds
    // -k times a part of pi is k times the part negated, exactly: the constants carry the sign.
    const D4 minusPiHigh = D4::splat(-0x1.921fb548p+1), minusPiLow = D4::splat(0x1.de973dcb3b39ap-30);
    const D4 c1 = D4::splat(-0.1666666662614929), c2 = D4::splat(0.00833333110859125);
    const D4 c3 = D4::splat(-0.00019840868208563294), c4 = D4::splat(2.7525384362929103e-06);
    const D4 c5 = D4::splat(-2.3888908271679776e-08);

    D4 shifted[n], k[n], r[n], z[n], p[n];
    for (int i = 0; i < n; ++i)
    {
        // The lowest bit of the shifted value is the parity of k: an odd k flips the sign.
        shifted[i] = multiplyAdd(x[i], inversePi, roundingShift);
        k[i] = shifted[i] - roundingShift;
    }
    for (int i = 0; i < n; ++i)
        r[i] = multiplyAdd(k[i], minusPiLow, multiplyAdd(k[i], minusPiHigh, x[i]));
    for (int i = 0; i < n; ++i)
        z[i] = r[i] * r[i];
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(z[i], c5, c4);
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], c3);
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], c2);
    for (int i = 0; i < n; ++i)
        p[i] = multiplyAdd(p[i], z[i], c1);
    for (int i = 0; i < n; ++i)
        x[i] = flipSignWhereOdd(multiplyAdd(r[i] * z[i], p[i], r[i]), shifted[i]);
}

// Arguments beyond the range above, infinities and NaNs go to the system's sinf. The four
// arguments are read again from `from`: nothing keeps them in registers for this rare case.
MALLOW_COLD void handOverToSinf(const float* from, F4 results, float* to) noexcept
{
    float argument[4], result[4];
    std::memcpy(argument, from, sizeof argument);
    results.store(result);
    for (int j = 0; j < 4; ++j)
        if (!(std::fabs(argument[j]) <= sineLimit)) // true for NaN too
            result[j] = std::sin(argument[j]);
    F4::load(result).store(to);
}

// The sines of `groups` times four floats from `from` to `to` (which may be the same). Whether
// any argument is out of range is known before the sines are: it waits on nothing.
template <int groups> MALLOW_INLINE void sinesOf(const float* from, float* to) noexcept
{
    D4 x[groups];
    M4 outOfRange = noLanes();
    for (int g = 0; g < groups; ++g)
    {
        const F4 arguments = F4::load(from + 4 * g);
        x[g] = widen(arguments);
        outOfRange = outOfRange | notAtMost(absolute(arguments), F4::splat(sineLimit));
    }
    sinesOfDoubles(x);
    if (!anyOf(outOfRange))
        for (int g = 0; g < groups; ++g)
            narrow(x[g]).store(to + 4 * g);
    else
        for (int g = 0; g < groups; ++g)
            handOverToSinf(from + 4 * g, narrow(x[g]), to + 4 * g);
}

// ---- Layouts -------------------------------------------------------------------------------

// How mono and stereo lay their values out; the stages below are written once for both.
template <int channels> struct Layout;

template <> struct Layout<1>
{
    using Filter = D2; // {low chain, mid chain}
    // A step's arguments: four frames' low bands, then their mid bands, then their high bands.
    static constexpr int framesPerStep = 4;
    // A level-window row: {low, mid, high, input}, {output, 0, 0, 0}.
    static constexpr int rowParts = 2;
    static constexpr int laneKind[8] = {1, 2, 3, 0, 4, -1, -1, -1};
    static constexpr int laneChannel[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

template <> struct Layout<2>
{
    using Filter = D4; // {low 0, low 1, mid 0, mid 1}
    // A frame's arguments: low 0, low 1, mid 0, mid 1, high 0, high 1.
    static constexpr int framesPerStep = 2;
    // A row: {low 0, low 1, mid 0, mid 1}, {high 0, high 1, input 0, input 1}, {output 0, output 1, 0, 0}.
    static constexpr int rowParts = 3;
    static constexpr int laneKind[12] = {1, 1, 2, 2, 3, 3, 0, 0, 4, 4, -1, -1};
    static constexpr int laneChannel[12] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0};
};

static_assert(Layout<1>::framesPerStep * 3 == argumentsPerStep &&
              Layout<2>::framesPerStep * 6 == argumentsPerStep && chunkLength % 4 == 0);

// One value of every level window of a block: the squares of one frame, or the running sums.
template <int parts> struct Row
{
    F4 part[parts];
};

// ---- Level windows -------------------------------------------------------------------------

// The block's working copy of its level windows: row p holds every window's ring entry p places
// after its own write position, so one frame updates them all with a few vector operations.
template <int channels> struct WindowRings
{
    using L = Layout<channels>;
    static constexpr int width = 4 * L::rowParts;

    alignas(16) float rows[windowLength][width];
    alignas(16) float sums[width];
    int start[width];

    void copyIn(RmsWindow (*levels)[2]) noexcept
    {
        for (int lane = 0; lane < width; ++lane)
        {
            if (L::laneKind[lane] < 0)
            {
                sums[lane] = 0.0f;
                start[lane] = 0;
                for (int p = 0; p < windowLength; ++p)
                    rows[p][lane] = 0.0f;
                continue;
            }
            const RmsWindow& window = levels[L::laneKind[lane]][L::laneChannel[lane]];
            const int first =
                window.writeIndex >= 0 && window.writeIndex < windowLength ? window.writeIndex : 0;
            start[lane] = first;
            const int wrap = windowLength - first;
            for (int p = 0; p < wrap; ++p)
                rows[p][lane] = window.ring[first + p];
            for (int p = wrap; p < windowLength; ++p)
                rows[p][lane] = window.ring[p - wrap];
            sums[lane] = window.sum;
            if (!std::isfinite(sums[lane]))
                recount(lane);
        }
    }

    void copyOut(RmsWindow (*levels)[2], const Row<L::rowParts>& finalSums, int samplesWritten) noexcept
    {
        for (int p = 0; p < L::rowParts; ++p)
            finalSums.part[p].store(sums + 4 * p);
        for (int lane = 0; lane < width; ++lane)
        {
            if (L::laneKind[lane] < 0)
                continue;
            RmsWindow& window = levels[L::laneKind[lane]][L::laneChannel[lane]];
            const int wrap = windowLength - start[lane];
            for (int p = 0; p < wrap; ++p)
                window.ring[start[lane] + p] = rows[p][lane];
            for (int p = wrap; p < windowLength; ++p)
                window.ring[p - wrap] = rows[p][lane];
            window.writeIndex = (start[lane] + samplesWritten) % windowLength;
            window.sum = sums[lane];
            window.rms.store(levelOf(sums[lane]), std::memory_order_relaxed);
        }
    }

    Row<L::rowParts> loadSums() const noexcept
    {
        Row<L::rowParts> r;
        for (int p = 0; p < L::rowParts; ++p)
            r.part[p] = F4::load(sums + 4 * p);
        return r;
    }

    // Whether an input-level window holds a square beyond `square` or a sum that is not finite.
    bool holdsInputAbove(float square) const noexcept
    {
        for (int lane = 0; lane < width; ++lane)
        {
            if (L::laneKind[lane] != 0)
                continue;
            if (!(sums[lane] <= square * windowLength))
                return true;
            for (int p = 0; p < windowLength; ++p)
                if (!(rows[p][lane] <= square))
                    return true;
        }
        return false;
    }

    // A sum that overflowed is counted again from its ring, in the window's own order, so the
    // level recovers as soon as the huge squares have left it.
    void recount(int lane) noexcept
    {
        float total = 0.0f;
        for (int i = 0; i < windowLength; ++i)
            total += rows[(i - start[lane] + windowLength) % windowLength][lane];
        sums[lane] = total;
    }

    // Level of a window from its running sum; a residue below zero reads as silence.
    static float levelOf(float sum) noexcept
    {
        const float mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(windowLength));
        return std::sqrt(mean > 0.0f ? mean : 0.0f);
    }
};

// The running sums, in registers, and the ring position the next row replaces.
template <int parts> struct WindowCursor
{
    Row<parts> sums;
    int position = 0;
};

template <int channels>
MALLOW_COLD Row<Layout<channels>::rowParts> recountNonFinite(WindowRings<channels>& rings,
                                                             Row<Layout<channels>::rowParts> sums) noexcept
{
    for (int p = 0; p < Layout<channels>::rowParts; ++p)
        sums.part[p].store(rings.sums + 4 * p);
    for (int lane = 0; lane < WindowRings<channels>::width; ++lane)
        if (!std::isfinite(rings.sums[lane]))
            rings.recount(lane);
    return rings.loadSums();
}

// One frame's squares into every window: each running sum loses the square that leaves and
// gains the one that enters, exactly as the window's own sum would go. Only `checked` frames
// (a huge input may be about) can make a sum non-finite.
template <bool checked, int channels>
MALLOW_INLINE void pushRow(WindowRings<channels>& rings, WindowCursor<Layout<channels>::rowParts>& cursor,
                           const Row<Layout<channels>::rowParts>& squares) noexcept
{
    constexpr int parts = Layout<channels>::rowParts;
    float* row = rings.rows[cursor.position];
    for (int p = 0; p < parts; ++p)
    {
        cursor.sums.part[p] = cursor.sums.part[p] - F4::load(row + 4 * p);
        squares.part[p].store(row + 4 * p);
        cursor.sums.part[p] = squares.part[p] + cursor.sums.part[p];
    }
    if constexpr (checked)
    {
        M4 broken = nonFinite(cursor.sums.part[0]);
        for (int p = 1; p < parts; ++p)
            broken = broken | nonFinite(cursor.sums.part[p]);
        if (anyOf(broken))
            cursor.sums = recountNonFinite(rings, cursor.sums);
    }
    cursor.position = cursor.position + 1 == windowLength ? 0 : cursor.position + 1;
}

// Squares of the shaped bands and of the output are at most 9 and cannot overflow a window's
// sum; an input square can. While no input square beyond this may be in a window, the checks
// for non-finite squares and sums are skipped.
struct HugeInputWatch
{
    static constexpr float hugeInput = 2e18f; // squared, 60 of them stay far below the float maximum
    int samplesSinceHuge;

    // Whether the outputs of a chunk with these gained samples (`count` of them, zero-padded to
    // a multiple of four) must check for non-finite values.
    bool needsChecks(const float* gained, int count, int length) noexcept
    {
        M4 beyond = noLanes();
        for (int i = 0; i < count; i += 4)
            beyond = beyond | notAtMost(absolute(F4::load(gained + i)), F4::splat(hugeInput));
        const bool hugeHere = anyOf(beyond);
        const bool checked = hugeHere || samplesSinceHuge < windowLength;
        // Counted from the end of the chunk that held one: the worst case for its last sample.
        samplesSinceHuge = hugeHere ? 0 : samplesSinceHuge + length;
        if (samplesSinceHuge > windowLength)
            samplesSinceHuge = windowLength;
        return checked;
    }
};

// ---- Chunk buffers -------------------------------------------------------------------------

// One chunk's values on their way through the pipeline, in the layouts above.
template <int channels> struct Slot
{
    static constexpr int framesPerStep = Layout<channels>::framesPerStep;
    // The gained input, frame by frame, zero-padded: steps read whole vectors past the end.
    alignas(16) float gained[channels * chunkLength + 8];
    alignas(16) float arguments[3 * channels * chunkLength];
    alignas(16) float shaped[3 * channels * chunkLength + 8]; // the sines of `arguments`
    int start = 0, length = 0;

    int steps() const noexcept { return (length + framesPerStep - 1) / framesPerStep; }
};

template <int channels> struct ChunkBuffers
{
    // The gained input in double: the last three frames of the chunk before (the delay line),
    // then the chunk's own.
    alignas(32) double filterInput[(chunkLength + 3) * channels];
    // Mono: the low chain's outputs, then the mid chain's. Stereo: low 0, low 1, mid 0, mid 1 per frame.
    alignas(32) double chainOutput[chunkLength * 2 * channels];
    // Three chunks in flight: filtered, shaped, finished.
    Slot<channels> slots[3];

    explicit ChunkBuffers(const CrossoverState* states) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            filterInput[0 * channels + c] = states[c].delay[2];
            filterInput[1 * channels + c] = states[c].delay[1];
            filterInput[2 * channels + c] = states[c].delay[0];
        }
        // Read as the unused lanes of stereo's last frame.
        for (auto& slot : slots)
            for (int i = 3 * channels * chunkLength; i < 3 * channels * chunkLength + 8; ++i)
                slot.shaped[i] = 0.0f;
    }

    // The three frames after a chunk's last become the next chunk's delay line.
    void shiftDelayLine(int length) noexcept
    {
        for (int i = 0; i < 3 * channels; ++i)
            filterInput[i] = filterInput[length * channels + i];
    }

    void storeDelayLine(CrossoverState* states) const noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            states[c].delay[2] = filterInput[0 * channels + c];
            states[c].delay[1] = filterInput[1 * channels + c];
            states[c].delay[0] = filterInput[2 * channels + c];
        }
    }
};

// ---- Stages --------------------------------------------------------------------------------

struct Settings
{
    float inputGain, outputGain;
    double lowDrive, midDrive, highDrive;
};

template <typename Filter> struct FilterChains
{
    Filter coeff, stage0, stage1, stage2, stage3;
};

template <int channels> using FilterOf = FilterChains<typename Layout<channels>::Filter>;

template <int channels> FilterOf<channels> loadFilters(const CrossoverState* s) noexcept
{
    const CrossoverState& a = s[0];
    if constexpr (channels == 1)
        return {D2::of(a.lowCoeff, a.midCoeff), D2::of(a.lowStage[0], a.midStage[0]),
                D2::of(a.lowStage[1], a.midStage[1]), D2::of(a.lowStage[2], a.midStage[2]),
                D2::of(a.lowStage[3], a.midStage[3])};
    else
    {
        const CrossoverState& b = s[1];
        return {D4::of(a.lowCoeff, b.lowCoeff, a.midCoeff, b.midCoeff),
                D4::of(a.lowStage[0], b.lowStage[0], a.midStage[0], b.midStage[0]),
                D4::of(a.lowStage[1], b.lowStage[1], a.midStage[1], b.midStage[1]),
                D4::of(a.lowStage[2], b.lowStage[2], a.midStage[2], b.midStage[2]),
                D4::of(a.lowStage[3], b.lowStage[3], a.midStage[3], b.midStage[3])};
    }
}

template <int channels> void storeFilters(const FilterOf<channels>& f, CrossoverState* s) noexcept
{
    const typename Layout<channels>::Filter stages[4] = {f.stage0, f.stage1, f.stage2, f.stage3};
    for (int k = 0; k < 4; ++k)
    {
        double lanes[2 * channels];
        stages[k].store(lanes);
        for (int c = 0; c < channels; ++c)
        {
            s[c].lowStage[k] = lanes[c];
            s[c].midStage[k] = lanes[channels + c];
        }
    }
}

// Four input samples times "Gain In". A NaN or infinity would stay in the filter memory for
// good: it enters as silence.
MALLOW_INLINE F4 gainedInput(const float* input, F4 gain) noexcept
{
    const F4 x = F4::load(input);
    return keep(absolute(x) < F4::splat(infinity), x) * gain;
}

template <int channels>
MALLOW_INLINE void gainStage(float* const* io, float inputGain, Slot<channels>& slot,
                             ChunkBuffers<channels>& buffers) noexcept
{
    const F4 gain = F4::splat(inputGain);
    double* const filterInput = buffers.filterInput + 3 * channels; // after the delay line
    const int length = slot.length;
    int n = 0;
    for (; n + 4 <= length; n += 4)
    {
        if constexpr (channels == 1)
        {
            const F4 w = gainedInput(io[0] + slot.start + n, gain);
            w.store(slot.gained + n);
            widen(w).store(filterInput + n);
        }
        else
        {
            // Frame by frame, the two channels side by side.
            const F4 left = gainedInput(io[0] + slot.start + n, gain);
            const F4 right = gainedInput(io[1] + slot.start + n, gain);
            const F4 firstTwo = zipLow(left, right), lastTwo = zipHigh(left, right);
            firstTwo.store(slot.gained + 2 * n);
            lastTwo.store(slot.gained + 2 * n + 4);
            widen(firstTwo).store(filterInput + 2 * n);
            widen(lastTwo).store(filterInput + 2 * n + 4);
        }
    }
    for (; n < length; ++n)
        for (int c = 0; c < channels; ++c)
        {
            const float x = io[c][slot.start + n];
            const float w = (std::isfinite(x) ? x : 0.0f) * inputGain;
            slot.gained[n * channels + c] = w;
            filterInput[n * channels + c] = w;
        }
    for (int i = channels * length; i < channels * length + 8; ++i)
        slot.gained[i] = 0.0f;
}

// Frames `from` to `to` (exclusive) through the four one-pole stages of every chain. Each frame
// waits on the one before: a chain of dependent operations.
template <int channels>
MALLOW_INLINE void filterFrames(FilterOf<channels>& f, ChunkBuffers<channels>& buffers, int from,
                                int to) noexcept
{
    using Filter = typename Layout<channels>::Filter;
    for (int n = from; n < to; ++n)
    {
        Filter input;
        if constexpr (channels == 1)
            input = D2::splat(buffers.filterInput[n + 3]);
        else
            input = D4::loadPairTwice(buffers.filterInput + 2 * (n + 3));
        f.stage0 = ((input - f.stage0) * f.coeff + Filter::splat(antiDenormalOffset)) + f.stage0;
        f.stage1 = (f.stage0 - f.stage1) * f.coeff + f.stage1;
        f.stage2 = (f.stage1 - f.stage2) * f.coeff + f.stage2;
        f.stage3 = (f.stage2 - f.stage3) * f.coeff + f.stage3;
        if constexpr (channels == 1)
            f.stage3.storeLanes(buffers.chainOutput + n, buffers.chainOutput + chunkLength + n);
        else
            f.stage3.store(buffers.chainOutput + 4 * n);
    }
}

// Frames `from` to `to` of a chunk of `count` frames, if it has them. A whole span, the usual
// case, has a length the compiler knows.
template <int channels>
MALLOW_INLINE void filterSpan(FilterOf<channels>& f, ChunkBuffers<channels>& buffers, int from, int to,
                              int count) noexcept
{
    if (to <= count)
        filterFrames(f, buffers, from, to);
    else
        filterFrames(f, buffers, from, std::min(to, count));
}

// The shaping arguments of a filtered chunk: its bands from the chains' outputs and the input
// three frames earlier, times pi and the band's drive. Frames past the chunk's end in its last
// step get arguments of zero.
template <int channels>
MALLOW_INLINE void bandStage(const ChunkBuffers<channels>& buffers, const Settings& s,
                             Slot<channels>& slot) noexcept
{
    const double* const chain = buffers.chainOutput;
    const double* const delayed = buffers.filterInput;
    const int length = slot.length;
    if constexpr (channels == 1)
    {
        const D4 lowScale = D4::splat(s.lowDrive), midScale = D4::splat(s.midDrive);
        const D4 highScale = D4::splat(s.highDrive), piVector = D4::splat(pi);
        for (int n = 0; n < length; n += 4)
        {
            float* const arguments = slot.arguments + 3 * n; // low, mid and high of four frames
            if (n + 4 <= length)
            {
                const D4 low = D4::load(chain + n), midChain = D4::load(chain + chunkLength + n);
                const D4 high = D4::load(delayed + n) - midChain;
                const D4 mid = D4::load(delayed + n) - (low + high);
                narrow((low * piVector) * lowScale).store(arguments);
                narrow((mid * piVector) * midScale).store(arguments + 4);
                narrow((high * piVector) * highScale).store(arguments + 8);
                continue;
            }
            for (int j = 0; j < 4; ++j)
            {
                const bool inChunk = n + j < length;
                const double low = inChunk ? chain[n + j] : 0.0;
                const double high = inChunk ? delayed[n + j] - chain[chunkLength + n + j] : 0.0;
                const double mid = inChunk ? delayed[n + j] - (low + high) : 0.0;
                arguments[j] = static_cast<float>(low * pi * s.lowDrive);
                arguments[4 + j] = static_cast<float>(mid * pi * s.midDrive);
                arguments[8 + j] = static_cast<float>(high * pi * s.highDrive);
            }
        }
    }
    else
    {
        const D2 lowScale = D2::splat(s.lowDrive), midScale = D2::splat(s.midDrive);
        const D2 highScale = D2::splat(s.highDrive), piVector = D2::splat(pi);
        for (int n = 0; n < length; ++n)
        {
            const D2 low = D2::load(chain + 4 * n), midChain = D2::load(chain + 4 * n + 2);
            const D2 high = D2::load(delayed + 2 * n) - midChain;
            const D2 mid = D2::load(delayed + 2 * n) - (low + high);
            narrow((low * piVector) * lowScale, (mid * piVector) * midScale).store(slot.arguments + 6 * n);
            storeNarrowed(slot.arguments + 6 * n + 4, (high * piVector) * highScale);
        }
        if (length % 2 != 0)
            for (int i = 6 * length; i < 6 * length + 6; ++i)
                slot.arguments[i] = 0.0f;
    }
}

// Where the outputs of finished frames go. The running sums and the clip lanes that change with
// every frame are locals of runBlock, passed on by reference so that they stay in registers.
template <int channels> struct Output
{
    float* const* io;
    F4 gain; // "Gain Out"
    WindowRings<channels>& rings;
};

// A square as it enters a window: where a huge input may be about (`checked`), an infinite
// square counts as silence.
template <bool checked> MALLOW_INLINE F4 windowSquare(F4 x) noexcept
{
    const F4 square = x * x;
    if constexpr (checked)
        return keep(square < F4::splat(infinity), square);
    else
        return square;
}

// The output before the limit: the clip flag, and where a huge input may be about (`checked`),
// a NaN (only finite input of absurd size makes one) turned into silence.
template <bool checked> MALLOW_INLINE F4 outputOf(F4 y, M4& clipped) noexcept
{
    if constexpr (checked)
        y = keep(y == y, y);
    clipped = clipped | (absolute(y) > F4::splat(1.0f));
    return y;
}

// Mono: four frames across time. Their samples are written back, and their squares, turned
// into four rows, are the step's rows.
template <bool checked>
MALLOW_INLINE void monoOutputs(const float* shaped, const float* gained, float* io, int valid, F4 gain,
                               M4& clipped, Row<2> (&rows)[4]) noexcept
{
    const F4 low = F4::load(shaped), mid = F4::load(shaped + 4), high = F4::load(shaped + 8);
    const F4 y = outputOf<checked>(((low + mid) + high) * gain, clipped);
    const F4 limited = limitToOne(y);
    if (valid == 4)
        limited.store(io);
    else
    {
        float samples[4];
        limited.store(samples);
        for (int f = 0; f < valid; ++f)
            io[f] = samples[f];
    }

    const F4 lows = windowSquare<checked>(low), mids = windowSquare<checked>(mid);
    const F4 highs = windowSquare<checked>(high), inputs = windowSquare<checked>(F4::load(gained));
    const F4 outputs = windowSquare<checked>(y);
    const F4 t0 = zipLow(lows, mids), t1 = zipHigh(lows, mids);
    const F4 t2 = zipLow(highs, inputs), t3 = zipHigh(highs, inputs);
    rows[0] = {{lowHalves(t0, t2), laneAlone<0>(outputs)}};
    rows[1] = {{highHalves(t0, t2), laneAlone<1>(outputs)}};
    rows[2] = {{lowHalves(t1, t3), laneAlone<2>(outputs)}};
    rows[3] = {{highHalves(t1, t3), laneAlone<3>(outputs)}};
}

// Stereo: two frames, each with both channels side by side in its vectors.
template <bool checked>
MALLOW_INLINE void stereoOutputs(const float* shaped, const float* gained, float* const* io, int valid,
                                 F4 gain, M4& clipped, Row<3> (&rows)[2]) noexcept
{
    for (int f = 0; f < 2; ++f)
    {
        const F4 lowMid = F4::load(shaped + 6 * f);    // low 0, low 1, mid 0, mid 1
        const F4 highs = F4::load(shaped + 6 * f + 4); // high 0, high 1, (next frame)
        const F4 inputs = F4::load(gained + 2 * f);    // input 0, input 1, (next frame)
        const F4 lowPlusMid = lowMid + highHalves(lowMid, lowMid);
        // Lanes 2 and 3 belong to no output.
        const F4 y = outputOf<checked>(lowHalves((lowPlusMid + highs) * gain, F4::splat(0.0f)), clipped);
        float samples[4];
        limitToOne(y).store(samples);
        if (f < valid)
        {
            io[0][f] = samples[0];
            io[1][f] = samples[1];
        }
        rows[f] = {{windowSquare<checked>(lowMid), windowSquare<checked>(lowHalves(highs, inputs)),
                    windowSquare<checked>(y)}};
    }
}

// One step's outputs: the shaped bands summed and scaled, the clip flag, the limited samples
// written back, and the frames' squares pushed into the level windows. Frames past the chunk's
// end in its last step are computed from zeros and neither written nor pushed.
template <bool checked, int channels>
MALLOW_INLINE void outputStep(const Slot<channels>& slot, int step, const Output<channels>& out,
                              WindowCursor<Layout<channels>::rowParts>& cursor, M4& clipped) noexcept
{
    constexpr int framesPerStep = Layout<channels>::framesPerStep;
    const int first = step * framesPerStep, at = slot.start + first;
    const int valid = slot.length - first < framesPerStep ? slot.length - first : framesPerStep;
    const float* const shaped = slot.shaped + argumentsPerStep * step;
    const float* const gained = slot.gained + channels * first;
    Row<Layout<channels>::rowParts> rows[framesPerStep];

    if constexpr (channels == 1)
        monoOutputs<checked>(shaped, gained, out.io[0] + at, valid, out.gain, clipped, rows);
    else
    {
        float* const io[2] = {out.io[0] + at, out.io[1] + at};
        stereoOutputs<checked>(shaped, gained, io, valid, out.gain, clipped, rows);
    }

    if (valid == framesPerStep)
        for (int f = 0; f < framesPerStep; ++f)
            pushRow<checked>(out.rings, cursor, rows[f]);
    else
        for (int f = 0; f < valid; ++f)
            pushRow<checked>(out.rings, cursor, rows[f]);
}

// ---- The scheduler -------------------------------------------------------------------------

// One turn of the pipeline, step by step: the filters of one chunk (`filterFrameCount` frames),
// the sines of the chunk before (`shaping`) and the outputs of the one before that
// (`finishing`), each absent at the ends of the block. A step's filter frames go ahead of its
// twelve sines: measured, that beats splitting them around the sines.
template <bool checked, int channels>
MALLOW_INLINE void pipelineTurn(FilterOf<channels>& filters, ChunkBuffers<channels>& buffers,
                                int filterFrameCount, Slot<channels>* shaping,
                                const Slot<channels>* finishing, const Output<channels>& out,
                                WindowCursor<Layout<channels>::rowParts>& cursor, M4& clipped) noexcept
{
    constexpr int framesPerStep = Layout<channels>::framesPerStep;
    const int filterSteps = (filterFrameCount + framesPerStep - 1) / framesPerStep;
    const int sineSteps = shaping != nullptr ? shaping->steps() : 0;
    const int outputSteps = finishing != nullptr ? finishing->steps() : 0;
    const int steps = std::max(filterSteps, std::max(sineSteps, outputSteps));
    for (int step = 0; step < steps; ++step)
    {
        const int n = step * framesPerStep, s = step * argumentsPerStep;
        filterSpan(filters, buffers, n, n + framesPerStep, filterFrameCount);
        if (step < sineSteps)
            sinesOf<3>(shaping->arguments + s, shaping->shaped + s);
        if (step < outputSteps)
            outputStep<checked>(*finishing, step, out, cursor, clipped);
    }
}

template <int channels> bool runBlock(const Block& block) noexcept
{
    using L = Layout<channels>;
    const float* const v = block.values;
    const Settings settings{v[0], v[1], v[4] * 25.0f, v[5] * 25.0f, v[6] * 25.0f};

    FilterOf<channels> filters = loadFilters<channels>(block.states);
    ChunkBuffers<channels> buffers(block.states);
    WindowRings<channels> rings;
    rings.copyIn(block.levels);
    WindowCursor<L::rowParts> cursor{rings.loadSums(), 0};
    constexpr float hugeSquare = HugeInputWatch::hugeInput * HugeInputWatch::hugeInput;
    HugeInputWatch watch{rings.holdsInputAbove(hugeSquare) ? 0 : windowLength};
    M4 clipped = noLanes();
    const Output<channels> out{block.channels, F4::splat(settings.outputGain), rings};

    // Chunk k is filtered on turn k, shaped on turn k+1 and finished on turn k+2.
    const int chunkCount = (block.numSamples + chunkLength - 1) / chunkLength;
    for (int turn = 0; turn < chunkCount + 2; ++turn)
    {
        Slot<channels>* const filtering = turn < chunkCount ? &buffers.slots[turn % 3] : nullptr;
        Slot<channels>* const shaping =
            turn >= 1 && turn <= chunkCount ? &buffers.slots[(turn - 1) % 3] : nullptr;
        const Slot<channels>* const finishing = turn >= 2 ? &buffers.slots[(turn - 2) % 3] : nullptr;

        int filterFrameCount = 0;
        if (filtering != nullptr)
        {
            filtering->start = turn * chunkLength;
            filtering->length = filterFrameCount = std::min(chunkLength, block.numSamples - filtering->start);
            gainStage(block.channels, settings.inputGain, *filtering, buffers);
        }
        if (finishing != nullptr &&
            watch.needsChecks(finishing->gained, channels * finishing->length, finishing->length))
            pipelineTurn<true>(filters, buffers, filterFrameCount, shaping, finishing, out, cursor, clipped);
        else
            pipelineTurn<false>(filters, buffers, filterFrameCount, shaping, finishing, out, cursor, clipped);
        if (filtering != nullptr)
        {
            bandStage(buffers, settings, *filtering);
            buffers.shiftDelayLine(filterFrameCount);
        }
    }

    storeFilters<channels>(filters, block.states);
    buffers.storeDelayLine(block.states);
    rings.copyOut(block.levels, cursor.sums, block.numSamples % windowLength);
    return anyOf(clipped);
}
} // namespace

void takeSines(float* values, int count) noexcept
{
    int i = 0;
    for (; i + 12 <= count; i += 12)
        sinesOf<3>(values + i, values + i);
    for (; i < count; i += 4)
        sinesOf<1>(values + i, values + i);
}

bool run(const Block& block) noexcept
{
    if (block.numSamples <= 0 || block.numChannels <= 0)
        return false;
    return block.numChannels == 1 ? runBlock<1>(block) : runBlock<2>(block);
}

} // namespace mallow::saturation::engine::MALLOW_ENGINE_PATH
