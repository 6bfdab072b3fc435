// processBlock runs on the host's audio thread: it must not allocate. The C library's allocation
// functions are replaced in this program (operator new, aligned or not, ends in one of them), so
// every allocation made while a block runs is counted: malloc, calloc, realloc, the aligned
// allocators and every form of new.
#include "MallowAudioProcessor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The replacements below forward to glibc's internal entry points, so they are built only with
// glibc and not when a sanitizer supplies its own allocator; without them both tests skip.
#define MALLOW_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Thread-local, so allocations made by other threads while a block runs on this one are not
// counted; only the thread that sets the flag is measured.
thread_local bool countingAllocations = false;
thread_local int allocationCount = 0;

// Runs inside every replaced allocator, so it must neither allocate nor throw.
inline void countOne() noexcept
{
    if (countingAllocations)
        ++allocationCount;
}
} // namespace

#if MALLOW_COUNT_ALLOCATIONS
extern "C"
{
    // glibc's own entry points, which its public functions forward to.
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* pointer);

    // Each replacement counts first and then hands the call to glibc unchanged, so the program's
    // behaviour is the same whether or not counting is on.
    void* malloc(std::size_t size)
    {
        countOne();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        countOne();
        return __libc_calloc(count, size);
    }

    // Counted on every call, whether it grows, shrinks or starts from a null pointer.
    void* realloc(void* pointer, std::size_t size)
    {
        countOne();
        return __libc_realloc(pointer, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countOne();
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        countOne();
        return __libc_memalign(alignment, size);
    }

    // The attempt is counted even when it is refused: alignment 24 fails the power-of-two test (24
    // & 23 is 16) and returns EINVAL without allocating.
    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        countOne();
        if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* pointer = __libc_memalign(alignment, size);
        if (pointer == nullptr)
            return ENOMEM;
        *result = pointer;
        return 0;
    }

    // Not counted: releasing memory is not what these tests measure, and forwarding keeps memory
    // from the counted allocators returning to glibc.
    void free(void* pointer)
    {
        __libc_free(pointer);
    }
}
#endif

namespace
{
#if MALLOW_COUNT_ALLOCATIONS
// The MIDI buffer is built before counting starts, and the flag is cleared before returning, so
// only what processBlock itself allocates is reported.
int allocationsDuring(MallowAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    allocationCount = 0;
    countingAllocations = true;
    processor.processBlock(buffer, midi);
    countingAllocations = false;
    return allocationCount;
}

// A fixed seed gives the same samples on every run; nextFloat's [0, 1) maps to [-1, 1).
juce::AudioBuffer<float> noise(int channels, int samples)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    juce::Random random(7);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}
#endif

// Its alignment is above the usual default for new, so new and new[] on it go through the aligned
// operator new overloads.
struct alignas(64) OverAligned
{
    float values[16];
};

// Keeps the optimiser from removing an allocation whose result is never used.
void* volatile sink = nullptr;
} // namespace

// Proves that each allocation path reaches the counter, so that a zero in the processBlock test
// cannot come from an allocator that slips past it.
TEST(RealtimeSafety, CountingSeesEveryKindOfAllocation)
{
#if !MALLOW_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting needs glibc and no sanitizer";
#else
    struct Case
    {
        const char* name;
        void (*allocateAndRelease)();
    };
    const Case cases[] = {
        {"malloc",
         []
         {
             sink = std::malloc(24);
             std::free(sink);
         }},
        {"calloc",
         []
         {
             sink = std::calloc(3, 8);
             std::free(sink);
         }},
        {"realloc",
         []
         {
             sink = std::realloc(nullptr, 40);
             std::free(sink);
         }},
        {"aligned_alloc",
         []
         {
             sink = std::aligned_alloc(64, 128);
             std::free(sink);
         }},
        {"new",
         []
         {
             auto* p = new int(3);
             sink = p;
             delete p;
         }},
        {"new[]",
         []
         {
             auto* p = new int[5];
             sink = p;
             delete[] p;
         }},
        {"aligned new",
         []
         {
             auto* p = new OverAligned();
             sink = p;
             delete p;
         }},
        {"aligned new[]",
         []
         {
             auto* p = new OverAligned[2];
             sink = p;
             delete[] p;
         }},
        {"nothrow new",
         []
         {
             auto* p = new (std::nothrow) int(1);
             sink = p;
             delete p;
         }},
        {"a growing vector",
         []
         {
             // The first push_back on an empty vector must allocate; the destructor frees the
             // storage when the lambda returns.
             std::vector<float> v;
             v.push_back(1.0f);
             sink = v.data();
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        allocationCount = 0;
        countingAllocations = true;
        c.allocateAndRelease();
        countingAllocations = false;
        // At least one rather than exactly one, because a single call may allocate more than once
        // internally.
        EXPECT_GE(allocationCount, 1);
    }
#endif
}

TEST(RealtimeSafety, ProcessBlockAllocatesNothing)
{
#if !MALLOW_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting needs glibc and no sanitizer";
#else
    // A single processor is reused, so later cases re-prepare one that has already run: 96 kHz
    // follows 48 kHz, and mono follows stereo.
    MallowAudioProcessor processor;

    struct Case
    {
        const char* name;
        int channels;
        double sampleRate;
        int blockSize;
    };
    // Block sizes run from 1 to 4096, and rates from 44.1 to 192 kHz.
    const Case cases[] = {{"stereo at 48 kHz", 2, 48000.0, 512},
                          {"mono at 48 kHz", 1, 48000.0, 512},
                          {"stereo after a change to 96 kHz", 2, 96000.0, 512},
                          {"mono at 44.1 kHz", 1, 44100.0, 64},
                          {"stereo at 192 kHz in long blocks", 2, 192000.0, 4096},
                          {"stereo in single samples", 2, 48000.0, 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        // The layout is set before prepareToPlay, so preparation sees the channel count the block
        // will use.
        ASSERT_TRUE(processor.setBusesLayout({{set}, {set}}));
        // As a host does: the rate first, then prepare.
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails(c.sampleRate, c.blockSize);
        processor.prepareToPlay(c.sampleRate, c.blockSize);
        ASSERT_EQ(processor.getSampleRate(), c.sampleRate);

        processor.parameter(2).setValueNotifyingHost(0.9f);
        // The input buffer is made before counting starts, so its allocation is not charged to
        // processBlock.
        auto buffer = noise(c.channels, c.blockSize);
        EXPECT_EQ(allocationsDuring(processor, buffer), 0);
        // The filters ran at this rate: their coefficient follows it.
        EXPECT_GT(processor.crossover[0].lowCoeff, 0.0);
    }
#endif
}
