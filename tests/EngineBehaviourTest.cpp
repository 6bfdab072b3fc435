// Behaviours of processBlock that the signal table does not pin down, each held against the
// literal reference where samples or levels are involved, on every engine build this machine
// can run: the clip flag per channel and at exactly full scale, a change of channel count
// between blocks, and the floating-point mode the engine runs in.
#include "Engine.h"
#include "MallowAudioProcessor.h"
#include "ReferenceRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if defined(__linux__) && defined(__x86_64__)
#include <csignal>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#define MALLOW_TEST_CAN_WATCH_SAMPLES 1
#endif

namespace
{
using namespace mallow::test;
namespace engine = mallow::saturation::engine;

using Channels = std::vector<std::vector<float>>;

// Runs `body` once on each engine build this processor can run, then puts back the one that was
// active.
template <typename Body> void onEveryEngineBuild(Body body)
{
    const auto before = engine::activePath();
    for (auto path : {engine::Path::baseline, engine::Path::avx2})
    {
        if (!engine::setActivePath(path))
            continue;
        SCOPED_TRACE(engine::nameOf(path));
        body();
    }
    engine::setActivePath(before);
}

// As a host does: the layout, the rate, then prepare; then the raw parameter values.
void prepare(MallowAudioProcessor& processor, int numChannels, double sampleRate, int blockSize,
             const RawValues& raw)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout({{set}, {set}});
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    for (int i = 0; i < 7; ++i)
        processor.parameter(i).setValueNotifyingHost(raw[(std::size_t)i]);
}

void processInPlace(MallowAudioProcessor& processor, Channels& channels)
{
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    juce::AudioBuffer<float> buffer(pointers.data(), (int)pointers.size(), (int)channels[0].size());
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

void processInPlace(LiteralEngine& reference, const RawValues& raw, double sampleRate, Channels& channels)
{
    float values[7];
    std::copy(raw.begin(), raw.end(), values);
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    reference.processBlock(values, sampleRate, pointers.data(), (int)pointers.size(),
                           (int)channels[0].size());
}

Channels generate(int numChannels, int length, const std::function<float(int, int)>& sample)
{
    Channels channels((std::size_t)numChannels, std::vector<float>((std::size_t)length));
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            channels[(std::size_t)c][(std::size_t)i] = sample(c, i);
    return channels;
}

// The square of every output sample before the limit, per channel, from the reference run one
// sample per block: after each sample the output window's newest entry is y². A square is
// above 1 exactly when the sample is beyond full scale and equal to 1 exactly when the sample is
// plus or minus 1. (With raw crossovers that do not collide every block has the same effective
// values, so this is the same run as one long block.)
Channels referenceSquaresBeforeLimit(const RawValues& raw, double sampleRate, const Channels& input)
{
    LiteralEngine reference;
    Channels squares(input.size(), std::vector<float>(input[0].size()));
    for (std::size_t i = 0; i < input[0].size(); ++i)
    {
        Channels frame;
        for (const auto& channel : input)
            frame.push_back({channel[i]});
        processInPlace(reference, raw, sampleRate, frame);
        for (std::size_t c = 0; c < input.size(); ++c)
        {
            const auto& window = reference.levelWindows[4][c];
            squares[c][i] = window.ring[(window.writeIndex + window.length - 1) % window.length];
        }
    }
    return squares;
}

// What one channel's output does relative to full scale, before the limit.
enum class Peak
{
    within,           // every sample strictly inside -1..1
    exactlyFullScale, // most samples exactly +1 or -1, none beyond
    justBeyond,       // beyond by less than 0.001 at the most
    beyond            // clearly beyond
};

TEST(EngineBehaviour, ClipFlagPerChannelAndAtExactlyFullScale)
{
    constexpr double rate = 48000.0;
    // An odd length: the mono engine works on groups of four frames and ends on single ones.
    constexpr int length = 509;
    constexpr int step = 256;

    // Gain In and Gain Out at 1, mid and high drives 0, low drive 0.5 (0.02 × 25): the output is
    // sin(π/2 × L) exactly. For a constant input of ±1 the low chain settles at the input plus
    // 2.3e-10 / coefficient, so the argument comes within 1e-9 of π/2, where the sine is within
    // 1e-17 of 1: it rounds to exactly ±1.0f (it would take a distance of 2.4e-4 from π/2 to fall
    // below 1 - 2^-25). On the way up L stays below its input, so no sample goes beyond.
    const RawValues atFullScale{1.0f, 1.0f, 0.25f, 0.64f, 0.02f, 0.0f, 0.0f};
    // The same with a high drive of 0.25: when the input steps from ±1 to ±1.0001, the high band
    // (the input three samples late minus the 6.4 kHz chain) briefly carries a few 1e-5, and its
    // sine, π/4 times that, rides on the low band's ±1.
    RawValues stepping = atFullScale;
    stepping[6] = 0.01f;
    const RawValues loud{1.0f, 0.9f, 0.25f, 0.64f, 0.6f, 0.6f, 0.6f};

    auto tone = [](int c, int i, double level)
    { return float(level * std::sin(signals::phase(220.0 + 110.0 * c, i, rate))); };

    struct Case
    {
        const char* name;
        int numChannels;
        RawValues raw;
        std::function<float(int, int)> input;
        std::array<Peak, 2> peaks;
    };
    const Case cases[] = {
        {"beyond full scale on the left only",
         2,
         loud,
         [&](int c, int i) { return tone(c, i, c == 0 ? 0.9 : 0.005); },
         {Peak::beyond, Peak::within}},
        {"beyond full scale on the right only",
         2,
         loud,
         [&](int c, int i) { return tone(c, i, c == 1 ? 0.9 : 0.005); },
         {Peak::within, Peak::beyond}},
        {"exactly +1, mono", 1, atFullScale, [](int, int) { return 1.0f; }, {Peak::exactlyFullScale}},
        {"exactly -1, mono", 1, atFullScale, [](int, int) { return -1.0f; }, {Peak::exactlyFullScale}},
        {"exactly +1 left and -1 right",
         2,
         atFullScale,
         [](int c, int) { return c == 0 ? 1.0f : -1.0f; },
         {Peak::exactlyFullScale, Peak::exactlyFullScale}},
        {"just above +1, mono",
         1,
         stepping,
         [](int, int i) { return i < step ? 1.0f : 1.0001f; },
         {Peak::justBeyond}},
        {"exactly +1 left, just below -1 right",
         2,
         stepping,
         [](int c, int i) { return c == 0 ? 1.0f : (i < step ? -1.0f : -1.0001f); },
         {Peak::exactlyFullScale, Peak::justBeyond}},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        const Channels input = generate(testCase.numChannels, length, testCase.input);

        // The case must be what its name says, by the reference alone.
        const Channels squares = referenceSquaresBeforeLimit(testCase.raw, rate, input);
        bool expectClipped = false;
        for (int c = 0; c < testCase.numChannels; ++c)
        {
            SCOPED_TRACE(c == 0 ? "left or mono" : "right");
            const auto& y2 = squares[(std::size_t)c];
            const float peak = *std::max_element(y2.begin(), y2.end());
            const auto atOne = std::count(y2.begin(), y2.end(), 1.0f);
            switch (testCase.peaks[(std::size_t)c])
            {
            case Peak::within:
                ASSERT_LT(peak, 1.0f);
                break;
            case Peak::exactlyFullScale:
                ASSERT_EQ(peak, 1.0f);
                ASSERT_GT(atOne, length / 2);
                break;
            case Peak::justBeyond:
                ASSERT_GT(peak, 1.0f);
                ASSERT_LE(peak, 1.002f); // |y| at most 1.001
                break;
            case Peak::beyond:
                ASSERT_GT(peak, 1.01f);
                break;
            }
            const auto kind = testCase.peaks[(std::size_t)c];
            expectClipped = expectClipped || kind == Peak::justBeyond || kind == Peak::beyond;
        }

        Channels viaReference = input;
        LiteralEngine reference;
        processInPlace(reference, testCase.raw, rate, viaReference);
        ASSERT_EQ(reference.outputClipped != 0, expectClipped);

        onEveryEngineBuild(
            [&]
            {
                MallowAudioProcessor processor;
                prepare(processor, testCase.numChannels, rate, length, testCase.raw);
                Channels viaProcessor = input;
                processInPlace(processor, viaProcessor);

                EXPECT_EQ(processor.outputClipped.load(), expectClipped ? 1 : 0);
                int mismatches = 0;
                for (int c = 0; c < testCase.numChannels; ++c)
                    for (int i = 0; i < length; ++i)
                    {
                        const float got = viaProcessor[(std::size_t)c][(std::size_t)i];
                        const float want = viaReference[(std::size_t)c][(std::size_t)i];
                        // Full scale exactly where the reference is at it; elsewhere within the
                        // table's tolerance.
                        const bool agree =
                            std::abs(want) == 1.0f ? got == want : std::abs(got - want) <= sampleTolerance;
                        if (!agree && mismatches++ < 5)
                            ADD_FAILURE() << "channel " << c << ", sample " << i << ": got " << got
                                          << ", reference " << want;
                    }
            });
    }
}

// One window's whole state, for comparing before and after.
struct WindowState
{
    std::array<float, mallow::RmsWindow::capacity> ring;
    int writeIndex;
    float sum, rms;

    explicit WindowState(const mallow::RmsWindow& window)
        : writeIndex(window.writeIndex), sum(window.sum), rms(window.rms.load())
    {
        std::copy(std::begin(window.ring), std::end(window.ring), ring.begin());
    }

    bool operator==(const WindowState& other) const
    {
        // Bit for bit: the windows must be left alone, not merely end up similar.
        return std::memcmp(ring.data(), other.ring.data(), sizeof(float) * ring.size()) == 0 &&
               writeIndex == other.writeIndex && std::memcmp(&sum, &other.sum, sizeof sum) == 0 &&
               std::memcmp(&rms, &other.rms, sizeof rms) == 0;
    }
};

bool sameFilterState(const mallow::CrossoverState& a, const mallow::CrossoverState& b)
{
    return std::memcmp(a.lowStage, b.lowStage, sizeof a.lowStage) == 0 &&
           std::memcmp(a.midStage, b.midStage, sizeof a.midStage) == 0 &&
           std::memcmp(a.delay, b.delay, sizeof a.delay) == 0;
}

TEST(EngineBehaviour, StereoThenMonoThenStereoOnOneInstance)
{
    constexpr double rate = 48000.0;
    const RawValues raw{0.8f, 0.5f, 0.16f, 0.49f, 0.5f, 0.6f, 0.7f};
    struct Block
    {
        int numChannels, length;
    };
    // Lengths that are no multiple of the 60-sample windows, so every write position moves.
    const Block blocks[] = {{2, 290}, {1, 170}, {2, 290}};

    onEveryEngineBuild(
        [&]
        {
            MallowAudioProcessor processor;
            LiteralEngine reference;
            EXPECT_EQ(processor.lastNumChannels.load(), 1) << "before the first block";

            signals::Noise noise(7);
            int start = 0;
            for (std::size_t b = 0; b < std::size(blocks); ++b)
            {
                const auto& block = blocks[b];
                SCOPED_TRACE("block " + std::to_string(b) + (block.numChannels == 1 ? ", mono" : ", stereo"));
                prepare(processor, block.numChannels, rate, block.length, raw);

                const Channels input =
                    generate(block.numChannels, block.length,
                             [&](int c, int i)
                             {
                                 const double hz = 180.0 + 2500.0 * c;
                                 return float(0.6 * std::sin(signals::phase(hz, start + i, rate)) +
                                              0.2 * noise.next());
                             });

                std::vector<WindowState> rightWindows;
                for (int kind = 0; kind < 5; ++kind)
                    rightWindows.emplace_back(processor.levelWindows[kind][1]);
                const mallow::CrossoverState rightFilters = processor.crossover[1];

                Channels viaProcessor = input, viaReference = input;
                processInPlace(processor, viaProcessor);
                processInPlace(reference, raw, rate, viaReference);

                EXPECT_EQ(processor.lastNumChannels.load(), block.numChannels);

                int mismatches = 0;
                for (int c = 0; c < block.numChannels; ++c)
                    for (int i = 0; i < block.length; ++i)
                    {
                        const float got = viaProcessor[(std::size_t)c][(std::size_t)i];
                        const float want = viaReference[(std::size_t)c][(std::size_t)i];
                        if (!(std::abs(got - want) <= sampleTolerance) && mismatches++ < 5)
                            ADD_FAILURE() << "channel " << c << ", sample " << i << ": got " << got
                                          << ", reference " << want;
                    }

                for (int kind = 0; kind < 5; ++kind)
                    for (int c = 0; c < 2; ++c)
                    {
                        const auto& got = processor.levelWindows[kind][c];
                        const auto& want = reference.levelWindows[kind][c];
                        EXPECT_TRUE(levelsAgree(got.rms.load(), want.rms))
                            << "window kind " << kind << ", channel " << c << ": got " << got.rms.load()
                            << ", reference " << want.rms;
                        EXPECT_EQ(got.writeIndex, want.writeIndex)
                            << "window kind " << kind << ", channel " << c;
                    }

                if (block.numChannels == 1)
                {
                    for (int kind = 0; kind < 5; ++kind)
                        EXPECT_TRUE(WindowState(processor.levelWindows[kind][1]) ==
                                    rightWindows[(std::size_t)kind])
                            << "a mono block changed the right channel's window of kind " << kind;
                    EXPECT_TRUE(sameFilterState(processor.crossover[1], rightFilters))
                        << "a mono block changed the right channel's filters";
                }
                start += block.length;
            }
        });
}

TEST(EngineBehaviour, TinySquaresFlushToZeroInTheLevelWindows)
{
    // An input of 1e-20 squares to 1e-40, below the smallest normal float: with flush-to-zero in
    // force the input window stores 0, without it a denormal. Portable, and needs no look inside.
#if defined(__SSE__) || defined(__x86_64__)
    // Whatever ran before, the calling code keeps denormals here: round to nearest, all
    // exceptions masked, neither flush-to-zero nor denormals-are-zero.
    struct DenormalsKept
    {
        const unsigned previous = _mm_getcsr();
        DenormalsKept() { _mm_setcsr(0x1F80); }
        ~DenormalsKept() { _mm_setcsr(previous); }
    } const denormalsKept;
#endif
    volatile float tiny = 1e-20f;
    ASSERT_GT(tiny * tiny, 0.0f) << "denormals must be kept outside processing for this test";

    const RawValues raw{1.0f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};
    for (int numChannels : {1, 2})
    {
        SCOPED_TRACE(numChannels == 1 ? "mono" : "stereo");
        const Channels input = generate(numChannels, 100, [](int, int) { return 1e-20f; });
        LiteralEngine reference;
        Channels viaReference = input;
        processInPlace(reference, raw, 48000.0, viaReference);
        for (int c = 0; c < numChannels; ++c)
            for (float square : reference.levelWindows[0][c].ring)
                ASSERT_EQ(square, 0.0f) << "reference, channel " << c;

        onEveryEngineBuild(
            [&]
            {
                MallowAudioProcessor processor;
                prepare(processor, numChannels, 48000.0, 100, raw);
                Channels viaProcessor = input;
                processInPlace(processor, viaProcessor);
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < mallow::RmsWindow::capacity; ++i)
                        EXPECT_EQ(processor.levelWindows[0][c].ring[i], 0.0f)
                            << "channel " << c << ", entry " << i;
            });
    }
}

#if MALLOW_TEST_CAN_WATCH_SAMPLES
// Sample memory that reports who touches it: one page per channel, unreadable at first. The
// first access to a page faults; the handler records the MXCSR of the interrupted code (the
// engine, at the moment it reads or writes the samples), lets reads through and faults once more
// on the first write. Nothing in the product takes part.
class WatchedSamples
{
public:
    static constexpr int maxAccesses = 2;

    explicit WatchedSamples(int channels) : numChannels(channels)
    {
        pageSize = (std::size_t)sysconf(_SC_PAGESIZE);
        void* memory = mmap(nullptr, pageSize * (std::size_t)numChannels, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        pages = memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
    }

    ~WatchedSamples()
    {
        disarm();
        if (pages != nullptr)
            munmap(pages, pageSize * (std::size_t)numChannels);
    }

    bool valid() const { return pages != nullptr; }
    int capacity() const { return (int)(pageSize / sizeof(float)); }
    float* channel(int c) const { return reinterpret_cast<float*>(pages + pageSize * (std::size_t)c); }

    void arm()
    {
        watching = this;
        struct sigaction action = {};
        action.sa_sigaction = &WatchedSamples::onFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &previous);
        armed = true;
        mprotect(pages, pageSize * (std::size_t)numChannels, PROT_NONE);
    }

    void disarm()
    {
        if (!armed)
            return;
        mprotect(pages, pageSize * (std::size_t)numChannels, PROT_READ | PROT_WRITE);
        sigaction(SIGSEGV, &previous, nullptr);
        watching = nullptr;
        armed = false;
    }

    // Accesses seen on channel `c`'s page, and the MXCSR at each of the first two.
    int accesses[2] = {};
    unsigned mode[2][maxAccesses] = {};

private:
    static void onFault(int, siginfo_t* info, void* context)
    {
        WatchedSamples* self = watching;
        const char* at = static_cast<const char*>(info->si_addr);
        for (int c = 0; self != nullptr && c < self->numChannels; ++c)
        {
            char* page = self->pages + self->pageSize * (std::size_t)c;
            if (at < page || at >= page + self->pageSize)
                continue;
            int& count = self->accesses[c];
            if (count < maxAccesses)
                self->mode[c][count] = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs->mxcsr;
            ++count;
            mprotect(page, self->pageSize, count == 1 ? PROT_READ : PROT_READ | PROT_WRITE);
            return;
        }
        // Not ours: back to the usual handling, which the retried access then meets.
        if (self != nullptr)
            sigaction(SIGSEGV, &self->previous, nullptr);
        else
            signal(SIGSEGV, SIG_DFL);
    }

    static inline WatchedSamples* watching = nullptr;

    int numChannels;
    std::size_t pageSize = 0;
    char* pages = nullptr;
    bool armed = false;
    struct sigaction previous = {};
};

TEST(EngineBehaviour, FlushToZeroAndDenormalsAreZeroWhileProcessingThenModeRestored)
{
    constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040;
    // Control bits only: the exception flags below them are sticky results, not a mode.
    constexpr unsigned controlBits = 0xFFC0;
    struct Mode
    {
        const char* name;
        unsigned mxcsr;
    };
    // All exceptions masked in each; the host's mode must come back whatever it was.
    const Mode modes[] = {
        {"round to nearest, denormals kept", 0x1F80},
        {"round toward zero", 0x7F80},
        {"flush-to-zero only", 0x9F80},
        {"denormals-are-zero only", 0x1FC0},
    };
    constexpr int length = 509;
    const unsigned original = _mm_getcsr();

    for (int numChannels : {1, 2})
        for (const auto& mode : modes)
        {
            SCOPED_TRACE(std::string(numChannels == 1 ? "mono, " : "stereo, ") + mode.name);
            onEveryEngineBuild(
                [&]
                {
                    MallowAudioProcessor processor;
                    prepare(processor, numChannels, 48000.0, length, defaultValues);
                    WatchedSamples samples(numChannels);
                    ASSERT_TRUE(samples.valid());
                    ASSERT_LE(length, samples.capacity());
                    for (int c = 0; c < numChannels; ++c)
                        for (int i = 0; i < length; ++i)
                            samples.channel(c)[i] = 0.5f * std::sin(0.01f * (float)(i + 50 * c));
                    float* pointers[] = {samples.channel(0), samples.channel(numChannels - 1)};
                    juce::AudioBuffer<float> buffer(pointers, numChannels, length);
                    juce::MidiBuffer midi;

                    samples.arm();
                    _mm_setcsr(mode.mxcsr);
                    processor.processBlock(buffer, midi);
                    const unsigned after = _mm_getcsr();
                    _mm_setcsr(original);
                    samples.disarm();

                    EXPECT_EQ(after & controlBits, mode.mxcsr & controlBits)
                        << std::hex << "MXCSR after processing " << after;
                    for (int c = 0; c < numChannels; ++c)
                    {
                        // A read, then a write.
                        ASSERT_EQ(samples.accesses[c], 2) << "channel " << c;
                        for (int a = 0; a < 2; ++a)
                            EXPECT_EQ(samples.mode[c][a] & (flushToZero | denormalsAreZero),
                                      flushToZero | denormalsAreZero)
                                << std::hex << "channel " << c << ", access " << a << ": MXCSR "
                                << samples.mode[c][a];
                    }
                });
        }
}
#else
TEST(EngineBehaviour, FlushToZeroAndDenormalsAreZeroWhileProcessingThenModeRestored)
{
    GTEST_SKIP() << "watching the samples' memory needs Linux on x86-64";
}
#endif

} // namespace
