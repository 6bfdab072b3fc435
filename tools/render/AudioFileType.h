#pragma once

#include "StreamFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <string>

/** The three file formats the tool reads and writes, all through the framework's own codecs.
    An input's format is judged by its first bytes, an output's by its name. */
enum class AudioFileType
{
    wav,
    aiff,
    flac
};

/** "WAV", "AIFF" or "FLAC", as the user sees it in messages. */
const char* displayName(AudioFileType type);

std::unique_ptr<juce::AudioFormat> createAudioFormat(AudioFileType type);

/** The format an output file name asks for by its extension (.wav, .aiff, .aif, .flac in any
    case), or nothing for any other name: the tool never writes one format under another's name. */
std::optional<AudioFileType> outputTypeForName(const std::string& path);

/** The format the stream's first bytes announce, or nothing. Leaves the stream anywhere. */
std::optional<AudioFileType> detectInputType(juce::InputStream& stream);

/** Where the "fLaC" marker of a FLAC stream starts: 0, or just after an ID3v2 tag in front of
    it. Nothing for any other stream. Leaves the stream anywhere. */
std::optional<juce::int64> findFlacMarker(juce::InputStream& stream);

/** For a WAV file the framework will not open: what its format chunk declares, for example
    "a 64-bit float WAV file", or nothing when there is no readable format chunk (a damaged file). */
std::optional<std::string> describeUnreadableWav(juce::InputStream& stream);

/** The bit depth an output of this type is written with, to copy the input as closely as the
    writer allows. Sets note to a line for the user when the depth has to change. */
int outputBitsFor(AudioFileType type, const StreamFormat& input, std::string& note);
