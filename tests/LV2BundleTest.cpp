// The built LV2 bundle found and run through JUCE's LV2 hosting: its manifest names the
// plug-in by an absolute URI, an LV2 host finds it in the bundle's folder and files it with the
// distortion effects, and an instance lists the seven parameters and processes audio as the
// signal core does.

#include "MallowIdentity.h"
#include "host/BundlePaths.h"

#include "ReferenceRun.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{

const juce::String pluginUri = mallow::identity::lv2Uri;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::File lv2Bundle()
{
    return juce::File(juce::String(mallow::test::lv2BundlePath()));
}

// The subject of the manifest's "a lv2:Plugin" statement: the line before it, "<uri>".
juce::String pluginSubjectInManifest(const juce::File& manifest)
{
    juce::StringArray lines;
    lines.addLines(manifest.loadFileAsString());

    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].trim() == "a lv2:Plugin ;")
            return lines[i - 1].trim();

    return {};
}

class LV2Bundle : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        format = std::make_unique<juce::LV2PluginFormat>();

        // An LV2 host searches folders of bundles; ours is the build's LV2 folder.
        const juce::FileSearchPath folder(lv2Bundle().getParentDirectory().getFullPathName());
        urisFound = format->searchPathsForPlugins(folder, false, false);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, pluginUri);
        numTypesFound = found.size();

        if (numTypesFound > 0)
            description = std::make_unique<juce::PluginDescription>(*found[0]);
    }

    static void TearDownTestSuite()
    {
        description.reset();
        format.reset();
        juceRuntime.reset();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        return format->createInstanceFromDescription(*description, sampleRate, blockSize, creationError);
    }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceRuntime;
    static inline std::unique_ptr<juce::LV2PluginFormat> format;
    static inline std::unique_ptr<juce::PluginDescription> description;
    static inline juce::StringArray urisFound;
    static inline int numTypesFound = 0;
    static inline juce::String creationError;
};

TEST_F(LV2Bundle, ManifestNamesThePluginByAnAbsoluteUri)
{
    const auto manifest = lv2Bundle().getChildFile("manifest.ttl");
    ASSERT_TRUE(manifest.existsAsFile()) << manifest.getFullPathName();
    EXPECT_EQ(pluginSubjectInManifest(manifest), "<" + pluginUri + ">");
}

// Every foaf:mbox object in the bundle's Turtle files, as written between < and >.
juce::StringArray mailboxesInBundle()
{
    juce::StringArray found;
    for (const auto& file : lv2Bundle().findChildFiles(juce::File::findFiles, false, "*.ttl"))
    {
        juce::StringArray lines;
        lines.addLines(file.loadFileAsString());
        for (const auto& line : lines)
            if (line.trim().startsWith("foaf:mbox"))
                found.add(
                    line.fromFirstOccurrenceOf("<", false, false).upToLastOccurrenceOf(">", false, false));
    }
    return found;
}

// A bare address is a relative IRI, which hosts resolve against the bundle into a path.
TEST_F(LV2Bundle, MaintainerMailboxIsAMailtoAddress)
{
    const auto mailboxes = mailboxesInBundle();
    ASSERT_FALSE(mailboxes.isEmpty());
    for (const auto& mailbox : mailboxes)
        EXPECT_EQ(mailbox.toStdString(), std::string("mailto:") + mallow::identity::companyEmail);
}

TEST_F(LV2Bundle, HostFindsThePluginInTheBundleFolder)
{
    EXPECT_TRUE(urisFound.contains(pluginUri)) << urisFound.joinIntoString(", ");
    ASSERT_EQ(numTypesFound, 1);

    EXPECT_EQ(description->name, mallow::identity::productName);
    EXPECT_EQ(description->pluginFormatName, "LV2");
    EXPECT_EQ(description->fileOrIdentifier, pluginUri);
    EXPECT_FALSE(description->isInstrument);
    // The label the LV2 core vocabulary gives lv2:DistortionPlugin.
    EXPECT_EQ(description->category, "Distortion Plugin");
    EXPECT_EQ(description->numInputChannels, 2);
    EXPECT_EQ(description->numOutputChannels, 2);
}

TEST_F(LV2Bundle, InstanceListsTheSevenParameters)
{
    ASSERT_EQ(numTypesFound, 1);
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr) << creationError;

    struct Expected
    {
        const char* name;
        float defaultValue;
    };
    const Expected expected[] = {{"Gain In", 0.6f},   {"Gain Out", 0.2f}, {"Low Freq", 0.33f},
                                 {"Mid Freq", 0.66f}, {"Gain Low", 0.2f}, {"Gain Mid", 0.6f},
                                 {"Gain High", 0.3f}};

    // LV2 gives parameters no order (JUCE's host sorts them by URI), so they are found by
    // name; besides them there may be the host's bypass, bound to the plug-in's enable port.
    const auto& parameters = instance->getParameters();
    int bypassParameters = 0;
    for (auto* parameter : parameters)
        bypassParameters += parameter == instance->getBypassParameter() ? 1 : 0;
    EXPECT_LE(bypassParameters, 1);
    EXPECT_EQ(parameters.size(), 7 + bypassParameters);

    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        const auto named = std::find_if(parameters.begin(), parameters.end(),
                                        [&](auto* parameter) { return parameter->getName(100) == e.name; });
        ASSERT_NE(named, parameters.end());
        EXPECT_NE(*named, instance->getBypassParameter());
        EXPECT_EQ((*named)->getDefaultValue(), e.defaultValue);
        EXPECT_EQ((*named)->getValue(), e.defaultValue);
    }
}

// Each case of the signal table through a fresh LV2 instance, block by block against the literal
// reference. LV2 gives parameters no order, so they are set by name.
class LV2Processing : public LV2Bundle, public testing::WithParamInterface<mallow::test::SignalCase>
{
};

TEST_P(LV2Processing, MatchesTheReference)
{
    ASSERT_EQ(numTypesFound, 1);
    const auto& signalCase = GetParam();
    if (signalCase.numChannels != 2)
        GTEST_SKIP() << "the LV2 bundle declares stereo ports only; a host cannot make it mono";
    const auto instance = createInstance();
    ASSERT_NE(instance, nullptr) << creationError;

    const char* names[] = {"Gain In",  "Gain Out", "Low Freq", "Mid Freq",
                           "Gain Low", "Gain Mid", "Gain High"};
    juce::AudioProcessorParameter* parameters[7] = {};
    for (auto* parameter : instance->getParameters())
        for (int i = 0; i < 7; ++i)
            if (parameter->getName(100) == names[i])
                parameters[i] = parameter;
    for (int i = 0; i < 7; ++i)
        ASSERT_NE(parameters[i], nullptr) << names[i];

    const auto channels =
        signalCase.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    ASSERT_TRUE(instance->setBusesLayout(layout));

    double preparedRate = 0.0;
    juce::MidiBuffer midi;
    mallow::test::compareWithReference(
        signalCase,
        [&](const mallow::test::BlockPlan& plan, float* const* data, int numChannels, int length)
        {
            mallow::test::Observed observed;
            if (plan.sampleRate != preparedRate)
            {
                if (preparedRate != 0.0)
                    instance->releaseResources();
                instance->setRateAndBufferSizeDetails(plan.sampleRate, signalCase.longestBlock());
                // An LV2 instance learns its rate when it is made: JUCE's host makes a new one here.
                instance->prepareToPlay(plan.sampleRate, signalCase.longestBlock());
                observed.startedAfresh = true;
                preparedRate = plan.sampleRate;
            }
            for (int i = 0; i < 7; ++i)
                parameters[i]->setValueNotifyingHost(plan.parameters[(std::size_t)i]);
            juce::AudioBuffer<float> buffer(const_cast<float**>(data), numChannels, length);
            instance->processBlock(buffer, midi);
            return observed;
        });
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Table, LV2Processing, testing::ValuesIn(mallow::test::signalCases()),
                         [](const testing::TestParamInfo<mallow::test::SignalCase>& tested)
                         { return mallow::test::caseName(tested.param); });

} // namespace
