#pragma once

// Named signal cases that the processor and the built bundles run block by block against the
// literal reference: each case fixes its channel count, its input and, per block, the length,
// the sample rate and the raw parameter values a host would set.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace mallow::test
{

using RawValues = std::array<float, 7>;

inline constexpr RawValues defaultValues{0.6f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};

struct BlockPlan
{
    int length;
    double sampleRate;
    RawValues parameters;
};

struct SignalCase
{
    std::string name;
    int numChannels;
    std::vector<BlockPlan> blocks;
    std::vector<std::vector<float>> input; // one vector per channel, as long as all blocks together
    // What makes the case mean something: the reference clips in some block / stays clean in some.
    bool clipsSomewhere;
    bool cleanSomewhere;

    int totalLength() const
    {
        int total = 0;
        for (const auto& block : blocks)
            total += block.length;
        return total;
    }

    int longestBlock() const
    {
        int longest = 0;
        for (const auto& block : blocks)
            longest = block.length > longest ? block.length : longest;
        return longest;
    }
};

namespace signals
{
// Uniform noise in -1..1 from a fixed seed.
class Noise
{
public:
    explicit Noise(std::uint32_t seed) : state(seed) {}

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float((double(state >> 8) / double(1u << 24)) * 2.0 - 1.0);
    }

private:
    std::uint32_t state;
};

inline std::vector<BlockPlan> evenBlocks(int count, int length, double sampleRate, RawValues values)
{
    return std::vector<BlockPlan>((std::size_t)count, BlockPlan{length, sampleRate, values});
}

template <typename Generator>
std::vector<std::vector<float>> generate(int numChannels, int length, Generator sample)
{
    std::vector<std::vector<float>> channels((std::size_t)numChannels,
                                             std::vector<float>((std::size_t)length));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            channels[(std::size_t)c][(std::size_t)i] = sample(c, i);
    return channels;
}

inline double phase(double hz, int i, double rate)
{
    return 2.0 * 3.14159265358979323846 * hz * i / rate;
}
} // namespace signals

// The table. Every case starts from a new instance, whose filters and windows are at zero.
inline std::vector<SignalCase> signalCases()
{
    using namespace signals;
    std::vector<SignalCase> cases;

    auto add = [&](std::string name, int channels, std::vector<BlockPlan> blocks, auto sample, bool clips,
                   bool clean)
    {
        SignalCase c{std::move(name), channels, std::move(blocks), {}, clips, clean};
        c.input = generate(channels, c.totalLength(), sample);
        cases.push_back(std::move(c));
    };

    add(
        "sine of 1 kHz at the defaults", 2, evenBlocks(8, 512, 48000.0, defaultValues),
        [](int c, int i) { return float(0.7 * std::sin(phase(1000.0, i, 48000.0) + c)); }, false, true);

    {
        // Full drives give shaping arguments of up to about a hundred, where the rounding of
        // the argument to single precision shows; an output gain of a third keeps the sum of
        // three sines inside full scale, so no sample hides behind the limit.
        Noise noise(17);
        add(
            "noise at full drives and a third of the output", 2,
            evenBlocks(12, 256, 44100.0, {1.0f, 0.33f, 0.09f, 0.36f, 1.0f, 1.0f, 1.0f}),
            [noise](int, int) mutable { return 0.8f * noise.next(); }, false, true);
    }

    add(
        "impulses", 2, evenBlocks(8, 512, 48000.0, {0.9f, 0.5f, 0.2f, 0.6f, 0.5f, 0.7f, 0.8f}),
        [](int c, int i)
        { return (i + 37 * c) % 301 == 0 ? 0.95f : ((i + 37 * c) % 301 == 150 ? -0.6f : 0.0f); },
        false, false);

    {
        Noise noise(99);
        add(
            "hot noise that clips", 2,
            evenBlocks(8, 512, 48000.0, {1.0f, 1.0f, 0.25f, 0.64f, 0.9f, 0.8f, 1.0f}),
            [noise](int, int) mutable { return 2.0f * noise.next(); }, true, false);
    }

    // Loud in blocks 1 and 4 only: the clip flag must rise in those and stay down elsewhere.
    add(
        "peaks beyond full scale in some blocks only", 2,
        evenBlocks(7, 480, 48000.0, {1.0f, 0.9f, 0.33f, 0.66f, 0.6f, 0.6f, 0.6f}),
        [](int c, int i)
        {
            const int block = i / 480;
            const double level = (block == 1 || block == 4) ? 0.9 : 0.005;
            return float(level * std::sin(phase(220.0 + 110.0 * c, i, 48000.0)));
        },
        true, true);

    add(
        "silence at 192 kHz", 2, evenBlocks(6, 1024, 192000.0, defaultValues), [](int, int) { return 0.0f; },
        false, true);

    {
        Noise noise(5);
        std::vector<BlockPlan> blocks = evenBlocks(4, 512, 44100.0, defaultValues);
        for (const auto& later : evenBlocks(4, 512, 96000.0, defaultValues))
            blocks.push_back(later);
        add(
            "sample rate change between blocks", 2, std::move(blocks),
            [noise](int c, int i) mutable
            { return float(0.5 * std::sin(phase(330.0, i, 44100.0) + c) + 0.2 * noise.next()); },
            false, true);
    }

    {
        Noise noise(23);
        add(
            "mono", 1, evenBlocks(8, 512, 48000.0, {0.8f, 0.3f, 0.09f, 0.49f, 0.4f, 0.3f, 0.5f}),
            [noise](int, int i) mutable
            { return float(0.6 * std::sin(phase(90.0, i, 48000.0)) + 0.3 * noise.next()); },
            false, true);
    }

    {
        // The second phase makes the raw crossovers collide, so the rules act and carry the
        // previous block's effective "Mid Freq" into the next; it also clips.
        std::vector<BlockPlan> blocks =
            evenBlocks(6, 512, 48000.0, {0.8f, 0.6f, 0.09f, 0.49f, 0.4f, 0.3f, 0.5f});
        for (const auto& b : evenBlocks(6, 512, 48000.0, {0.9f, 0.9f, 1.0f, 1.0f, 0.7f, 0.8f, 0.9f}))
            blocks.push_back(b);
        for (const auto& b : evenBlocks(4, 512, 48000.0, {0.5f, 0.3f, 0.0f, 0.0f, 0.1f, 0.2f, 0.05f}))
            blocks.push_back(b);
        for (const auto& b : evenBlocks(4, 300, 48000.0, {0.7f, 0.4f, 0.5f, 0.5f, 0.3f, 0.3f, 0.3f}))
            blocks.push_back(b);
        Noise noise(31);
        add(
            "parameter schedule with crossover collisions", 2, std::move(blocks),
            [noise](int c, int i) mutable
            {
                const double swell = 0.5 + 0.5 * std::sin(phase(1.5, i, 48000.0));
                return float(swell * (0.55 * std::sin(phase(90.0 + 37.0 * c, i, 48000.0)) +
                                      0.3 * std::sin(phase(5200.0 - 700.0 * c, i, 48000.0))) +
                             0.05 * noise.next());
            },
            true, true);
    }

    for (int length : {1, 7, 4096})
    {
        Noise noise(41);
        const int count = length == 1 ? 300 : (length == 7 ? 150 : 3);
        add(
            "blocks of " + std::to_string(length) + " samples", 2,
            evenBlocks(count, length, 48000.0, {0.7f, 0.3f, 0.2f, 0.55f, 0.5f, 0.6f, 0.7f}),
            [noise](int c, int i) mutable
            { return float(0.6 * std::sin(phase(440.0, i, 48000.0) + c) + 0.25 * noise.next()); },
            false, true);
    }

    // Lengths that fall on, just past and just short of multiples of 64, and short ones between:
    // a block may end anywhere in whatever groups of frames processBlock works in. Loud stretches
    // that clip alternate with near silence, so the flag is exercised at odd places too.
    for (int channels : {2, 1})
    {
        std::vector<BlockPlan> blocks;
        for (int length : {64, 65, 127, 128, 129, 130, 191, 192, 63, 3, 250, 256, 2, 193})
            blocks.push_back(BlockPlan{length, 44100.0, {0.9f, 0.7f, 0.16f, 0.5f, 0.6f, 0.5f, 0.6f}});
        Noise noise(53);
        add(
            std::string("uneven block lengths, ") + (channels == 2 ? "stereo" : "mono"), channels,
            std::move(blocks),
            [noise](int c, int i) mutable
            {
                const double level = i % 800 < 400 ? 1.0 : 0.0005;
                return float(level * (0.8 * std::sin(phase(220.0, i, 44100.0) + c) + 0.3 * noise.next()));
            },
            true, true);
    }

    return cases;
}

} // namespace mallow::test
