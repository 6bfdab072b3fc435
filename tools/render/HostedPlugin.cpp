/*
 * Wraps one VST3 effect loaded from a bundle for offline rendering. The constructor resolves the
 * file JUCE loads, takes the first type found there, creates the instance at the given rate and
 * block size, gives it matching input and output buses and prepares it, throwing RenderError at
 * any failing step. process then runs blocks through it with an empty MIDI buffer, and the
 * destructor releases its resources.
 */
#include "HostedPlugin.h"

#include "RenderError.h"

namespace
{
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** What JUCE's VST3 loader takes for a bundle. On Linux (and macOS) that is the bundle folder
    itself. On Windows it loads only the module inside, BUNDLE/Contents/<architecture>-win/
    NAME.vst3 (the module file keeps the bundle's name), so a folder is mapped to that file; a
    module file given directly is taken as it is. */
juce::File moduleToLoad(const juce::File& bundle)
{
#ifdef _WIN32
    // A path that is already a file, such as the module itself, is passed through unchecked.
    if (!bundle.isDirectory())
        return bundle;

#if defined(_M_ARM64) || defined(__aarch64__)
    const char* architecture = "arm64-win";
#elif defined(_WIN64)
    const char* architecture = "x86_64-win";
#else
    const char* architecture = "x86-win";
#endif

    // For example Delay.vst3 on 64-bit x86 maps to Delay.vst3/Contents/x86_64-win/Delay.vst3.
    const auto module =
        bundle.getChildFile("Contents").getChildFile(architecture).getChildFile(bundle.getFileName());

    if (!module.existsAsFile())
        throw RenderError("cannot load plug-in " + pathOf(bundle) + ": it holds no " +
                          std::string(architecture) + " module (looked for " + pathOf(module) + ")");

    return module;
#else
    return bundle;
#endif
}
} // namespace

HostedPlugin::HostedPlugin(const juce::File& bundle, double sampleRate, int numChannels, int maximumBlockSize)
{
    if (!bundle.exists())
        throw RenderError("cannot load plug-in " + pathOf(bundle) + ": no such file or folder");

    // The manager holds only this format, so index 0 is always the VST3 one.
    formats.addFormat(new juce::VST3PluginFormat());
    auto& vst3 = *formats.getFormat(0);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile(found, moduleToLoad(bundle).getFullPathName());

    if (found.isEmpty())
        throw RenderError("cannot load plug-in " + pathOf(bundle) + ": no VST3 effect found in it");

    // A bundle may list several types; only the first is used.
    description = *found.getFirst();

    juce::String error;
    instance = formats.createPluginInstance(description, sampleRate, maximumBlockSize, error);

    if (instance == nullptr)
        throw RenderError(
            "cannot load plug-in " + pathOf(bundle) + ": " +
            (error.isEmpty() ? std::string("the plug-in refused to start") : error.toStdString()));

    // Any channel count other than 1 asks for stereo, and the same set goes on both the input and
    // the output bus.
    const auto channelSet =
        numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channelSet);
    layout.outputBuses.add(channelSet);

    if (!instance->setBusesLayout(layout))
        throw RenderError("the plug-in does not accept a " +
                          std::string(numChannels == 1 ? "mono" : "stereo") + " layout");

    // The flag is set before prepareToPlay, which receives the same rate and block size the
    // instance was created with.
    instance->setNonRealtime(true);
    instance->prepareToPlay(sampleRate, maximumBlockSize);
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();
}

void HostedPlugin::setParameter(const juce::String& name, float normalisedValue)
{
    juce::StringArray known;

    for (auto* parameter : instance->getParameters())
    {
        // Names are compared exactly and the first match wins; each miss is collected so the error
        // can list every name the plug-in has.
        const auto parameterName = parameter->getName(1024);

        if (parameterName == name)
        {
            parameter->setValueNotifyingHost(normalisedValue);
            return;
        }

        known.add("\"" + parameterName + "\"");
    }

    throw RenderError("unknown parameter \"" + name.toStdString() + "\"; the plug-in has " +
                      known.joinIntoString(", ").toStdString());
}

void HostedPlugin::process(juce::AudioBuffer<float>& block)
{
    // Cleared on each call so that events a plug-in writes into the buffer do not reach the next
    // block.
    noMidi.clear();
    instance->processBlock(block, noMidi);
}

juce::String HostedPlugin::describe() const
{
    return description.name + " " + description.version + " by " + description.manufacturerName;
}

std::vector<HostedPlugin::ParameterInfo> HostedPlugin::parameters() const
{
    std::vector<ParameterInfo> list;

    // The bypass flag comes from comparing pointers with the instance's bypass parameter, which is
    // null when it has none.
    for (auto* parameter : instance->getParameters())
        list.push_back({parameter->getName(1024), parameter->getDefaultValue(), parameter->getValue(),
                        parameter == instance->getBypassParameter()});

    return list;
}
