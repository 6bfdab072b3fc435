/*
 * Maps the three file types to the framework's codecs, display names and extensions, and reads raw
 * header bytes where the readers give no answer. detectInputType checks the 12-byte RIFF or FORM
 * header and falls back to findFlacMarker, which rewinds the stream itself and can step over an
 * ID3v2 tag. describeUnreadableWav walks WAV chunks to explain a file that will not open.
 * outputBitsFor picks a depth the writer can store and fills in the note whenever the depth or
 * sample kind changes.
 */
#include "AudioFileType.h"

#include <cstring>
#include <filesystem>

namespace
{
bool hasTag(const char* bytes, const char* tag)
{
    return std::memcmp(bytes, tag, 4) == 0;
}

// Reads four bytes as an unsigned little-endian value, as RIFF chunk sizes are stored: bytes 10 00
// 00 00 give 16.
juce::uint32 littleEndian32(const unsigned char* bytes)
{
    return (juce::uint32)bytes[0] | ((juce::uint32)bytes[1] << 8) | ((juce::uint32)bytes[2] << 16) |
           ((juce::uint32)bytes[3] << 24);
}

int littleEndian16(const unsigned char* bytes)
{
    return bytes[0] | (bytes[1] << 8);
}
} // namespace

const char* displayName(AudioFileType type)
{
    switch (type)
    {
    case AudioFileType::wav:
        return "WAV";
    case AudioFileType::aiff:
        return "AIFF";
    case AudioFileType::flac:
        return "FLAC";
    }

    return "";
}

std::unique_ptr<juce::AudioFormat> createAudioFormat(AudioFileType type)
{
    switch (type)
    {
    case AudioFileType::wav:
        return std::make_unique<juce::WavAudioFormat>();
    case AudioFileType::aiff:
        return std::make_unique<juce::AiffAudioFormat>();
    case AudioFileType::flac:
        return std::make_unique<juce::FlacAudioFormat>();
    }

    return nullptr;
}

// Only the last extension counts and case is ignored, so "Take.WAV" is WAV, while "take.wav.mp3"
// or a name without an extension gives nothing.
std::optional<AudioFileType> outputTypeForName(const std::string& path)
{
    const auto extension = juce::String(std::filesystem::path(path).extension().string()).toLowerCase();

    if (extension == ".wav")
        return AudioFileType::wav;

    if (extension == ".aiff" || extension == ".aif")
        return AudioFileType::aiff;

    if (extension == ".flac")
        return AudioFileType::flac;

    return std::nullopt;
}

std::optional<AudioFileType> detectInputType(juce::InputStream& stream)
{
    // Twelve bytes cover a RIFF or FORM tag, its 4-byte size and the form type at offset 8; a
    // stream shorter than that yields nothing, FLAC included.
    char header[12] = {};

    if (stream.read(header, sizeof(header)) != (int)sizeof(header))
        return std::nullopt;

    if ((hasTag(header, "RIFF") || hasTag(header, "RF64") || hasTag(header, "BW64")) &&
        hasTag(header + 8, "WAVE"))
        return AudioFileType::wav;

    if (hasTag(header, "FORM") && (hasTag(header + 8, "AIFF") || hasTag(header + 8, "AIFC")))
        return AudioFileType::aiff;

    if (findFlacMarker(stream))
        return AudioFileType::flac;

    return std::nullopt;
}

std::optional<juce::int64> findFlacMarker(juce::InputStream& stream)
{
    char header[10] = {};

    // The stream is rewound here, so where detectInputType left it does not matter; four bytes are
    // enough for a bare marker, and the ID3 case looks at bytes 6 to 9.
    if (!stream.setPosition(0) || stream.read(header, sizeof(header)) < 4)
        return std::nullopt;

    if (hasTag(header, "fLaC"))
        return 0;

    // Some taggers put an ID3v2 tag before the FLAC stream; the decoder skips it, and so do we.
    // Its size is four 7-bit bytes after the 6-byte header and does not count those 10 bytes.
    if (std::memcmp(header, "ID3", 3) == 0)
    {
        const auto* size = reinterpret_cast<const unsigned char*>(header + 6);
        // Each size byte carries seven bits, so size bytes 00 00 01 00 give 128 and the marker is
        // looked for at offset 138.
        const juce::int64 tagSize = ((juce::int64)(size[0] & 0x7f) << 21) | ((size[1] & 0x7f) << 14) |
                                    ((size[2] & 0x7f) << 7) | (size[3] & 0x7f);
        char marker[4] = {};

        if (stream.setPosition(10 + tagSize) && stream.read(marker, 4) == 4 && hasTag(marker, "fLaC"))
            return 10 + tagSize;
    }

    return std::nullopt;
}

std::optional<std::string> describeUnreadableWav(juce::InputStream& stream)
{
    // Offset 12 skips the RIFF tag, its size and the WAVE form type to reach the first chunk
    // header.
    if (!stream.setPosition(12))
        return std::nullopt;

    // Walk the chunks up to the format chunk, which comes before the audio in any valid file.
    unsigned char chunk[8];

    while (stream.read(chunk, 8) == 8)
    {
        const auto size = littleEndian32(chunk + 4);

        if (std::memcmp(chunk, "fmt ", 4) != 0)
        {
            // Chunk data is padded to an even length, so a chunk of size 5 is followed 6 bytes
            // later; a failed seek ends the walk with nothing.
            if (!stream.setPosition(stream.getPosition() + size + (size & 1)))
                return std::nullopt;

            continue;
        }

        unsigned char fmt[26] = {};

        // At most 26 bytes are read, enough to reach the extensible sub-format tag; fewer than 16
        // leaves no tag and depth to report.
        if (size < 16 || stream.read(fmt, (int)std::min<juce::uint32>(size, sizeof(fmt))) < 16)
            return std::nullopt;

        auto tag = littleEndian16(fmt);
        const auto bits = littleEndian16(fmt + 14);

        // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format.
        if (tag == 0xfffe && size >= 26)
            tag = littleEndian16(fmt + 24);

        if (tag == 3)
            return "a " + std::to_string(bits) + "-bit float WAV file";

        if (tag == 1)
            return "a " + std::to_string(bits) + "-bit integer WAV file";

        return "a compressed WAV file (format tag 0x" + juce::String::toHexString(tag).toStdString() + ")";
    }

    return std::nullopt;
}

int outputBitsFor(AudioFileType type, const StreamFormat& input, std::string& note)
{
    const auto name = std::string(displayName(type));
    const int bits = input.bitsPerSample;
    note.clear();

    // 8 bits are too coarse to keep: the plug-in's output deserves more than 48 dB.
    if (bits <= 8)
    {
        note = std::to_string(bits) + "-bit input is written as 16-bit";
        return 16;
    }

    if (bits == 16 || bits == 24)
        return bits;

    // Only the WAV writer stores floats; a 32-bit integer file keeps most of its precision as float.
    if (type == AudioFileType::wav && bits == 32)
    {
        if (!input.isFloat)
            note = "32-bit integer input is written as 32-bit float";

        return 32;
    }

    // Depths from 9 to 15 round up to 16 and the rest to 24: 20-bit FLAC becomes 24-bit, and
    // 32-bit float AIFF gives the note "32-bit float input is written as 24-bit AIFF".
    const int chosen = bits < 16 ? 16 : 24;
    note = std::to_string(bits) + "-bit" + (input.isFloat ? " float" : "") + " input is written as " +
           std::to_string(chosen) + "-bit " + name;
    return chosen;
}
