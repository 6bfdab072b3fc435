#include "AudioInput.h"

#include "RenderError.h"

AudioInput::AudioInput(const juce::File& inputFile) : file(inputFile)
{
    const auto name = file.getFullPathName().toStdString();

    if (!file.exists())
        throw RenderError("input file not found: " + name);

    if (file.isDirectory())
        throw RenderError("input is a folder, not an audio file: " + name);

    auto stream = std::make_unique<juce::FileInputStream>(file);

    if (stream->failedToOpen())
        throw RenderError("cannot read input file " + name + ": " +
                          stream->getStatus().getErrorMessage().toStdString());

    const auto detected = detectInputType(*stream);

    if (!detected)
        throw RenderError("input is not a WAV, AIFF or FLAC file: " + name);

    type = *detected;
    const std::string kind = displayName(type);
    stream->setPosition(0);
    const auto audioFormat = createAudioFormat(type);
    // The reader takes the stream only when it opens; on failure the stream stays ours.
    reader.reset(audioFormat->createReaderFor(stream.get(), false));

    if (reader == nullptr || reader->sampleRate <= 0.0)
    {
        reader.reset();

        if (type == AudioFileType::wav)
            if (const auto declared = describeUnreadableWav(*stream))
                throw RenderError("input is " + *declared + ", which the WAV reader cannot decode; " +
                                  "save it as 16 or 24-bit integer or 32-bit float: " + name);

        throw RenderError("input is a damaged " + kind + " file: " + name);
    }

    stream.release(); // the reader owns it now

    const auto channels = (int)reader->numChannels;

    if (channels < 1 || channels > 2)
        throw RenderError("input has " + std::to_string(channels) +
                          " channels; only mono and stereo files can be rendered: " + name);

    // The WAV and AIFF readers decode 8, 16, 24 and 32-bit samples only; anything else would
    // read as noise. The FLAC decoder hands every depth over as 32-bit integers.
    const auto bits = (int)reader->bitsPerSample;
    const bool decodable = type == AudioFileType::flac ? bits >= 4 && bits <= 32
                                                       : bits == 8 || bits == 16 || bits == 24 || bits == 32;

    if (!decodable)
        throw RenderError("input uses " + std::to_string(bits) +
                          "-bit samples; use 16 or 24-bit integer or 32-bit float: " + name);

    format.numChannels = channels;
    format.sampleRate = reader->sampleRate;
    format.bitsPerSample = bits;
    format.isFloat = reader->usesFloatingPointData;
    format.lengthInSamples = reader->lengthInSamples;
}

void AudioInput::read(juce::AudioBuffer<float>& block, juce::int64 startSample, int numSamples)
{
    if (!reader->read(&block, 0, numSamples, startSample, true, true))
        throw RenderError("cannot read input file " + file.getFullPathName().toStdString());
}
