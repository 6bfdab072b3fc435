// mallow-render: renders a WAV, AIFF or FLAC file (or a built-in demo clip) through the Mallow
// VST3 bundle, loaded through JUCE's plug-in hosting exactly as a DAW loads it.

#include "AudioFileType.h"
#include "AudioInput.h"
#include "CrossoverRules.h"
#include "DemoClip.h"
#include "FilePaths.h"
#include "HostedPlugin.h"
#include "MallowIdentity.h"
#include "PendingAudioFile.h"
#include "PluginSearch.h"
#include "ProgressBar.h"
#include "RenderError.h"
#include "RenderOptions.h"
#include "SaturationCore.h"
#include "SignalLevels.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h> // after windows.h, which it needs
#endif

namespace
{
constexpr int blockSize = 512;

std::filesystem::path resolvedPath(const std::string& path)
{
    std::error_code error;
    const auto absolute = std::filesystem::absolute(pathFromUtf8(path));
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

/** Same file by name after resolving ".", ".." and links, or by identity (hard links). */
bool isSameFile(const std::string& first, const std::string& second)
{
    if (resolvedPath(first) == resolvedPath(second))
        return true;

    // Device and inode on POSIX, volume and file index on Windows.
    std::error_code error;
    return std::filesystem::equivalent(pathFromUtf8(first), pathFromUtf8(second), error) && !error;
}

juce::File bundleFor(const RenderOptions& options)
{
    // Links are kept, so the tool names the bundle by the path the user gave.
    return options.pluginPath.empty()
               ? PluginSearch::findBundle()
               : fileOf(std::filesystem::absolute(pathFromUtf8(options.pluginPath)).lexically_normal());
}

/** What each parameter does, by its index in the plug-in's list; the names and defaults come
    from the plug-in itself. */
const char* meaningOf(int index)
{
    using namespace mallow::saturation;

    switch (index)
    {
    case gainIn:
        return "input level into the bands (linear factor)";
    case gainOut:
        return "level of the summed bands (linear factor)";
    case lowFreq:
        return "low crossover: 20 Hz + value x 9980 Hz";
    case midFreq:
        return "mid crossover: 20 Hz + value x 9980 Hz";
    case gainLow:
        return "drive of the low band's sine curve";
    case gainMid:
        return "drive of the mid band's sine curve";
    case gainHigh:
        return "drive of the high band's sine curve";
    default:
        return "";
    }
}

void printHelp(const RenderOptions& options)
{
    std::cout << RenderOptions::usageLine() << "\n"
              << "Renders IN (a WAV, AIFF or FLAC file; without it, a built-in demo clip) through the "
              << mallow::identity::productName << " VST3 plug-in.\n"
              << "OUT's extension chooses its format: .wav, .aiff (or .aif) or .flac.\n"
              << "  --set \"NAME=VALUE\"  set a parameter by name to a value from 0 to 1; repeatable\n"
              << "  --plugin PATH.vst3  use this bundle; without it, the first found of:\n";

    for (const auto& place : PluginSearch::candidates())
        std::cout << "                        " << place.getFullPathName() << "\n";

    std::cout << "  --help              show this help\n"
              << "  --version           show the version\n\n";

    // The parameter list is the plug-in's own, read from the bundle a render would use.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::optional<HostedPlugin> plugin;
    juce::File bundle;

    try
    {
        bundle = bundleFor(options);
        plugin.emplace(bundle, 48000.0, 2, 512);
    }
    catch (const RenderError& error)
    {
        std::cout << "Parameters: cannot list them: " << error.what() << "\n";
        return;
    }

    const auto parameters = plugin->parameters();
    size_t width = 0;

    for (const auto& parameter : parameters)
        width = std::max(width, (size_t)parameter.name.length());

    std::cout << "Parameters of " << plugin->describe() << " (" << bundle.getFullPathName()
              << "), default and meaning:\n";

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        std::ostringstream defaultText;
        defaultText << std::setprecision(4) << parameters[i].defaultValue;
        std::cout << "  " << std::left << std::setw((int)width) << parameters[i].name << "  " << std::setw(6)
                  << defaultText.str()
                  << (parameters[i].isBypass ? "the host's bypass switch: 1 passes the input through"
                                             : meaningOf((int)i))
                  << "\n";
    }
}

std::string formatValue(float value)
{
    std::ostringstream text;
    text << std::setprecision(4) << value;
    return text.str();
}

/** Why the crossover rule moved a crossover value, given the value set. */
std::string whyMoved(int index, float set)
{
    using namespace mallow::crossover;

    if (index == mallow::saturation::lowFreq && std::sqrt(set) < smallestLowRoot)
        return "the low crossover goes no lower than " + formatValue(smallestLowFreq);

    if (index == mallow::saturation::midFreq && std::sqrt(set) > largestMidRoot)
        return "the mid crossover goes no higher than " + formatValue(largestMidFreq);

    return "the square roots of Low Freq and Mid Freq stay at least " + formatValue(minimumRootGap) +
           " apart";
}

/** The plug-in's parameter values for the render, as "Gain In=0.6, ...", and a line for each
    crossover value that the crossover rule moved. The parameters hold the values set; a
    processed block passes "Low Freq" and "Mid Freq" through the rule, with "Low Freq" yielding
    to the previous block's "Mid Freq", which starts at its default in a new instance. The values
    stay fixed for the whole render, so the rule is run here block by block until the pair
    settles: that is what the plug-in used. */
std::string describeParametersUsed(const std::vector<HostedPlugin::ParameterInfo>& parameters,
                                   juce::int64 numBlocks)
{
    using namespace mallow::saturation;
    std::vector<HostedPlugin::ParameterInfo> own; // in the plug-in's order, without the host's bypass
    bool bypassed = false;

    for (const auto& parameter : parameters)
        if (parameter.isBypass)
            bypassed = parameter.value >= 0.5f;
        else
            own.push_back(parameter);

    std::vector<std::string> notes;

    if (own.size() > (size_t)std::max(lowFreq, midFreq))
    {
        auto& low = own[(size_t)lowFreq];
        auto& mid = own[(size_t)midFreq];
        const auto first = mallow::applyCrossoverRules(low.value, mid.value, mid.defaultValue);
        auto settled = first;

        for (juce::int64 block = 1; block < numBlocks; ++block)
        {
            const auto next = mallow::applyCrossoverRules(low.value, mid.value, settled.midFreq);

            if (next.lowFreq == settled.lowFreq && next.midFreq == settled.midFreq)
                break;

            settled = next;
        }

        const struct
        {
            int index;
            HostedPlugin::ParameterInfo& parameter;
            float inFirstBlock, used;
        } crossovers[] = {{lowFreq, low, first.lowFreq, settled.lowFreq},
                          {midFreq, mid, first.midFreq, settled.midFreq}};

        for (const auto& crossover : crossovers)
        {
            const auto name = crossover.parameter.name.toStdString();
            const float set = crossover.parameter.value;

            if (crossover.used != set)
                notes.push_back(name + " was set to " + formatValue(set) + " and used as " +
                                formatValue(crossover.used) + ": the crossover rule moved it (" +
                                whyMoved(crossover.index, set) + ")");
            else if (crossover.inFirstBlock != set)
                notes.push_back(name + " was used as " + formatValue(crossover.inFirstBlock) +
                                " in the first block only: the crossover rule moved it against the " +
                                "starting Mid Freq of " + formatValue(mid.defaultValue));
        }

        low.value = settled.lowFreq;
        mid.value = settled.midFreq;
    }

    std::string text = "parameters: ";

    for (size_t i = 0; i < own.size(); ++i)
        text += (i > 0 ? ", " : "") + own[i].name.toStdString() + "=" + formatValue(own[i].value);

    if (bypassed)
        text += " (bypassed: the input passed through unchanged)";

    text += "\n";

    for (const auto& note : notes)
        text += "  " + note + "\n";

    return text;
}

void printVersion()
{
    std::cout << "mallow-render " << mallow::identity::versionString << " (" << mallow::identity::productName
              << " by " << mallow::identity::companyName << ")\n";
}

int render(const RenderOptions& options)
{
    const bool useDemo = options.inputPath.empty();

    // A device or a folder is named as what it is, whatever its name ends in.
    PendingAudioFile::checkTarget(fileOf(resolvedPath(options.outputPath)));
    const auto outputType = outputTypeForName(options.outputPath);

    if (!outputType)
        throw RenderError("output name must end in .wav, .aiff, .aif or .flac to choose its format: " +
                          options.outputPath);

    if (!useDemo && isSameFile(options.inputPath, options.outputPath))
        throw RenderError("the output file is the same as the input file: " + options.outputPath);

    const auto outputFile = fileOf(resolvedPath(options.outputPath));

    if (!outputFile.getParentDirectory().isDirectory())
        throw RenderError("output folder does not exist: " +
                          outputFile.getParentDirectory().getFullPathName().toStdString());

    std::optional<AudioInput> input;
    juce::AudioBuffer<float> demo;
    StreamFormat format;

    if (useDemo)
    {
        demo = DemoClip::generate();
        format = DemoClip::format();
    }
    else
    {
        input.emplace(fileOf(resolvedPath(options.inputPath)));
        format = input->getFormat();
    }

    std::string note;
    const int outputBits = outputBitsFor(*outputType, format, note);

    if (!note.empty())
        std::cerr << "mallow-render: note: " << note << "\n";

    // Everything about the output is settled before the plug-in loads, so a bad output path
    // fails at once and never after a slow load.
    PendingAudioFile output(outputFile, *outputType, format.sampleRate, format.numChannels, outputBits);

    // VST3 hosting runs on the message manager; this thread is its message thread.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    const auto bundle = bundleFor(options);
    HostedPlugin plugin(bundle, format.sampleRate, format.numChannels, blockSize);

    for (const auto& setting : options.settings)
        plugin.setParameter(setting.name, setting.value);

    std::cout << "rendering " << (useDemo ? juce::String("demo clip") : juce::String(options.inputPath))
              << " (" << format.describe() << ") through " << plugin.describe() << " at "
              << bundle.getFullPathName() << "\n";

    SignalLevels inputLevels, outputLevels;
    ProgressBar progress(format.lengthInSamples, format.lengthInSeconds());
    juce::AudioBuffer<float> block(format.numChannels, blockSize);

    for (juce::int64 position = 0; position < format.lengthInSamples; position += blockSize)
    {
        const auto numSamples = (int)std::min<juce::int64>(blockSize, format.lengthInSamples - position);

        if (useDemo)
            for (int channel = 0; channel < format.numChannels; ++channel)
                block.copyFrom(channel, 0, demo, channel, (int)position, numSamples);
        else
            input->read(block, position, numSamples);

        // The last block is usually short; the plug-in sees exactly the samples that are left.
        juce::AudioBuffer<float> samples(block.getArrayOfWritePointers(), format.numChannels, 0, numSamples);
        inputLevels.add(samples, numSamples);
        plugin.process(samples);
        outputLevels.add(samples, numSamples);
        output.write(samples, numSamples);
        progress.update(position + numSamples);
    }

    output.commit(format.lengthInSamples);
    progress.finish();

    const auto numBlocks = (format.lengthInSamples + blockSize - 1) / blockSize;
    std::cout << describeParametersUsed(plugin.parameters(), numBlocks)
              << "input:  " << inputLevels.describe() << "\n"
              << "output: " << outputLevels.describe() << "\n"
              << "output clipped: " << (outputLevels.reachedFullScale() ? "yes" : "no") << "\n";

    if (outputLevels.nonFiniteSamples() > 0)
        std::cout << "output has " << outputLevels.nonFiniteSamples()
                  << " non-finite samples (NaN or infinity)\n";

    std::cout << "wrote " << options.outputPath << "\n";
    return 0;
}

/** The arguments after the program name, as UTF-8. Windows hands main() its arguments in the
    ANSI code page, which cannot spell every file name; its wide command line can. */
std::vector<std::string> argumentsOf(int argc, char* argv[])
{
#ifdef _WIN32
    juce::ignoreUnused(argc, argv);
    std::vector<std::string> arguments;
    int count = 0;

    if (auto** wide = CommandLineToArgvW(GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.push_back(juce::String(wide[i]).toStdString());

        LocalFree(wide);
    }

    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}
} // namespace

int main(int argc, char* argv[])
{
#ifdef _WIN32
    // Everything printed is UTF-8, file names included; the console's own code page may not be.
    SetConsoleOutputCP(CP_UTF8);
#endif

    try
    {
        const auto options = RenderOptions::parse(argumentsOf(argc, argv));

        if (options.showHelp)
        {
            printHelp(options);
            return 0;
        }

        if (options.showVersion)
        {
            printVersion();
            return 0;
        }

        return render(options);
    }
    catch (const UsageError& error)
    {
        std::cerr << "mallow-render: " << error.what() << "\n" << RenderOptions::usageLine() << "\n";
        return 2;
    }
    catch (const RenderError& error)
    {
        std::cerr << "mallow-render: " << error.what() << "\n";
        return 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << "mallow-render: " << error.what() << "\n";
        return 1;
    }
}
