// The built VST3 bundle loaded through JUCE's VST3 hosting, as a DAW loads it: what the host
// learns from the bundle, the parameters it lists, the layouts it may use, its saved state,
// and the audio it gets back.

#include "MallowIdentity.h"
#include "host/BundlePaths.h"
#include "host/ClassIdBytes.h"
#include "host/SavedState.h"
#include "host/TestSignal.h"

#include "ReferenceRun.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using mallow::test::defaultValues;
using mallow::test::RawValues;
namespace saved_state = mallow::test::saved_state;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The effect class ID as the bundle declares it: 'VST', the plug-in code, the lower-cased name.
constexpr std::array<std::uint8_t, 16> effectClassId{'V', 'S', 'T', 'M', 'l', 'l', 'w', 'm',
                                                     'a', 'l', 'l', 'o', 'w', 0,   0,   0};

// JUCE's host derives a description's IDs from the class ID: uniqueId hashes its four
// big-endian 32-bit words, deprecatedUid its sixteen bytes as they lie in memory, both as
// h = h * 31 + item.
int hashOfWords(const std::array<std::uint8_t, 16>& id)
{
    std::uint32_t hash = 0;
    for (std::size_t word = 0; word < 4; ++word)
    {
        const auto* b = id.data() + 4 * word;
        hash = hash * 31u + ((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                             (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]));
    }
    return int(hash);
}

int hashOfBytes(const std::array<std::uint8_t, 16>& id)
{
    std::uint32_t hash = 0;
    for (auto byte : id)
        hash = hash * 31u + byte;
    return int(hash);
}

struct ExpectedParameter
{
    const char* name;
    float defaultValue;
};

constexpr ExpectedParameter expectedParameters[] = {
    {"Gain In", 0.6f},  {"Gain Out", 0.2f}, {"Low Freq", 0.33f}, {"Mid Freq", 0.66f},
    {"Gain Low", 0.2f}, {"Gain Mid", 0.6f}, {"Gain High", 0.3f},
};
constexpr int numParameters = 7;

void setParameters(juce::AudioPluginInstance& instance, const RawValues& values)
{
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < numParameters; ++i)
        parameters[i]->setValueNotifyingHost(values[(std::size_t)i]);
}

RawValues parameterValues(juce::AudioPluginInstance& instance)
{
    RawValues values{};
    const auto& parameters = instance.getParameters();
    for (int i = 0; i < numParameters; ++i)
        values[(std::size_t)i] = parameters[i]->getValue();
    return values;
}

// The component's own bytes inside the host's saved state: JUCE's host stores them base64
// encoded in the "IComponent" element of its XML.
saved_state::Bytes componentStateIn(const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
    if (xml == nullptr)
        return {};

    const auto* component = xml->getChildByName("IComponent");
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding(component->getAllSubText()))
        return {};

    const auto* begin = static_cast<const std::uint8_t*>(bytes.getData());
    return {begin, begin + bytes.getSize()};
}

class HostedBundle : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::VST3PluginFormat>();

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::String(mallow::test::vst3HostedPath()));
        numTypesFound = found.size();

        if (numTypesFound > 0)
        {
            description = std::make_unique<juce::PluginDescription>(*found[0]);
            instance = createInstance();
        }
    }

    static void TearDownTestSuite()
    {
        instance.reset();
        description.reset();
        format.reset();
        juceRuntime.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        return format->createInstanceFromDescription(*description, sampleRate, blockSize, creationError);
    }

    void SetUp() override
    {
        ASSERT_EQ(numTypesFound, 1) << "plug-in types found in " << mallow::test::vst3HostedPath();
        ASSERT_NE(instance, nullptr) << creationError;
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceRuntime;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::PluginDescription> description;
    static inline std::unique_ptr<juce::AudioPluginInstance> instance;
    static inline int numTypesFound = 0;
    static inline juce::String creationError;
};

TEST_F(HostedBundle, DescribesItselfWithTheProductsIdentity)
{
    const auto& d = *description;
    EXPECT_EQ(d.name, mallow::identity::productName);
    EXPECT_EQ(d.descriptiveName, mallow::identity::productName);
    EXPECT_EQ(d.manufacturerName, mallow::identity::companyName);
    EXPECT_EQ(d.version, mallow::identity::versionString);
    EXPECT_EQ(d.category, "Fx");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.fileOrIdentifier, juce::String(mallow::test::vst3HostedPath()));
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);

    // Both IDs bind a host's saved projects to this plug-in; they follow from the class ID.
    EXPECT_EQ(d.uniqueId, hashOfWords(effectClassId));
    EXPECT_EQ(d.deprecatedUid, hashOfBytes(mallow::test::inMemoryOrder(effectClassId)));
    EXPECT_TRUE(d.matchesIdentifierString(d.createIdentifierString()));

    EXPECT_EQ(instance->getName(), mallow::identity::productName);
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_EQ(instance->getLatencySamples(), 0);
    EXPECT_EQ(instance->getTailLengthSeconds(), 0.0);
}

TEST_F(HostedBundle, ListsTheSevenParametersWithTheirDefaults)
{
    const auto& parameters = instance->getParameters();

    // The wrapper may append its own bypass parameter after ours, and nothing else.
    ASSERT_GE(parameters.size(), numParameters);
    ASSERT_LE(parameters.size(), numParameters + 1);
    if (parameters.size() == numParameters + 1)
    {
        EXPECT_EQ(instance->getBypassParameter(), parameters[numParameters]);
        EXPECT_EQ(parameters[numParameters]->getName(100), "Bypass");
    }

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& expected = expectedParameters[i];
        const auto& parameter = *parameters[i];
        SCOPED_TRACE(expected.name);

        EXPECT_EQ(parameter.getName(100), expected.name);
        EXPECT_EQ(parameter.getDefaultValue(), expected.defaultValue);
        EXPECT_EQ(parameter.getValue(), expected.defaultValue);
        EXPECT_EQ(parameter.getLabel(), "");
        EXPECT_TRUE(parameter.isAutomatable());
        EXPECT_FALSE(parameter.isDiscrete());
        EXPECT_NE(instance->getBypassParameter(), &parameter);
    }

    EXPECT_EQ(parameters[0]->getText(parameters[0]->getDefaultValue(), 100), "0.6000000");
    EXPECT_EQ(parameters[2]->getText(parameters[2]->getDefaultValue(), 100), "0.3300000");

    // Text typed into the host is read as a number and brought into range.
    EXPECT_EQ(parameters[1]->getValueForText("0.25"), 0.25f);
    EXPECT_EQ(parameters[1]->getValueForText("1.5"), 1.0f);
    EXPECT_EQ(parameters[1]->getValueForText("-3"), 0.0f);
}

TEST_F(HostedBundle, TakesMatchingMonoOrStereoBusesOnly)
{
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        const char* name;
        Set input;
        Set output;
        bool accepted;
    };

    const LayoutCase cases[] = {
        {"mono to mono", Set::mono(), Set::mono(), true},
        {"stereo to stereo", Set::stereo(), Set::stereo(), true},
        {"mono to stereo", Set::mono(), Set::stereo(), false},
        {"stereo to mono", Set::stereo(), Set::mono(), false},
        {"three channels", Set::createLCR(), Set::createLCR(), false},
        {"three to stereo", Set::createLCR(), Set::stereo(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);

        const auto before = instance->getBusesLayout();
        EXPECT_EQ(instance->checkBusesLayoutSupported(layout), c.accepted);
        EXPECT_EQ(instance->setBusesLayout(layout), c.accepted);
        EXPECT_TRUE(instance->getBusesLayout() == (c.accepted ? layout : before));
    }

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add(Set::stereo());
    stereo.outputBuses.add(Set::stereo());
    EXPECT_TRUE(instance->setBusesLayout(stereo));
}

TEST_F(HostedBundle, SavedStateCarriesTheBlobAndRestoresIntoANewInstance)
{
    // Exact in binary, and inside the crossover rules, so the blob holds them unchanged.
    const RawValues stored{0.125f, 0.75f, 0.25f, 0.5625f, 0.375f, 0.875f, 0.0625f};
    setParameters(*instance, stored);

    juce::MemoryBlock hostState;
    instance->getStateInformation(hostState);
    setParameters(*instance, defaultValues);

    const auto componentState = componentStateIn(hostState);
    ASSERT_TRUE(saved_state::isWrapperEnvelope(componentState));
    EXPECT_EQ(saved_state::blobValues(componentState), stored);

    const auto restored = createInstance();
    ASSERT_NE(restored, nullptr) << creationError;
    ASSERT_EQ(parameterValues(*restored), defaultValues);

    restored->setStateInformation(hostState.getData(), (int)hostState.getSize());
    EXPECT_EQ(parameterValues(*restored), stored);

    // What the new instance saves in turn is the same blob.
    juce::MemoryBlock savedAgain;
    restored->getStateInformation(savedAgain);
    EXPECT_EQ(saved_state::blobValues(componentStateIn(savedAgain)), stored);
}

TEST_F(HostedBundle, StateSavedWhileBypassedRestoresBypassed)
{
    // A project saved with the effect bypassed must open, still bypassed, with its values.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    const RawValues stored{0.125f, 0.75f, 0.25f, 0.5625f, 0.375f, 0.875f, 0.0625f};
    setParameters(*instance, stored);
    bypass->setValueNotifyingHost(1.0f);

    juce::MemoryBlock hostState;
    instance->getStateInformation(hostState);
    bypass->setValueNotifyingHost(0.0f);
    setParameters(*instance, defaultValues);

    const auto componentState = componentStateIn(hostState);
    EXPECT_TRUE(saved_state::isWrapperEnvelope(componentState, true));

    const auto restored = createInstance();
    ASSERT_NE(restored, nullptr) << creationError;
    restored->setStateInformation(hostState.getData(), (int)hostState.getSize());
    ASSERT_NE(restored->getBypassParameter(), nullptr);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);
    EXPECT_EQ(parameterValues(*restored), stored);
}

TEST_F(HostedBundle, SavesTheCrossoversItActuallyUses)
{
    // Raw "Low Freq" and "Mid Freq" of 1 collide. After a few blocks the effective values are
    // (0.87 - 0.13)^2 = 0.5476 and 0.87^2 = 0.7569; those are what the state keeps.
    const auto hosted = createInstance();
    ASSERT_NE(hosted, nullptr) << creationError;
    hosted->prepareToPlay(sampleRate, blockSize);

    auto raw = defaultValues;
    raw[2] = 1.0f;
    raw[3] = 1.0f;
    setParameters(*hosted, raw);

    auto audio = mallow::test::makeTestSignal(2, blockSize, sampleRate);
    juce::MidiBuffer midi;
    for (int block = 0; block < 3; ++block)
        hosted->processBlock(audio, midi);
    hosted->releaseResources();

    juce::MemoryBlock hostState;
    hosted->getStateInformation(hostState);
    const auto blob = saved_state::blobValues(componentStateIn(hostState));
    EXPECT_NEAR(blob[2], 0.5476f, 1e-6f);
    EXPECT_NEAR(blob[3], 0.7569f, 1e-6f);
    for (std::size_t i : {0u, 1u, 4u, 5u, 6u})
        EXPECT_EQ(blob[i], raw[i]) << "value " << i;

    // The host keeps seeing what it set.
    EXPECT_EQ(parameterValues(*hosted), raw);

    const auto restored = createInstance();
    ASSERT_NE(restored, nullptr) << creationError;
    restored->setStateInformation(hostState.getData(), (int)hostState.getSize());
    const auto values = parameterValues(*restored);
    EXPECT_NEAR(values[2], 0.5476f, 1e-6f);
    EXPECT_NEAR(values[3], 0.7569f, 1e-6f);
}

// Each case of the signal table through a fresh hosted instance (the filters never reset, so
// the comparison must start from zero), block by block against the literal reference. The host
// sees only the audio: the clip flag and the level windows stay inside the plug-in.
class HostedProcessing : public HostedBundle, public testing::WithParamInterface<mallow::test::SignalCase>
{
};

TEST_P(HostedProcessing, MatchesTheReference)
{
    const auto& signalCase = GetParam();
    const auto hosted = createInstance();
    ASSERT_NE(hosted, nullptr) << creationError;

    const auto channels =
        signalCase.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    ASSERT_TRUE(hosted->setBusesLayout(layout));

    double preparedRate = 0.0;
    juce::MidiBuffer midi;
    mallow::test::compareWithReference(
        signalCase,
        [&](const mallow::test::BlockPlan& plan, float* const* data, int numChannels, int length)
        {
            if (plan.sampleRate != preparedRate)
            {
                if (preparedRate != 0.0)
                    hosted->releaseResources();
                hosted->setRateAndBufferSizeDetails(plan.sampleRate, signalCase.longestBlock());
                hosted->prepareToPlay(plan.sampleRate, signalCase.longestBlock());
                preparedRate = plan.sampleRate;
            }
            setParameters(*hosted, plan.parameters);
            juce::AudioBuffer<float> buffer(const_cast<float**>(data), numChannels, length);
            hosted->processBlock(buffer, midi);
            return mallow::test::Observed{};
        });
    hosted->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Table, HostedProcessing, testing::ValuesIn(mallow::test::signalCases()),
                         [](const testing::TestParamInfo<mallow::test::SignalCase>& tested)
                         { return mallow::test::caseName(tested.param); });

} // namespace
