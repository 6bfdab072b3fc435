#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** A VST3 plug-in loaded from its bundle through JUCE's hosting, the way a DAW loads it,
    set up for offline rendering at one sample rate and channel count.
    Create, use and destroy it on the message thread. */
class HostedPlugin
{
public:
    /** Loads the bundle, sets a mono or stereo layout and prepares it. Throws RenderError. */
    HostedPlugin(const juce::File& bundle, double sampleRate, int numChannels, int maximumBlockSize);
    ~HostedPlugin();

    HostedPlugin(const HostedPlugin&) = delete;
    HostedPlugin& operator=(const HostedPlugin&) = delete;

    /** Sets a parameter by its host-visible name to a normalised value. Throws RenderError for
        a name the plug-in does not have. */
    void setParameter(const juce::String& name, float normalisedValue);

    /** Processes one block in place; the block holds exactly the prepared channel count. */
    void process(juce::AudioBuffer<float>& block);

    /** Name, version and vendor as the bundle reports them, e.g. "NAME VERSION by VENDOR". */
    juce::String describe() const;

    struct ParameterInfo
    {
        juce::String name;
        float defaultValue = 0.0f;
        float value = 0.0f;    // as the plug-in holds it now
        bool isBypass = false; // the switch the plug-in's wrapper adds for hosts
    };

    /** The plug-in's parameters as a host lists them, in the plug-in's order. */
    std::vector<ParameterInfo> parameters() const;

private:
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer noMidi;
};
