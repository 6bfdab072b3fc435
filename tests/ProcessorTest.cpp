/*
 * Unit tests that drive MallowAudioProcessor directly, without a host. They cover its seven
 * parameters and their texts, the bus layout rule, its fixed answers to host queries, and what
 * processBlock does to its shared state: the paramValues working copy, the per-channel crossover
 * state, the level windows and the outputClipped flag. The helpers build a fixed sine block and
 * run one block with an empty MIDI buffer. Most processing tests call only
 * setRateAndBufferSizeDetails before processing, never prepareToPlay.
 */
#include "MallowAudioProcessor.h"

#include <gtest/gtest.h>

using juce::AudioChannelSet;

namespace
{
// Each channel is a 0.7-amplitude sine stepping 0.05 radians per sample, with channel c shifted by
// 13 c samples so the channels differ. For example, channel 1 at sample 0 is 0.7 × sin(0.65) ≈
// 0.424.
juce::AudioBuffer<float> makeBlock(int channels, int samples)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, 0.7f * std::sin(0.05f * (float)(i + 13 * c)));
    return buffer;
}

// Processes the buffer in place, so the caller reads the output from the same buffer.
void process(MallowAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

// Builds a layout with exactly one input bus and one output bus.
juce::AudioProcessor::BusesLayout layout(AudioChannelSet in, AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
}
} // namespace

TEST(Processor, ParametersInHostOrderWithDefaultsAndTexts)
{
    MallowAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The index used here is the same one that paramValues and parameter(i) use in the tests
    // below.
    ASSERT_EQ(parameters.size(), 7);

    const char* names[] = {"Gain In",  "Gain Out", "Low Freq", "Mid Freq",
                           "Gain Low", "Gain Mid", "Gain High"};
    const float defaults[] = {0.6f, 0.2f, 0.33f, 0.66f, 0.2f, 0.6f, 0.3f};

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(names[i]);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        // The parameter ID and the display name are the same string.
        EXPECT_EQ(parameter->getParameterID(), names[i]);
        EXPECT_EQ(parameter->getName(100), names[i]);
        EXPECT_EQ(parameter->getVersionHint(), 1);
        // The host-visible value, the default and the processor's own copy in paramValues must all
        // start equal.
        EXPECT_FLOAT_EQ(parameters[i]->getValue(), defaults[i]);
        EXPECT_FLOAT_EQ(parameters[i]->getDefaultValue(), defaults[i]);
        EXPECT_FLOAT_EQ(processor.paramValues[(size_t)i].load(), defaults[i]);
        EXPECT_TRUE(parameter->getLabel().isEmpty());
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
        // The range is 0 to 1, linear and continuous, so the normalised value equals the plain
        // value.
        EXPECT_EQ(parameter->range.start, 0.0f);
        EXPECT_EQ(parameter->range.end, 1.0f);
        EXPECT_EQ(parameter->range.interval, 0.0f);
        EXPECT_EQ(parameter->range.skew, 1.0f);
    }

    // The text shows the value with seven decimals, so 0.6 gives "0.6000000".
    EXPECT_EQ(parameters[0]->getText(parameters[0]->getValue(), 1024), "0.6000000");
    EXPECT_EQ(parameters[2]->getText(parameters[2]->getValue(), 1024), "0.3300000");
}

TEST(Processor, TextToValue)
{
    MallowAudioProcessor processor;
    auto& gainIn = processor.parameter(0);
    // Text is read as a plain number and clamped to 0 to 1: "3" gives 1 and "-2" gives 0.
    EXPECT_FLOAT_EQ(gainIn.getValueForText("0.25"), 0.25f);
    EXPECT_FLOAT_EQ(gainIn.getValueForText("3"), 1.0f);
    EXPECT_FLOAT_EQ(gainIn.getValueForText("-2"), 0.0f);
}

TEST(Processor, BusLayoutRule)
{
    MallowAudioProcessor processor;
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    // A layout with an output bus but no input bus.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add(AudioChannelSet::stereo());

    // Among these cases, only matching mono or stereo pairs are accepted.
    const Case cases[] = {
        {"stereo to stereo", layout(AudioChannelSet::stereo(), AudioChannelSet::stereo()), true},
        {"mono to mono", layout(AudioChannelSet::mono(), AudioChannelSet::mono()), true},
        {"mono to stereo", layout(AudioChannelSet::mono(), AudioChannelSet::stereo()), false},
        {"stereo to mono", layout(AudioChannelSet::stereo(), AudioChannelSet::mono()), false},
        {"no input bus", noInput, false},
        {"three channels", layout(AudioChannelSet::createLCR(), AudioChannelSet::createLCR()), false},
        {"quad", layout(AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic()), false},
        {"disabled", layout(AudioChannelSet::disabled(), AudioChannelSet::disabled()), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(processor.checkBusesLayoutSupported(c.layout), c.accepted);
    }

    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    // The default layout is stereo, so the main input has 2 channels.
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 2);
}

TEST(Processor, QueryAnswers)
{
    MallowAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Mallow");
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_TRUE(processor.getProgramName(0).isEmpty());

    // Neither the out-of-range program index nor the rename may change the single program, its
    // empty name or any parameter value.
    processor.parameter(0).setValueNotifyingHost(0.9f);
    processor.setCurrentProgram(5);
    processor.changeProgramName(0, "x");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_TRUE(processor.getProgramName(0).isEmpty());
    EXPECT_FLOAT_EQ(processor.parameter(0).getValue(), 0.9f);
}

// Low Freq and Mid Freq are parameters 2 and 3. Setting both to the top of their range shows the
// processor writing reduced values into its working copy.
TEST(Processor, BlockAppliesCrossoverRulesToWorkingCopyOnly)
{
    MallowAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 64);
    processor.parameter(2).setValueNotifyingHost(1.0f);
    processor.parameter(3).setValueNotifyingHost(1.0f);

    auto block = makeBlock(2, 64);
    process(processor, block);
    // After one block, the working copy holds values well below the 1.0 the host set, and the low
    // and mid values differ.
    EXPECT_NEAR(processor.paramValues[2].load(), 0.465675f, 2e-6f);
    EXPECT_NEAR(processor.paramValues[3].load(), 0.7569f, 1e-6f);

    // A second block moves the low value again while the mid value stays put. The rule therefore
    // depends on state carried from one block to the next.
    process(processor, block);
    EXPECT_NEAR(processor.paramValues[2].load(), 0.5476f, 1e-6f);
    EXPECT_NEAR(processor.paramValues[3].load(), 0.7569f, 1e-6f);

    // The host keeps seeing what it set.
    EXPECT_EQ(processor.parameter(2).getValue(), 1.0f);
    EXPECT_EQ(processor.parameter(3).getValue(), 1.0f);
}

TEST(Processor, MonoBlockTouchesOnlyChannelZero)
{
    MallowAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(44100.0, 128);
    auto mono = makeBlock(1, 128);
    process(processor, mono);

    // lastNumChannels records the channel count of the latest block.
    EXPECT_EQ(processor.lastNumChannels.load(), 1);
    // Only channel 0's crossover state and level windows move; channel 1's stay at zero.
    EXPECT_NE(processor.crossover[0].delay[0], 0.0);
    EXPECT_EQ(processor.crossover[1].delay[0], 0.0);
    EXPECT_EQ(processor.crossover[1].lowStage[0], 0.0);
    // There are five kinds of level window, each kept per channel.
    for (int kind = 0; kind < 5; ++kind)
    {
        EXPECT_GT(processor.levelWindows[kind][0].rms.load(), 0.0f);
        EXPECT_EQ(processor.levelWindows[kind][1].rms.load(), 0.0f);
    }

    // Once a stereo block arrives, channel 1's crossover state starts moving.
    auto stereo = makeBlock(2, 128);
    process(processor, stereo);
    EXPECT_EQ(processor.lastNumChannels.load(), 2);
    EXPECT_NE(processor.crossover[1].delay[0], 0.0);
}

TEST(Processor, LeavesMidiAlone)
{
    MallowAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    auto block = makeBlock(2, 256);

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
    // The raw MIDI bytes are compared, so even a reordered or rewritten event would fail the test.
    const auto midiBefore = midi.data;
    processor.processBlock(block, midi);
    EXPECT_EQ(midi.data, midiBefore);
}

TEST(Processor, ClipFlagIsStickyAndSignalStateSurvivesPrepare)
{
    MallowAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    // Parameters 0, 1, 4, 5 and 6 are the five gains. With all of them at maximum the output is
    // driven past full scale.
    for (int i : {0, 1, 4, 5, 6})
        processor.parameter(i).setValueNotifyingHost(1.0f);

    auto loud = makeBlock(2, 256);
    process(processor, loud);
    EXPECT_EQ(processor.outputClipped.load(), 1);
    // The flag is set, yet the sample written back stays within ±1.
    EXPECT_EQ(std::abs(loud.getSample(0, 100)) <= 1.0f, true);

    // With Gain Out at 0 the output is fully silent, yet the flag stays latched.
    processor.parameter(1).setValueNotifyingHost(0.0f);
    auto quiet = makeBlock(2, 256);
    process(processor, quiet);
    EXPECT_EQ(processor.outputClipped.load(), 1) << "only the editor clears the flag";
    EXPECT_EQ(quiet.getMagnitude(0, 256), 0.0f);

    // These values are snapshotted before a prepare at a new rate, a release and a reset. None of
    // those calls may clear the filter state, the level windows or the clip flag.
    const auto stateBefore = processor.crossover[0];
    const float rmsBefore = processor.levelWindows[0][0].rms.load();
    const int indexBefore = processor.levelWindows[0][0].writeIndex;

    processor.prepareToPlay(96000.0, 512);
    processor.releaseResources();
    processor.reset();

    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(processor.crossover[0].lowStage[k], stateBefore.lowStage[k]);
        EXPECT_EQ(processor.crossover[0].midStage[k], stateBefore.midStage[k]);
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(processor.crossover[0].delay[k], stateBefore.delay[k]);
    EXPECT_EQ(processor.levelWindows[0][0].rms.load(), rmsBefore);
    EXPECT_EQ(processor.levelWindows[0][0].writeIndex, indexBefore);
    EXPECT_EQ(processor.outputClipped.load(), 1);
}
