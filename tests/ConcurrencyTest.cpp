// The two threads a host runs against one instance, at once and for a few seconds: the audio
// thread processes blocks (and, as a VST3 host does, applies automation to the parameters),
// while the message thread runs the editor's refresh timer, opens and closes the editor,
// drags its controls, saves and restores the state and moves parameters. Built plainly it
// checks what the threads leave behind; built with ThreadSanitizer it also proves that every
// value the threads share is shared safely.
#include "MallowAudioProcessor.h"
#include "MallowAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr auto runTime = std::chrono::seconds(3);

// A small deterministic noise source; loud enough that the output clips now and then.
class Noise
{
public:
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / (float)(1u << 23) - 1.0f;
    }

private:
    std::uint32_t state = 12345u;
};

// What the audio thread saw, checked on the test's thread after it has joined.
struct AudioThreadReport
{
    long blocks = 0;
    long samplesOutsideFullScale = 0;
    long nonFiniteSamples = 0;
};

void runAudioThread(MallowAudioProcessor& processor, const std::atomic<bool>& stop, AudioThreadReport& report)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    Noise noise;

    while (!stop.load())
    {
        // Mono and stereo blocks alternate now and then, as a host switching layouts would.
        const int channels = (report.blocks / 64) % 4 == 3 ? 1 : 2;
        buffer.setSize(channels, blockSize, false, false, true);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(channel, i, 1.5f * noise.next());

        // Automation arrives on the audio thread in a VST3 host.
        if (report.blocks % 16 == 0)
            processor.parameter(mallow::saturation::gainHigh).setValue(0.5f + 0.5f * noise.next());

        processor.processBlock(buffer, midi);
        ++report.blocks;

        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample(channel, i);
                if (!std::isfinite(y))
                    ++report.nonFiniteSamples;
                else if (std::abs(y) > 1.0f)
                    ++report.samplesOutsideFullScale;
            }
    }
}

float storedValue(const juce::MemoryBlock& state, int index)
{
    float value;
    std::memcpy(&value, static_cast<const char*>(state.getData()) + 4 * index, sizeof(value));
    return value;
}
} // namespace

TEST(ConcurrencyTest, AudioAndMessageThreadsShareOneInstance)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);

    auto processor = std::make_unique<MallowAudioProcessor>();
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    // Drive everything hard so that levels move and the output clips.
    processor->parameter(mallow::saturation::gainOut).setValueNotifyingHost(1.0f);

    std::atomic<bool> stop{false};
    AudioThreadReport audioReport;
    std::thread audioThread(runAudioThread, std::ref(*processor), std::cref(stop), std::ref(audioReport));

    Noise noise;
    int editorsOpened = 0;
    int statesChecked = 0;
    bool meterMoved = false;
    bool clipShown = false;
    const auto deadline = std::chrono::steady_clock::now() + runTime;

    while (std::chrono::steady_clock::now() < deadline)
    {
        auto editor = std::make_unique<MallowAudioProcessorEditor>(*processor);
        ++editorsOpened;

        for (int step = 0; step < 8; ++step)
        {
            // Long enough for the 30 ms refresh to run a few times against running audio.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
            meterMoved = meterMoved || editor->outputMeter.level > 0.0f;
            clipShown = clipShown || editor->outputMeter.clipLit;

            // The user drags: the editor writes the parameters and the working copy.
            editor->uiValueChanged(&editor->gainInKnob, 0, 0.5f + 0.4f * noise.next());
            editor->uiValueChanged(&editor->bandDisplay, 0, 0.5f + 0.3f * noise.next());
            editor->uiValueChanged(&editor->bandDisplay, 1, 0.5f + 0.3f * noise.next());
            editor->uiValueChanged(&editor->bandDisplay, 2, 0.5f + 0.5f * noise.next());

            // The host saves and, now and then, restores.
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            ASSERT_EQ(state.getSize(), 4u * (size_t)MallowAudioProcessor::numParameters);
            for (int i = 0; i < MallowAudioProcessor::numParameters; ++i)
            {
                const float value = storedValue(state, i);
                ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << "parameter " << i << " saved as " << value;
            }
            ++statesChecked;
            if (step % 3 == 0)
                processor->setStateInformation(state.getData(), (int)state.getSize());

            // The host moves a parameter from its own message-thread controls.
            processor->parameter(mallow::saturation::midFreq)
                .setValueNotifyingHost(0.5f + 0.5f * noise.next());
        }

        editor.reset();
    }

    stop.store(true);
    audioThread.join();

    // Blocks ran throughout (a few hundred at the very least, even under a sanitizer), every
    // output sample stayed finite and limited, and the editor's refresh saw the audio.
    EXPECT_GT(audioReport.blocks, 200);
    EXPECT_EQ(audioReport.nonFiniteSamples, 0);
    EXPECT_EQ(audioReport.samplesOutsideFullScale, 0);
    EXPECT_GT(editorsOpened, 5);
    EXPECT_GT(statesChecked, 40);
    EXPECT_TRUE(meterMoved);
    EXPECT_TRUE(clipShown);

    // With the audio thread gone, a restored state is what the next block works with. The
    // crossover roots (0.2 and 0.8) are far apart, so the rules keep every value.
    const float restored[] = {0.7f, 0.1f, 0.04f, 0.64f, 0.3f, 0.2f, 0.9f};
    juce::MemoryBlock blob;
    for (float value : restored)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        const std::uint8_t littleEndian[] = {(std::uint8_t)bits, (std::uint8_t)(bits >> 8),
                                             (std::uint8_t)(bits >> 16), (std::uint8_t)(bits >> 24)};
        blob.append(littleEndian, sizeof(littleEndian));
    }
    processor->setStateInformation(blob.getData(), (int)blob.getSize());
    juce::AudioBuffer<float> buffer(2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    for (int i = 0; i < MallowAudioProcessor::numParameters; ++i)
        EXPECT_EQ(processor->paramValues[(size_t)i].load(), restored[i]) << "parameter " << i;
}
