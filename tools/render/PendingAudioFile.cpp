#include "PendingAudioFile.h"

#include "RenderError.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The one temporary file in flight, for the signal handler to remove; a fixed buffer
// because a handler may not allocate.
char pathToRemoveOnSignal[PATH_MAX] = {};

extern "C" void removePendingFileAndExit(int signalNumber)
{
    if (pathToRemoveOnSignal[0] != '\0')
        unlink(pathToRemoveOnSignal);

    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void watchForInterrupts(const juce::File& file)
{
    const auto path = file.getFullPathName();
    std::strncpy(pathToRemoveOnSignal, path.toRawUTF8(), sizeof(pathToRemoveOnSignal) - 1);

    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removePendingFileAndExit);
}

void stopWatchingForInterrupts()
{
    pathToRemoveOnSignal[0] = '\0';
}

std::string describeErrno()
{
    return std::strerror(errno);
}

/** What stands at a path that is not a regular file, in words a user knows. */
const char* describeFileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}
} // namespace

void PendingAudioFile::checkTarget(const juce::File& file)
{
    // The rename at the end would put our file in place of whatever is there: only an earlier
    // render (a regular file) may be replaced. stat follows links, as the rename target does.
    struct stat info = {};

    if (stat(file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG(info.st_mode))
        throw RenderError("output is " + std::string(describeFileKind(info.st_mode)) +
                          ", not a file: " + file.getFullPathName().toStdString());
}

PendingAudioFile::PendingAudioFile(const juce::File& targetFile, AudioFileType type, double sampleRate,
                                   int channels, int bitsPerSample)
    : target(targetFile), format(createAudioFormat(type)), numChannels(channels)
{
    const auto folder = target.getParentDirectory();
    const auto folderName = folder.getFullPathName().toStdString();

    if (!folder.isDirectory())
        throw RenderError("output folder does not exist: " + folderName);

    checkTarget(target);

    // A hidden name beside the target, so the final rename stays on one file system.
    std::string pattern =
        (folder.getChildFile("." + target.getFileName()).getFullPathName() + ".XXXXXX").toStdString();
    const int descriptor = mkstemp(pattern.data());

    if (descriptor < 0)
        throw RenderError("cannot write to output folder " + folderName + ": " + describeErrno());

    // mkstemp makes the file private; give it the permissions a new file normally gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    close(descriptor);

    temporary = juce::File(juce::String(pattern));
    watchForInterrupts(temporary);

    auto stream = std::make_unique<juce::FileOutputStream>(temporary);

    if (stream->failedToOpen())
        fail("cannot write output file: " + stream->getStatus().getErrorMessage().toStdString());

    writer.reset(
        format->createWriterFor(stream.get(), sampleRate, (unsigned int)numChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
        fail("cannot write a " + std::to_string(bitsPerSample) + "-bit " + displayName(type) + " file at " +
             juce::String(sampleRate).toStdString() + " Hz");

    stream.release(); // the writer owns it now
}

PendingAudioFile::~PendingAudioFile()
{
    writer.reset();

    if (!committed && temporary != juce::File())
        temporary.deleteFile();

    stopWatchingForInterrupts();
}

void PendingAudioFile::fail(const std::string& what)
{
    writer.reset();
    temporary.deleteFile();
    temporary = juce::File();
    stopWatchingForInterrupts();
    throw RenderError(what);
}

void PendingAudioFile::write(const juce::AudioBuffer<float>& block, int numSamples)
{
    if (!writer->writeFromAudioSampleBuffer(block, 0, numSamples))
        fail("cannot write output file " + target.getFullPathName().toStdString() + " (disk full?)");
}

void PendingAudioFile::commit(juce::int64 expectedLength)
{
    // The writer fills in the header sizes when it is destroyed and cannot report a failure
    // there, so read the header back before trusting the file.
    writer.reset();

    std::unique_ptr<juce::AudioFormatReader> check(
        format->createReaderFor(temporary.createInputStream().release(), true));

    if (check == nullptr || check->lengthInSamples != expectedLength ||
        (int)check->numChannels != numChannels)
        fail("output file came out incomplete (disk full?)");

    check.reset();

    // Again just before the rename: something else may have been put there meanwhile.
    try
    {
        checkTarget(target);
    }
    catch (const RenderError& error)
    {
        fail(error.what());
    }

    if (std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        fail("cannot move output into place at " + target.getFullPathName().toStdString() + ": " +
             describeErrno());

    committed = true;
    stopWatchingForInterrupts();
}
