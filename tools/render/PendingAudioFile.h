#pragma once

#include "AudioFileType.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** An audio file written under a temporary name in the target's folder and renamed over the
    target only by commit(), taking the replaced file's permissions (and owner and group, where
    the user may set them). Until then the target is untouched; on destruction without commit
    (an error, or an interrupt: a signal, or a console event on Windows) the temporary file is
    removed. */
class PendingAudioFile
{
public:
    /** Throws RenderError unless the target is a regular file or does not exist yet: a folder,
        a device or a pipe in its place is never replaced (nor, on Windows, a device name such
        as NUL). */
    static void checkTarget(const juce::File& target);

    /** Checks the target and creates the temporary file. Throws RenderError if the target may
        not be replaced, its name is longer than the file system allows, or the folder cannot be
        written. */
    PendingAudioFile(const juce::File& target, AudioFileType type, double sampleRate, int numChannels,
                     int bitsPerSample);
    ~PendingAudioFile();

    PendingAudioFile(const PendingAudioFile&) = delete;
    PendingAudioFile& operator=(const PendingAudioFile&) = delete;

    void write(const juce::AudioBuffer<float>& block, int numSamples);

    /** Finishes the file, checks that it reads back with the expected length and moves it into
        place. Throws RenderError on any failure, leaving the target as it was. */
    void commit(juce::int64 expectedLength);

private:
    void fail(const std::string& what);

    juce::File target;
    juce::File temporary;
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int numChannels;
    bool committed = false;
};
