// The mallow-render tool, run as a separate process the way a user runs it: it loads the built
// VST3 bundle through JUCE's hosting, so these tests cover the tool and the bundle together.

#include "MallowIdentity.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
struct ProcessResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct AudioContents
{
    int numChannels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> audio;
};

std::string readText(const juce::File& file)
{
    return file.loadFileAsString().toStdString();
}

/** A file's bytes, or nothing when it cannot be opened (missing). */
std::optional<std::string> bytesOf(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);

    if (!in)
        return std::nullopt;

    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Runs the tool in workingDirectory with stdout and stderr sent to files in logDirectory;
    home, when given, is the child's HOME. */
ProcessResult runTool(const std::string& executable, const std::vector<std::string>& args,
                      const juce::File& workingDirectory, const juce::File& logDirectory,
                      const std::string& home = {})
{
    const auto outLog = logDirectory.getNonexistentChildFile("stdout", ".txt");
    const auto errLog = logDirectory.getNonexistentChildFile("stderr", ".txt");

    std::vector<std::string> argvStrings{executable};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;

    for (auto& arg : argvStrings)
        argv.push_back(arg.data());

    argv.push_back(nullptr);

    const pid_t child = fork();

    if (child == 0)
    {
        const int outFd = open(outLog.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errLog.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        if (outFd < 0 || errFd < 0 || chdir(workingDirectory.getFullPathName().toRawUTF8()) != 0)
            _exit(126);

        if (!home.empty())
            setenv("HOME", home.c_str(), 1);

        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }

    ProcessResult result;
    int status = 0;

    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);

    result.out = readText(outLog);
    result.err = readText(errLog);
    return result;
}

void writeAudio(juce::AudioFormat&& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                double sampleRate, int bitsPerSample)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
              int bitsPerSample)
{
    writeAudio(juce::WavAudioFormat(), file, audio, sampleRate, bitsPerSample);
}

/** The file read with one format's reader only: nothing if that reader does not accept it. */
std::optional<AudioContents> readAudio(juce::AudioFormat&& format, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(file.createInputStream().release(), true));

    if (reader == nullptr)
        return std::nullopt;

    AudioContents contents;
    contents.numChannels = (int)reader->numChannels;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = (int)reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    contents.audio.setSize(contents.numChannels, (int)reader->lengthInSamples);
    reader->read(&contents.audio, 0, (int)reader->lengthInSamples, 0, true, true);
    return contents;
}

std::optional<AudioContents> readWav(const juce::File& file)
{
    return readAudio(juce::WavAudioFormat(), file);
}

/** A 440 Hz sine in every channel. The lengths used below hold a whole number of cycles, so the
    RMS is exactly amplitude / sqrt(2). */
juce::AudioBuffer<float> sine(int numChannels, int numSamples, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> audio(numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample(
                channel, i,
                amplitude * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate));

    return audio;
}

juce::StringArray fileNamesIn(const juce::File& folder)
{
    juce::StringArray names;

    // Hidden files included: that is where a temporary output would hide.
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());

    names.sort(false);
    return names;
}

/** A scratch folder per test: "work" is where the tool runs and writes, "logs" holds what it
    printed, so a listing of "work" shows exactly the files the tool left. */
class RenderToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("mallow-render-test-XXXXXX")
                                  .getFullPathName()
                                  .toStdString();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = juce::File(juce::String(pattern));
        work = root.getChildFile("work");
        logs = root.getChildFile("logs");
        ASSERT_TRUE(work.createDirectory());
        ASSERT_TRUE(logs.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    ProcessResult run(const std::vector<std::string>& args)
    {
        return runTool(MALLOW_RENDER_EXE, args, work, logs);
    }

    juce::File root, work, logs;
};

// ---------------------------------------------------------------------------------------------
// Renders of real files: the output copies the input's shape and carries the plug-in's sound.

enum class Expect
{
    processed, // changed by the plug-in, finite, within full scale
    silent     // every sample exactly 0
};

struct RenderCase
{
    const char* name;
    int numChannels;
    double sampleRate;
    int bitsPerSample;
    int outputBits; // what the output is written with
    float amplitude;
    std::vector<std::string> extraArgs;
    Expect expect;
    // Worked out from the sine: peak 20 log10(a), RMS 20 log10(a / sqrt 2), one decimal.
    const char* inputLevels;
    const char* outputLevels; // start of the output levels; nullptr: not worked out
    bool clipped;
    const char* note; // expected on stderr; empty: stderr stays empty
};

void PrintTo(const RenderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderFileTest : public RenderToolTest, public testing::WithParamInterface<RenderCase>
{
};

TEST_P(RenderFileTest, OutputKeepsTheInputShapeAndCarriesThePluginSound)
{
    const auto& c = GetParam();
    // A quarter of a second: 110 whole cycles of 440 Hz at any sample rate.
    const int numSamples = (int)c.sampleRate / 4;
    const auto input = sine(c.numChannels, numSamples, c.sampleRate, c.amplitude);
    writeWav(work.getChildFile("in.wav"), input, c.sampleRate, c.bitsPerSample);

    std::vector<std::string> args{"in.wav", "out.wav"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = run(args);

    ASSERT_EQ(result.exitCode, 0) << result.err;
    if (*c.note == '\0')
        EXPECT_EQ(result.err, "") << "a short render prints nothing on stderr";
    else
        EXPECT_EQ(result.err, std::string("mallow-render: note: ") + c.note + "\n");
    EXPECT_NE(result.out.find(std::string("input:  ") + c.inputLevels + "\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("output: peak "), std::string::npos) << result.out;

    if (c.outputLevels != nullptr)
    {
        EXPECT_NE(result.out.find(std::string("output: ") + c.outputLevels), std::string::npos) << result.out;
    }

    EXPECT_NE(result.out.find(std::string("output clipped: ") + (c.clipped ? "yes" : "no") + "\n"),
              std::string::npos)
        << result.out;

    EXPECT_EQ(fileNamesIn(work), juce::StringArray({"in.wav", "out.wav"})) << "no temporary file is left";

    const auto in = readWav(work.getChildFile("in.wav"));
    const auto out = readWav(work.getChildFile("out.wav"));
    ASSERT_TRUE(in.has_value());
    ASSERT_TRUE(out.has_value()) << "the output is a readable WAV file";
    EXPECT_EQ(out->numChannels, c.numChannels);
    EXPECT_EQ(out->sampleRate, c.sampleRate);
    EXPECT_EQ(out->bitsPerSample, c.outputBits);
    EXPECT_EQ(out->isFloat, c.outputBits == 32);
    ASSERT_EQ(out->audio.getNumSamples(), numSamples);

    float largestChange = 0.0f;
    int outOfRange = 0, nonZero = 0;

    for (int channel = 0; channel < c.numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const float y = out->audio.getSample(channel, i);
            largestChange = std::max(largestChange, std::abs(y - in->audio.getSample(channel, i)));
            outOfRange += (!std::isfinite(y) || std::abs(y) > 1.0f) ? 1 : 0;
            nonZero += y != 0.0f ? 1 : 0;
        }

    EXPECT_EQ(outOfRange, 0) << "every output sample is finite and within [-1, 1]";

    if (c.expect == Expect::silent)
        EXPECT_EQ(nonZero, 0);
    else
        EXPECT_GT(largestChange, 0.01f) << "the plug-in changed the signal";
}

const char* const halfScaleSineLevels = "peak -6.0 dBFS, RMS -9.0 dBFS"; // amplitude 0.5

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Renders, RenderFileTest,
    testing::Values(
        RenderCase{"Stereo24Bit", 2, 44100.0, 24, 24, 0.5f, {}, Expect::processed, halfScaleSineLevels, nullptr,
                   false, ""},
        RenderCase{"Mono16Bit", 1, 48000.0, 16, 16, 0.5f, {}, Expect::processed, halfScaleSineLevels, nullptr,
                   false, ""},
        // JUCE writes 0.5 in 8 bits as 63 or -64 steps of 1/128: the negative peak is still
        // exactly 0.5, and half a step of rounding bias does not move the RMS by 0.05 dB.
        RenderCase{"EightBitIsWrittenAsSixteen", 2, 44100.0, 8, 16, 0.5f, {}, Expect::processed,
                   halfScaleSineLevels, nullptr, false, "8-bit input is written as 16-bit"},
        // The bundle path as the build gives it, dots and all.
        RenderCase{"ExplicitPluginPath", 2, 44100.0, 24, 24, 0.5f, {"--plugin", MALLOW_VST3_BUNDLE},
                   Expect::processed, halfScaleSineLevels, nullptr, false, ""},
        // Gain Out scales the sum of the bands, so at 0 nothing is left.
        RenderCase{"GainOutZeroIsSilent", 2, 44100.0, 32, 32, 0.5f, {"--set", "Gain Out=0"}, Expect::silent,
                   halfScaleSineLevels, "peak -inf dBFS, RMS -inf dBFS", false, ""},
        // Every band driven to the top swings its sine curve through +-1 many times per cycle; at
        // unity output gain the three bands add beyond full scale and the plug-in limits to +-1.
        // Amplitude 0.9: peak -0.9 dBFS, RMS 20 log10(0.9 / sqrt 2) = -3.9 dBFS.
        RenderCase{"FullDriveClips", 2, 48000.0, 24, 24, 0.9f,
                   {"--set", "Gain In=1", "--set", "Gain Out=1", "--set", "Gain Low=1", "--set", "Gain Mid=1",
                    "--set", "Gain High=1"},
                   Expect::processed, "peak -0.9 dBFS, RMS -3.9 dBFS", "peak 0.0 dBFS", true, ""}),
    [](const testing::TestParamInfo<RenderCase>& row) { return std::string(row.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// The summary names the values the plug-in used. The plug-in keeps the crossovers' square roots
// at least 0.13 apart, the low one at or above 0.13 and the mid one at or below 0.87; "Low Freq"
// yields to the previous block's "Mid Freq" (at first its default 0.66), then "Mid Freq" to the
// new "Low Freq". Worked by hand with sqrt(0.66) = 0.812404:
//   Low 0.9 against Mid 0.66: (0.812404 - 0.13)^2 = 0.465675; Mid 0.1 against that: back to 0.66.
//   Low 0.001: 0.13^2 = 0.0169. Mid 0.9: 0.87^2 = 0.7569.
//   Low 0.5, Mid 0.9: the first block moves Low to 0.465675 against 0.66; from the second block
//   on Mid is 0.7569 (root 0.87), and 0.87 - sqrt(0.5) = 0.163 leaves Low at 0.5.

struct SummaryCase
{
    const char* name;
    std::vector<std::string> extraArgs;
    const char* summary; // the lines from "parameters:" up to the input levels
};

void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParameterSummaryTest : public RenderToolTest, public testing::WithParamInterface<SummaryCase>
{
};

TEST_P(ParameterSummaryTest, NamesTheValuesUsedAndWhatTheCrossoverRuleMoved)
{
    const auto& c = GetParam();
    // 4410 samples: nine blocks of 512 or fewer, so the first block is not the last.
    writeWav(work.getChildFile("in.wav"), sine(2, 4410, 44100.0, 0.5f), 44100.0, 24);
    std::vector<std::string> args{"in.wav", "out.wav"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());

    const auto result = run(args);

    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto start = result.out.find("\nparameters: ");
    const auto end = result.out.find("\ninput:  ");
    ASSERT_NE(start, std::string::npos) << result.out;
    ASSERT_NE(end, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(start + 1, end - start), c.summary);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Summaries, ParameterSummaryTest,
    testing::Values(
        SummaryCase{"Defaults", {},
                    "parameters: Gain In=0.6, Gain Out=0.2, Low Freq=0.33, Mid Freq=0.66, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=0.3\n"},
        SummaryCase{"SetValuesAreListed", {"--set", "Gain In=0.25", "--set", "Gain High=1"},
                    "parameters: Gain In=0.25, Gain Out=0.2, Low Freq=0.33, Mid Freq=0.66, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=1\n"},
        SummaryCase{"CrossoversCollide", {"--set", "Low Freq=0.9", "--set", "Mid Freq=0.1"},
                    "parameters: Gain In=0.6, Gain Out=0.2, Low Freq=0.4657, Mid Freq=0.66, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=0.3\n"
                    "  Low Freq was set to 0.9 and used as 0.4657: the crossover rule moved it (the square "
                    "roots of Low Freq and Mid Freq stay at least 0.13 apart)\n"
                    "  Mid Freq was set to 0.1 and used as 0.66: the crossover rule moved it (the square "
                    "roots of Low Freq and Mid Freq stay at least 0.13 apart)\n"},
        SummaryCase{"LowestLowCrossover", {"--set", "Low Freq=0.001"},
                    "parameters: Gain In=0.6, Gain Out=0.2, Low Freq=0.0169, Mid Freq=0.66, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=0.3\n"
                    "  Low Freq was set to 0.001 and used as 0.0169: the crossover rule moved it (the low "
                    "crossover goes no lower than 0.0169)\n"},
        SummaryCase{"LowMovedInTheFirstBlockOnly", {"--set", "Low Freq=0.5", "--set", "Mid Freq=0.9"},
                    "parameters: Gain In=0.6, Gain Out=0.2, Low Freq=0.5, Mid Freq=0.7569, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=0.3\n"
                    "  Low Freq was used as 0.4657 in the first block only: the crossover rule moved it "
                    "against the starting Mid Freq of 0.66\n"
                    "  Mid Freq was set to 0.9 and used as 0.7569: the crossover rule moved it (the mid "
                    "crossover goes no higher than 0.7569)\n"},
        SummaryCase{"Bypassed", {"--set", "Bypass=1"},
                    "parameters: Gain In=0.6, Gain Out=0.2, Low Freq=0.33, Mid Freq=0.66, Gain Low=0.2, "
                    "Gain Mid=0.6, Gain High=0.3 (bypassed: the input passed through unchanged)\n"}),
    [](const testing::TestParamInfo<SummaryCase>& row) { return std::string(row.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Replacing an earlier output: the new file takes the old one's place with its permissions and,
// where the user may set them, its owner and group. A new file beside it gets what the umask
// leaves of 0666, as any program's new file does.

class ReplacedOutputTest : public RenderToolTest, public testing::WithParamInterface<mode_t>
{
};

TEST_P(ReplacedOutputTest, KeepsPermissionsOwnerAndGroup)
{
    const mode_t mode = GetParam();
    const auto out = work.getChildFile("out.wav");
    const auto outPath = out.getFullPathName().toStdString();
    writeWav(work.getChildFile("in.wav"), sine(1, 4410, 44100.0, 0.5f), 44100.0, 16);
    ASSERT_TRUE(out.replaceWithText("an earlier render"));
    ASSERT_EQ(chmod(outPath.c_str(), mode), 0);

    // Root may give the old file to another user; anyone else keeps their own.
    const bool otherOwner = geteuid() == 0;

    if (otherOwner)
    {
        ASSERT_EQ(chown(outPath.c_str(), 65534, 65534), 0);
    }

    struct stat before = {};
    ASSERT_EQ(stat(outPath.c_str(), &before), 0);

    const auto replaced = run({"in.wav", "out.wav"});
    const auto created = run({"in.wav", "new.wav"});

    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    struct stat after = {};
    ASSERT_EQ(stat(outPath.c_str(), &after), 0);
    EXPECT_TRUE(readWav(out).has_value()) << "the new render is in place";
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);

    if (otherOwner)
    {
        EXPECT_EQ(after.st_uid, 65534u);
    }

    ASSERT_EQ(created.exitCode, 0) << created.err;
    struct stat fresh = {};
    ASSERT_EQ(stat(work.getChildFile("new.wav").getFullPathName().toRawUTF8(), &fresh), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fresh.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(fresh.st_uid, geteuid());
}

// Neither comes from a umask applied to 0666.
INSTANTIATE_TEST_SUITE_P(Modes, ReplacedOutputTest, testing::Values(mode_t(0604), mode_t(0755)),
                         [](const testing::TestParamInfo<mode_t>& row)
                         {
                             return "Mode0" + std::to_string(row.param / 64) +
                                    std::to_string(row.param / 8 % 8) + std::to_string(row.param % 8);
                         });

TEST_F(RenderToolTest, LongestOutputNamesAreWritten)
{
    // 250 and 255 bytes: legal names, though "." + name + a random suffix would not be.
    writeWav(work.getChildFile("in.wav"), sine(2, 4410, 44100.0, 0.5f), 44100.0, 16);

    for (const size_t length : {250, 255})
    {
        SCOPED_TRACE(length);
        const auto name = std::string(length - 5, 'n') + ".flac";
        const auto result = run({"in.wav", name});

        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(readAudio(juce::FlacAudioFormat(), work.getChildFile(name)).has_value());
        EXPECT_EQ(fileNamesIn(work), juce::StringArray("in.wav", name.c_str()))
            << "no temporary file is left";
        ASSERT_TRUE(work.getChildFile(name).deleteFile());
    }
}

// ---------------------------------------------------------------------------------------------
// Refused runs: one line on stderr, a non-zero exit, the input untouched, no output left.

enum class InputKind
{
    none,
    stereoWav,
    textNamedWav,
    threeChannelWav,
    doubleFloatWav,
    damagedFlac
};

/** What stands at work/out.wav before the run. */
enum class OutputKind
{
    none,
    earlierRender,
    folder,
    namedPipe,
    characterDevice
};

struct RefusedCase
{
    const char* name;
    InputKind input; // written as work/in.wav
    OutputKind output;
    std::vector<std::string> args;
    const char* message; // expected in "mallow-render: ..." on stderr
    bool showsUsage;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

/** A valid WAV file of 64-bit float samples (format tag 3), put together byte by byte since
    the framework's writer cannot make one. */
void writeDoubleFloatWav(const juce::File& file)
{
    constexpr int numChannels = 2, numFrames = 441, sampleRate = 44100, bytesPerSample = 8;
    juce::MemoryOutputStream samples;

    for (int i = 0; i < numFrames * numChannels; ++i)
        samples.writeDouble(0.25 * std::sin(0.1 * i)); // little-endian, as WAV stores it

    const auto dataSize = (int)samples.getDataSize();
    juce::MemoryOutputStream wav;
    wav.write("RIFF", 4);
    wav.writeInt(4 + (8 + 16) + (8 + dataSize));
    wav.write("WAVE", 4);
    wav.write("fmt ", 4);
    wav.writeInt(16);
    wav.writeShort(3); // IEEE float
    wav.writeShort(numChannels);
    wav.writeInt(sampleRate);
    wav.writeInt(sampleRate * numChannels * bytesPerSample);
    wav.writeShort(numChannels * bytesPerSample);
    wav.writeShort(8 * bytesPerSample);
    wav.write("data", 4);
    wav.writeInt(dataSize);
    wav << samples.getMemoryBlock();
    ASSERT_TRUE(file.replaceWithData(wav.getData(), wav.getDataSize()));
}

/** The file type bits of what stands at a path, not following a link; 0 when nothing does. */
mode_t fileKindAt(const juce::File& file)
{
    struct stat info = {};
    return lstat(file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

class RefusedRunTest : public RenderToolTest, public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedRunTest, ExplainsOnStderrAndLeavesFilesAlone)
{
    const auto& c = GetParam();
    const auto inFile = work.getChildFile("in.wav");
    const auto outFile = work.getChildFile("out.wav");
    const auto outPath = outFile.getFullPathName().toStdString();

    switch (c.input)
    {
    case InputKind::none:
        break;
    case InputKind::stereoWav:
        writeWav(inFile, sine(2, 4410, 44100.0, 0.5f), 44100.0, 24);
        break;
    case InputKind::textNamedWav:
        ASSERT_TRUE(inFile.replaceWithText("RIFF is how this line starts, but it is only text.\n"));
        break;
    case InputKind::threeChannelWav:
        writeWav(inFile, sine(3, 4410, 44100.0, 0.5f), 44100.0, 24);
        break;
    case InputKind::doubleFloatWav:
        writeDoubleFloatWav(inFile);
        break;
    case InputKind::damagedFlac:
        // The right first four bytes, then nothing a decoder can use.
        ASSERT_TRUE(inFile.replaceWithText("fLaC and then some text where the stream info should be"));
        break;
    }

    switch (c.output)
    {
    case OutputKind::none:
        break;
    case OutputKind::earlierRender:
        ASSERT_TRUE(outFile.replaceWithText("an earlier render"));
        break;
    case OutputKind::folder:
        ASSERT_TRUE(outFile.createDirectory());
        break;
    case OutputKind::namedPipe:
        ASSERT_EQ(mkfifo(outPath.c_str(), 0644), 0);
        break;
    case OutputKind::characterDevice:
        // A null device of our own where that is allowed (root), so that a tool that did
        // replace it would only harm this scratch folder; otherwise a link to /dev/null,
        // which an unprivileged process cannot replace.
        if (mknod(outPath.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        {
            ASSERT_EQ(symlink("/dev/null", outPath.c_str()), 0);
        }
        break;
    }

    const auto inputBefore = bytesOf(inFile);
    const auto outputKindBefore = fileKindAt(outFile);
    const auto filesBefore = fileNamesIn(work);

    const auto result = run(c.args);

    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.exitCode, -1) << "the tool exited by itself instead of crashing";
    EXPECT_EQ(result.out, "");

    const auto firstLineEnd = result.err.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << result.err;
    const auto firstLine = result.err.substr(0, firstLineEnd);
    EXPECT_EQ(firstLine.rfind("mallow-render: ", 0), 0u) << firstLine;
    EXPECT_NE(firstLine.find(c.message), std::string::npos) << firstLine;

    const auto rest = result.err.substr(firstLineEnd + 1);

    if (c.showsUsage)
        EXPECT_EQ(rest.rfind("usage: mallow-render", 0), 0u) << result.err;
    else
        EXPECT_EQ(rest, "") << "one line only";

    EXPECT_EQ(bytesOf(inFile), inputBefore) << "the input is untouched";
    EXPECT_EQ(fileNamesIn(work), filesBefore) << "no output or temporary file appears";
    EXPECT_EQ(fileKindAt(outFile), outputKindBefore) << "whatever stood at the output still does";

    if (c.output == OutputKind::earlierRender)
    {
        EXPECT_EQ(outFile.loadFileAsString(), "an earlier render") << "a failed render keeps the old output";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRunTest,
    testing::Values(
        RefusedCase{"MissingInput", InputKind::none, OutputKind::none,
                    {"in.wav", "out.wav"}, "input file not found", false},
        RefusedCase{"TextFileNamedWav", InputKind::textNamedWav, OutputKind::none,
                    {"in.wav", "out.wav"}, "input is not a WAV, AIFF or FLAC file", false},
        RefusedCase{"ThreeChannels", InputKind::threeChannelWav, OutputKind::none,
                    {"in.wav", "out.wav"}, "input has 3 channels", false},
        // A valid file the framework's reader cannot decode is not called damaged.
        RefusedCase{"SixtyFourBitFloatWav", InputKind::doubleFloatWav, OutputKind::none,
                    {"in.wav", "out.wav"}, "input is a 64-bit float WAV file, which the WAV reader cannot decode",
                    false},
        RefusedCase{"DamagedFlacNamedWav", InputKind::damagedFlac, OutputKind::none,
                    {"in.wav", "out.flac"}, "input is a damaged FLAC file", false},
        RefusedCase{"UnknownParameter", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain Sideways=0.5"}, "unknown parameter \"Gain Sideways\"", false},
        // Names are exact: a wrong case is unknown too, and the old output survives the failure.
        RefusedCase{"UnknownParameterKeepsOldOutput", InputKind::stereoWav, OutputKind::earlierRender,
                    {"in.wav", "out.wav", "--set", "Gain In=0.5", "--set", "gain out=0.5"},
                    "unknown parameter \"gain out\"", false},
        RefusedCase{"ValueAboveOne", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain In=1.5"}, "must be between 0 and 1", false},
        RefusedCase{"ValueBelowZero", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain In=-0.1"}, "must be between 0 and 1", false},
        RefusedCase{"ValueNotANumber", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain In=abc"}, "is not a number", false},
        RefusedCase{"ValueWithTrailingText", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain In=0.5x"}, "is not a number", false},
        RefusedCase{"SettingWithoutValue", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--set", "Gain In"}, "--set expects NAME=VALUE", true},
        RefusedCase{"OutputIsInput", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "in.wav"}, "output file is the same as the input", false},
        RefusedCase{"OutputIsInputSpelledWithDot", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "./in.wav"}, "output file is the same as the input", false},
        RefusedCase{"OutputIsInputSpelledThroughParent", InputKind::stereoWav, OutputKind::none,
                    {"./in.wav", "../work/in.wav"}, "output file is the same as the input", false},
        // The extension chooses the format; no other name gets WAV data.
        RefusedCase{"OutputExtensionUnknown", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.mp3"}, "output name must end in .wav, .aiff, .aif or .flac", false},
        RefusedCase{"OutputWithoutExtension", InputKind::none, OutputKind::none,
                    {"out"}, "output name must end in .wav, .aiff, .aif or .flac", false},
        // A device is named as what it is, not judged by how its name ends.
        RefusedCase{"OutputIsDevNull", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "/dev/null"}, "output is a character device, not a file: /dev/null", false},
        // One byte longer than a file name may be: the name is at fault, not the folder.
        RefusedCase{"OutputNameTooLong", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", std::string(252, 'n') + ".wav"}, "output name is 256 bytes long", false},
        // Output problems are found before the plug-in is looked for: a missing plug-in
        // would otherwise be reported first.
        RefusedCase{"OutputFolderMissing", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "nowhere/out.wav", "--plugin", "gone.vst3"}, "output folder does not exist", false},
        RefusedCase{"OutputIsAFolder", InputKind::stereoWav, OutputKind::folder,
                    {"in.wav", "out.wav", "--plugin", "gone.vst3"}, "output is a folder, not a file", false},
        RefusedCase{"OutputIsANamedPipe", InputKind::stereoWav, OutputKind::namedPipe,
                    {"in.wav", "out.wav", "--plugin", "gone.vst3"}, "output is a named pipe (FIFO), not a file",
                    false},
        RefusedCase{"OutputIsACharacterDevice", InputKind::stereoWav, OutputKind::characterDevice,
                    {"in.wav", "out.wav", "--plugin", "gone.vst3"}, "output is a character device, not a file",
                    false},
        RefusedCase{"DemoOutputIsAFolder", InputKind::none, OutputKind::folder,
                    {"out.wav"}, "output is a folder, not a file", false},
        RefusedCase{"PluginMissing", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--plugin", "gone.vst3"}, "cannot load plug-in", false},
        RefusedCase{"NoArguments", InputKind::none, OutputKind::none,
                    {}, "no output file given", true},
        RefusedCase{"TooManyFiles", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "extra.wav"}, "too many files", true},
        RefusedCase{"UnknownOption", InputKind::stereoWav, OutputKind::none,
                    {"in.wav", "out.wav", "--louder"}, "unknown option --louder", true}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(RenderToolTest, PluginBundleWithoutAUsableBinaryIsRefused)
{
    // A bundle-shaped folder whose "binary" is text: the loader must fail cleanly, not crash.
    const auto bundle = work.getChildFile("Broken.vst3");
    ASSERT_TRUE(bundle.getChildFile("Contents/x86_64-linux").createDirectory());
    ASSERT_TRUE(bundle.getChildFile("Contents/x86_64-linux/Broken.so").replaceWithText("not a library"));
    writeWav(work.getChildFile("in.wav"), sine(2, 4410, 44100.0, 0.5f), 44100.0, 24);

    const auto result = run({"in.wav", "out.wav", "--plugin", "Broken.vst3"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("mallow-render: cannot load plug-in"), std::string::npos) << result.err;
    EXPECT_FALSE(work.getChildFile("out.wav").exists());
}

// ---------------------------------------------------------------------------------------------

TEST_F(RenderToolTest, WithoutInputRendersTheDemoClip)
{
    const auto result = run({"demo.wav"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no progress bar when stderr is not a terminal";

    const auto demo = readWav(work.getChildFile("demo.wav"));
    ASSERT_TRUE(demo.has_value());
    EXPECT_EQ(demo->numChannels, 2);
    EXPECT_EQ(demo->sampleRate, 48000.0);
    EXPECT_EQ(demo->bitsPerSample, 24);
    EXPECT_EQ(demo->audio.getNumSamples(), 7 * 48000);
    EXPECT_GT(demo->audio.getRMSLevel(0, 0, demo->audio.getNumSamples()), 0.01f);
    EXPECT_GT(demo->audio.getRMSLevel(1, 0, demo->audio.getNumSamples()), 0.01f);

    // The clip itself stays below full scale, with a real level.
    std::smatch match;
    const std::regex inputPeak("input:  peak (-[0-9]+\\.[0-9]) dBFS");
    ASSERT_TRUE(std::regex_search(result.out, match, inputPeak)) << result.out;
    const double peak = std::stod(match[1].str());
    EXPECT_LT(peak, 0.0);
    EXPECT_GT(peak, -12.0);
    // At the default "Gain Out" of 0.2 three bands of at most 1 each give at most 0.6.
    EXPECT_NE(result.out.find("output clipped: no\n"), std::string::npos) << result.out;
}
// ---------------------------------------------------------------------------------------------
// Other file formats: the output's extension chooses its format and the input is known by its
// first bytes. Each output is compared with the same audio rendered to a 32-bit float WAV file:
// the two may differ by the output format's quantisation and nothing more.

enum class FileType
{
    wav,
    aiff,
    flac
};

std::unique_ptr<juce::AudioFormat> formatFor(FileType type)
{
    switch (type)
    {
    case FileType::wav:
        return std::make_unique<juce::WavAudioFormat>();
    case FileType::aiff:
        return std::make_unique<juce::AiffAudioFormat>();
    case FileType::flac:
        return std::make_unique<juce::FlacAudioFormat>();
    }

    return nullptr;
}

/** The bytes a file of each type starts with: "RIFF....WAVE", "FORM....AIFF", "fLaC". */
bool startsLike(FileType type, const std::string& bytes)
{
    switch (type)
    {
    case FileType::wav:
        return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
    case FileType::aiff:
        return bytes.size() >= 12 && bytes.compare(0, 4, "FORM") == 0 && bytes.compare(8, 4, "AIFF") == 0;
    case FileType::flac:
        return bytes.compare(0, 4, "fLaC") == 0;
    }

    return false;
}

struct FormatCase
{
    const char* name;
    int numChannels;
    double sampleRate;
    FileType inputType;
    const char* inputName; // the name is not what tells the tool the input's format
    int inputBits;
    FileType outputType;
    const char* outputName;
    int outputBits;
    const char* note; // expected on stderr; empty: stderr stays empty
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileFormatTest : public RenderToolTest, public testing::WithParamInterface<FormatCase>
{
};

TEST_P(FileFormatTest, OutputHasTheFormatOfItsNameAndTheSoundOfTheWavPath)
{
    const auto& c = GetParam();
    const int numSamples = (int)c.sampleRate / 4;
    const auto input = work.getChildFile(c.inputName);
    writeAudio(std::move(*formatFor(c.inputType)), input, sine(c.numChannels, numSamples, c.sampleRate, 0.7f),
               c.sampleRate, c.inputBits);

    // The reference input holds exactly the samples the input decodes to, as 32-bit floats
    // (which keep 16 and 24-bit values exactly), so the reference render sees the same signal.
    const auto decoded = readAudio(std::move(*formatFor(c.inputType)), input);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->audio.getNumSamples(), numSamples);
    writeWav(work.getChildFile("reference-in.wav"), decoded->audio, c.sampleRate, 32);

    const auto reference = run({"reference-in.wav", "reference.wav"});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const auto result = run({c.inputName, c.outputName});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    if (*c.note == '\0')
        EXPECT_EQ(result.err, "");
    else
        EXPECT_EQ(result.err, std::string("mallow-render: note: ") + c.note + "\n");

    const auto outputFile = work.getChildFile(c.outputName);
    const auto bytes = bytesOf(outputFile);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(startsLike(c.outputType, *bytes)) << "the output is the format its name says";

    const auto expected = readWav(work.getChildFile("reference.wav"));
    const auto out = readAudio(std::move(*formatFor(c.outputType)), outputFile);
    ASSERT_TRUE(expected.has_value());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->numChannels, c.numChannels);
    EXPECT_EQ(out->sampleRate, c.sampleRate);
    EXPECT_EQ(out->bitsPerSample, c.outputBits);
    EXPECT_FALSE(out->isFloat);
    ASSERT_EQ(out->audio.getNumSamples(), numSamples);

    // One step of the output's integer scale: rounding or truncating moves a sample by at most that.
    const double step = std::ldexp(1.0, 1 - c.outputBits);
    double largestError = 0.0, largestChange = 0.0;

    for (int channel = 0; channel < c.numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const double y = out->audio.getSample(channel, i);
            largestError = std::max(largestError, std::abs(y - expected->audio.getSample(channel, i)));
            largestChange = std::max(largestChange, std::abs(y - decoded->audio.getSample(channel, i)));
        }

    EXPECT_LE(largestError, step) << "output differs from the WAV render by more than its quantisation";
    EXPECT_GT(largestChange, 0.01) << "the plug-in changed the signal";

    // Bypassed (the switch the plug-in's wrapper offers hosts), the input comes out as it went
    // in: the file path alone, checked against the input itself.
    const auto bypassedName = "bypassed" + outputFile.getFileExtension().toStdString();
    const auto bypassedRun = run({c.inputName, bypassedName, "--set", "Bypass=1"});
    ASSERT_EQ(bypassedRun.exitCode, 0) << bypassedRun.err;
    const auto bypassed = readAudio(std::move(*formatFor(c.outputType)), work.getChildFile(bypassedName));
    ASSERT_TRUE(bypassed.has_value());
    ASSERT_EQ(bypassed->audio.getNumSamples(), numSamples);
    double largestBypassError = 0.0;

    for (int channel = 0; channel < c.numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            largestBypassError =
                std::max(largestBypassError, (double)std::abs(bypassed->audio.getSample(channel, i) -
                                                              decoded->audio.getSample(channel, i)));

    EXPECT_LE(largestBypassError, step)
        << "a bypassed render differs from its input by more than quantisation";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Formats, FileFormatTest,
    testing::Values(
        FormatCase{"FlacToFlac", 2, 44100.0, FileType::flac, "in.flac", 24, FileType::flac, "out.flac", 24, ""},
        FormatCase{"AiffToAiff", 1, 48000.0, FileType::aiff, "in.aiff", 16, FileType::aiff, "out.aiff", 16, ""},
        FormatCase{"AiffToFlacUpperCase", 2, 44100.0, FileType::aiff, "in.aiff", 24, FileType::flac, "OUT.FLAC", 24,
                   ""},
        FormatCase{"FlacToWav", 2, 96000.0, FileType::flac, "in.flac", 16, FileType::wav, "out.wav", 16, ""},
        FormatCase{"FlacNamedWav", 1, 44100.0, FileType::flac, "in.wav", 24, FileType::aiff, "out.aif", 24, ""},
        // Neither the AIFF nor the FLAC writer stores floats: 24 bits is the closest they come.
        FormatCase{"FloatWavToFlac", 2, 48000.0, FileType::wav, "in.wav", 32, FileType::flac, "out.flac", 24,
                   "32-bit float input is written as 24-bit FLAC"},
        FormatCase{"FloatWavToAiff", 1, 44100.0, FileType::wav, "in.wav", 32, FileType::aiff, "out.aiff", 24,
                   "32-bit float input is written as 24-bit AIFF"}),
    [](const testing::TestParamInfo<FormatCase>& row) { return std::string(row.param.name); });
// clang-format on

TEST_F(RenderToolTest, FlacBehindAnId3TagIsRead)
{
    // Some taggers put an ID3v2 tag before a FLAC stream: "ID3", version, flags, then the size of
    // what follows the 10-byte header in four 7-bit bytes. 16684 = 1 * 16384 + 2 * 128 + 44.
    const auto plain = work.getChildFile("plain.flac");
    writeAudio(juce::FlacAudioFormat(), plain, sine(2, 11025, 44100.0, 0.5f), 44100.0, 16);
    const auto flac = bytesOf(plain);
    ASSERT_TRUE(flac.has_value());
    std::string tagged("ID3\x04\x00\x00\x00\x01\x02\x2c", 10);
    tagged += std::string(16684, '\0') + *flac;
    ASSERT_TRUE(work.getChildFile("tagged.flac").replaceWithData(tagged.data(), tagged.size()));

    const auto result = run({"tagged.flac", "out.wav"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("(stereo, 44100 Hz, 16-bit, 0.25 s)"), std::string::npos) << result.out;
    const auto out = readWav(work.getChildFile("out.wav"));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->audio.getNumSamples(), 11025);
    EXPECT_EQ(out->bitsPerSample, 16);
}

// ---------------------------------------------------------------------------------------------
// Copies cut short: the header still promises the whole file, and reading past the end would
// give silence. Each cut is placed by hand relative to where the audio starts, so the number of
// whole sample frames left is known without decoding.

/** Where a WAV file's "data" or an AIFF file's "SSND" samples begin, found by walking the
    chunks: 12 bytes of file header, then chunks of a 4-byte tag and a 4-byte size (little-endian
    in WAV, big-endian in AIFF; SSND's samples follow an 8-byte offset and block size). */
size_t audioStart(FileType type, const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t position = 12;

    while (position + 8 <= bytes.size())
    {
        const auto size = type == FileType::wav
                              ? (size_t)b[position + 4] | (size_t)b[position + 5] << 8 |
                                    (size_t)b[position + 6] << 16 | (size_t)b[position + 7] << 24
                              : (size_t)b[position + 4] << 24 | (size_t)b[position + 5] << 16 |
                                    (size_t)b[position + 6] << 8 | (size_t)b[position + 7];
        const auto tag = bytes.substr(position, 4);

        if (type == FileType::wav && tag == "data")
            return position + 8;

        if (type == FileType::aiff && tag == "SSND")
            return position + 16;

        position += 8 + size + (size & 1);
    }

    return std::string::npos;
}

/** Where a FLAC stream's first audio frame begins: after "fLaC" and the metadata blocks, each
    a 4-byte header (last-block flag in the top bit, 24-bit length) and its data. */
size_t firstFlacFrame(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t position = 4;

    for (bool last = false; !last && position + 4 <= bytes.size();)
    {
        last = (b[position] & 0x80) != 0;
        position +=
            4 + ((size_t)b[position + 1] << 16 | (size_t)b[position + 2] << 8 | (size_t)b[position + 3]);
    }

    return position;
}

enum class Cut
{
    wholeFramesAndAPart, // keepFrames whole frames and half of the next
    allAudio,            // the header alone
    lastByte             // one byte short of the whole file
};

struct CutShortCase
{
    const char* name;
    FileType type;
    int numChannels;
    int bitsPerSample;
    int numFrames;
    Cut cut;
    int keepFrames;
    const char* message; // the whole stderr line after "mallow-render: ", up to ": PATH"
};

void PrintTo(const CutShortCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutShortInputTest : public RenderToolTest, public testing::WithParamInterface<CutShortCase>
{
};

TEST_P(CutShortInputTest, IsRefusedWithWhatIsMissingAndWritesNothing)
{
    const auto& c = GetParam();
    const auto whole = work.getChildFile("whole");
    writeAudio(std::move(*formatFor(c.type)), whole, sine(c.numChannels, c.numFrames, 44100.0, 0.5f), 44100.0,
               c.bitsPerSample);
    const auto bytes = bytesOf(whole);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(whole.deleteFile());

    size_t length = 0;
    std::string message = c.message != nullptr ? c.message : "";

    switch (c.cut)
    {
    case Cut::wholeFramesAndAPart:
    {
        const auto start = audioStart(c.type, *bytes);
        ASSERT_NE(start, std::string::npos);
        const size_t bytesPerFrame = (size_t)c.numChannels * (size_t)c.bitsPerSample / 8;
        length = start + (size_t)c.keepFrames * bytesPerFrame + bytesPerFrame / 2;
        break;
    }
    case Cut::allAudio:
        length = c.type == FileType::flac ? firstFlacFrame(*bytes) : audioStart(c.type, *bytes);
        break;
    case Cut::lastByte:
    {
        // Every FLAC frame but the last holds STREAMINFO's largest block size in samples (4096
        // from the system's libFLAC, 1152 from the copy JUCE's release bundles); a last frame
        // without its last byte (its checksum) does not decode.
        ASSERT_EQ(c.type, FileType::flac);
        const int blockSize = ((unsigned char)(*bytes)[10] << 8) | (unsigned char)(*bytes)[11];
        ASSERT_GT(blockSize, 0);
        const int lastFrame = c.numFrames % blockSize == 0 ? blockSize : c.numFrames % blockSize;
        message = "input is cut short or damaged: its FLAC stream info promises " +
                  std::to_string(c.numFrames) + " sample frames, only " +
                  std::to_string(c.numFrames - lastFrame) + " can be decoded (" + std::to_string(lastFrame) +
                  " missing)";
        length = bytes->size() - 1;
        break;
    }
    }

    ASSERT_LT(length, bytes->size());
    const auto input = work.getChildFile("cut.audio");
    ASSERT_TRUE(input.replaceWithData(bytes->data(), length));
    ASSERT_TRUE(work.getChildFile("out.wav").replaceWithText("an earlier render"));

    const auto result = run({"cut.audio", "out.wav"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "mallow-render: " + message + ": " + input.getFullPathName().toStdString() + "\n");
    EXPECT_EQ(fileNamesIn(work), juce::StringArray({"cut.audio", "out.wav"})) << "no temporary file is left";
    EXPECT_EQ(work.getChildFile("out.wav").loadFileAsString(), "an earlier render");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CutShort, CutShortInputTest,
    testing::Values(
        // 3 bytes of the 1001st frame do not make a frame.
        CutShortCase{"WavStereo24", FileType::wav, 2, 24, 4410, Cut::wholeFramesAndAPart, 1000,
                     "input is cut short: its WAV header promises 4410 sample frames, the file holds 1000 "
                     "(3410 missing)"},
        CutShortCase{"AiffMono16", FileType::aiff, 1, 16, 4410, Cut::wholeFramesAndAPart, 4409,
                     "input is cut short: its AIFF header promises 4410 sample frames, the file holds 4409 "
                     "(1 missing)"},
        CutShortCase{"WavHeaderOnly", FileType::wav, 2, 16, 4410, Cut::allAudio, 0,
                     "input is cut short: its WAV header promises 4410 sample frames, the file holds 0 "
                     "(4410 missing)"},
        // The message depends on the encoder's block size: worked out in the test. With 4096,
        // 11025 samples are two whole frames and one of 2833: "only 8192 can be decoded (2833
        // missing)".
        CutShortCase{"FlacLastFrameIncomplete", FileType::flac, 2, 16, 11025, Cut::lastByte, 0, nullptr},
        CutShortCase{"FlacMetadataOnly", FileType::flac, 1, 24, 11025, Cut::allAudio, 0,
                     "input is cut short or damaged: its FLAC stream info promises 11025 sample frames, only "
                     "0 can be decoded (11025 missing)"}),
    [](const testing::TestParamInfo<CutShortCase>& row) { return std::string(row.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Finding the plug-in without --plugin. A copy of the tool under work/prefix/bin stands for an
// installed one: the build folder's bundle is not its own, PREFIX/lib/vst3 is. Bundles are
// links to the built one, so each place is told apart by the path the tool says it loaded.

namespace fs = std::filesystem;

fs::path builtBundle()
{
    auto built = fs::path(MALLOW_VST3_BUNDLE).lexically_normal();
    return built.filename().empty() ? built.parent_path() : built;
}

struct SearchCase
{
    const char* name;
    bool runCopy;       // the installed-style copy rather than the build's own executable
    bool bundleBeside;  // the bundle in work/prefix/lib/vst3
    bool bundleInHome;  // the bundle in HOME/.vst3
    bool pluginOption;  // --plugin naming a bundle in work/elsewhere
    const char* expect; // "built", "beside", "home", "option" or "system"
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginSearchTest : public RenderToolTest, public testing::WithParamInterface<SearchCase>
{
};

TEST_P(PluginSearchTest, LoadsTheFirstBundleInOrderAndSaysWhichOne)
{
    const auto& c = GetParam();
    const auto bundleName = std::string(mallow::identity::productName) + ".vst3";
    const fs::path base(work.getFullPathName().toStdString());
    const auto home = fs::path(root.getFullPathName().toStdString()) / "home";
    const auto copy = base / "prefix" / "bin" / "mallow-render";
    const auto beside = base / "prefix" / "lib" / "vst3" / bundleName;
    const auto inHome = home / ".vst3" / bundleName;
    // The framework finds the library inside a bundle by the bundle's name, so every link
    // keeps the name and only the folder differs.
    const auto option = base / "elsewhere" / bundleName;

    fs::create_directories(home);
    fs::create_directories(copy.parent_path());
    fs::copy_file(MALLOW_RENDER_EXE, copy);

    const auto linkTo = [](const fs::path& link)
    {
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(builtBundle(), link);
    };

    if (c.bundleBeside)
        linkTo(beside);
    if (c.bundleInHome)
        linkTo(inHome);
    if (c.pluginOption)
        linkTo(option);

    std::vector<std::string> args{"demo.wav"};

    if (c.pluginOption)
        args.insert(args.end(), {"--plugin", option.string()});

    const auto result =
        runTool(c.runCopy ? copy.string() : std::string(MALLOW_RENDER_EXE), args, work, logs, home.string());

    // Where the system folders hold a Mallow of their own, the last cases find it.
    std::optional<fs::path> system;

    for (const auto* folder : {"/usr/local/lib/vst3", "/usr/lib/vst3"})
        if (!system && fs::is_directory(fs::path(folder) / bundleName))
            system = fs::path(folder) / bundleName;

    const std::string expect = c.expect;
    std::optional<fs::path> expected = expect == "built"    ? builtBundle()
                                       : expect == "beside" ? beside
                                       : expect == "home"   ? inHome
                                       : expect == "option" ? option
                                                            : system;

    if (!expected)
    {
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // Every place, in order, in one line.
        const auto looked = "mallow-render: no " + bundleName + " found in " + beside.string() + ", " +
                            inHome.string() + ", /usr/local/lib/vst3/" + bundleName + ", /usr/lib/vst3/" +
                            bundleName + "; name one with --plugin PATH\n";
        EXPECT_EQ(result.err, looked);
        EXPECT_FALSE(work.getChildFile("demo.wav").exists());
        return;
    }

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(" at " + expected->string() + "\n"), std::string::npos)
        << "expected it to load " << *expected << "\n"
        << result.out;
    EXPECT_TRUE(readWav(work.getChildFile("demo.wav")).has_value());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Search, PluginSearchTest,
    testing::Values(
        SearchCase{"OptionBeforeEverything", true, true, true, true, "option"},
        SearchCase{"BesideAnInstalledCopyBeforeHome", true, true, true, false, "beside"},
        SearchCase{"HomeWhenNothingBeside", true, false, true, false, "home"},
        SearchCase{"BuildFolderBeforeHomeForTheBuiltTool", false, false, true, false, "built"},
        SearchCase{"SystemFoldersLast", true, false, false, false, "system"}),
    [](const testing::TestParamInfo<SearchCase>& row) { return std::string(row.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------

TEST_F(RenderToolTest, HelpListsThePluginsParametersWithDefaultsAndMeaning)
{
    const auto result = run({"--help"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("usage: mallow-render ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("--version"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(builtBundle().string() + "\n"), std::string::npos)
        << "the places searched, the build folder's bundle among them\n"
        << result.out;

    // Names and defaults as the host sees them; each line goes on to say what the parameter does.
    const std::pair<const char*, const char*> parameters[] = {
        {"Gain In", "0.6"},  {"Gain Out", "0.2"}, {"Low Freq", "0.33"}, {"Mid Freq", "0.66"},
        {"Gain Low", "0.2"}, {"Gain Mid", "0.6"}, {"Gain High", "0.3"}};
    size_t previous = 0;

    for (const auto& [name, value] : parameters)
    {
        SCOPED_TRACE(name);
        std::smatch match;
        const std::regex line("\n  " + std::string(name) + " +" +
                              std::regex_replace(value, std::regex("\\."), "\\.") + " +[a-z][^\n]+\n");
        ASSERT_TRUE(std::regex_search(result.out, match, line)) << result.out;
        const auto position = (size_t)match.position(0);
        EXPECT_GT(position, previous) << "listed in the plug-in's order";
        previous = position;
    }
}

TEST_F(RenderToolTest, HelpWithoutAPluginStillExplainsTheTool)
{
    const auto result = run({"--help", "--plugin", "gone.vst3"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("usage: mallow-render ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Parameters: cannot list them: cannot load plug-in"), std::string::npos)
        << result.out;
}

TEST_F(RenderToolTest, VersionPrintsTheProductVersion)
{
    const auto result = run({"--version"});

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string("mallow-render ") + mallow::identity::versionString + " (" +
                              mallow::identity::productName + " by " + mallow::identity::companyName + ")\n");
    EXPECT_EQ(result.err, "");
}
} // namespace
