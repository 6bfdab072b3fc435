#pragma once

#include "AudioFileType.h"
#include "StreamFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** A mono or stereo WAV, AIFF or FLAC file opened for reading block by block. */
class AudioInput
{
public:
    /** Throws RenderError when the file is missing or unreadable, is none of the three formats
        (judged by its first bytes, not its name), holds a layout or sample format the tool
        cannot render, or holds fewer sample frames than its header promises (a copy cut short,
        which the readers would pad with silence). */
    explicit AudioInput(const juce::File& file);

    const StreamFormat& getFormat() const { return format; }
    AudioFileType getType() const { return type; }

    /** Fills the first numSamples samples of every channel of block from the file. */
    void read(juce::AudioBuffer<float>& block, juce::int64 startSample, int numSamples);

private:
    juce::File file;
    AudioFileType type = AudioFileType::wav;
    std::unique_ptr<juce::AudioFormatReader> reader;
    StreamFormat format;
};
