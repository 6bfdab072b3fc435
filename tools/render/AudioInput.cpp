#include "AudioInput.h"

#include "ProbeStream.h"
#include "RenderError.h"

namespace
{
/** How many of the promised sample frames the file holds in full. The WAV and AIFF readers
    fill whatever lies beyond the end of the file with silence; reading one frame and asking the
    stream whether it came up short tells a real frame from a padded one, and the frames a cut
    file still holds are a prefix, so a binary search finds where they end. */
juce::int64 framesHeldByPcmFile(const juce::File& file, AudioFileType type, juce::int64 promised)
{
    auto ownStream = std::make_unique<ProbeStream>(std::make_unique<juce::FileInputStream>(file));
    auto& stream = *ownStream;
    const std::unique_ptr<juce::AudioFormatReader> reader(
        createAudioFormat(type)->createReaderFor(ownStream.get(), false));

    if (reader == nullptr)
        return 0;

    ownStream.release(); // the reader owns it now
    juce::AudioBuffer<float> frame((int)reader->numChannels, 1);

    const auto isHeld = [&](juce::int64 index)
    {
        stream.clearShortRead();
        return reader->read(&frame, 0, 1, index, true, true) && !stream.sawShortRead();
    };

    if (promised == 0 || isHeld(promised - 1))
        return promised;

    juce::int64 held = 0, missingFrom = promised - 1; // frame held - 1 is held, missingFrom is not

    while (held < missingFrom)
    {
        const auto middle = held + (missingFrom - held) / 2;

        if (isHeld(middle))
            held = middle + 1;
        else
            missingFrom = middle;
    }

    return held;
}

/** How many sample frames a FLAC stream really decodes to. Its STREAMINFO block promises a
    total; a reader told that the total is unknown (0) decodes the whole stream to count the
    frames, so the stream is shown to it with that field cleared. A frame cut in half does not
    decode and counts as missing. */
juce::int64 framesDecodableFromFlac(const juce::File& file, juce::int64 promised)
{
    juce::FileInputStream scan(file);
    const auto marker = findFlacMarker(scan);
    // STREAMINFO comes first: "fLaC", its 4-byte block header, then 13 bytes before the 36-bit
    // total, which takes the low half of that byte and the four after it.
    unsigned char total[5] = {};

    if (!marker || !scan.setPosition(*marker + 8 + 13) || scan.read(total, 5) != 5)
        return promised;

    auto ownStream = std::make_unique<ProbeStream>(std::make_unique<juce::FileInputStream>(file));
    ownStream->replaceBytes(*marker + 8 + 13, {(unsigned char)(total[0] & 0xf0), 0, 0, 0, 0});
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::FlacAudioFormat().createReaderFor(ownStream.get(), false));

    if (reader == nullptr)
        return promised;

    ownStream.release(); // the reader owns it now
    return reader->lengthInSamples;
}
} // namespace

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

    // A copy cut short still carries the header of the whole file, and the readers would pad
    // the missing end with silence: a render of it would look complete.
    const auto promised = reader->lengthInSamples;

    if (type == AudioFileType::flac)
    {
        const auto framesDecodable = framesDecodableFromFlac(file, promised);

        if (framesDecodable < promised)
            throw RenderError("input is cut short or damaged: its FLAC stream info promises " +
                              std::to_string(promised) + " sample frames, only " +
                              std::to_string(framesDecodable) + " can be decoded (" +
                              std::to_string(promised - framesDecodable) + " missing): " + name);
    }
    else
    {
        const auto held = framesHeldByPcmFile(file, type, promised);

        if (held < promised)
            throw RenderError("input is cut short: its " + kind + " header promises " +
                              std::to_string(promised) + " sample frames, the file holds " +
                              std::to_string(held) + " (" + std::to_string(promised - held) +
                              " missing): " + name);
    }
}

void AudioInput::read(juce::AudioBuffer<float>& block, juce::int64 startSample, int numSamples)
{
    if (!reader->read(&block, 0, numSamples, startSample, true, true))
        throw RenderError("cannot read input file " + file.getFullPathName().toStdString());
}
