#include "PendingAudioFile.h"

#include "FilePaths.h"
#include "RenderError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// Longest file name, in bytes of UTF-8, that the folder takes. Windows counts UTF-16 units, of
// which a name has no more than it has UTF-8 bytes, so 255 bytes is safe there too.
size_t longestNameIn(const juce::File& folder)
{
#ifdef _WIN32
    juce::ignoreUnused(folder);
    return 255;
#else
    const long limit = pathconf(folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    return limit > 0 ? (size_t)limit : (size_t)NAME_MAX;
#endif
}

std::string describeErrno()
{
    return std::strerror(errno);
}

size_t utf8Bytes(const juce::String& text)
{
    return text.getNumBytesAsUTF8();
}

#ifdef _WIN32
// Windows deletes no file that is open, and the writer holds the temporary file open until the
// end: a console event (Ctrl+C, Ctrl+Break, closing the window, logging off) asks the render to
// stop at its next block, which removes the file on the way out, and waits a little for that
// before the process is ended.
std::atomic<bool> interruptRequested{false};
std::atomic<bool> pendingFileExists{false};

BOOL WINAPI stopOnConsoleEvent(DWORD)
{
    interruptRequested = true;

    // Windows ends a closing console's processes after about five seconds whatever we do.
    for (int waited = 0; pendingFileExists && waited < 4000; waited += 20)
        Sleep(20);

    return FALSE; // the default handler ends the process
}

void watchForInterrupts(const juce::File&)
{
    pendingFileExists = true;
    SetConsoleCtrlHandler(stopOnConsoleEvent, TRUE);
}

void stopWatchingForInterrupts()
{
    pendingFileExists = false;
}

bool interrupted()
{
    return interruptRequested;
}

std::string describeLastError()
{
    return std::system_category().message((int)GetLastError());
}

/** Names Windows gives to devices in every folder, with any extension ("NUL.wav" too). */
bool isWindowsDeviceName(const juce::String& fileName)
{
    const auto stem = fileName.upToFirstOccurrenceOf(".", false, false).trimEnd().toUpperCase();

    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;

    return stem.length() == 4 && (stem.startsWith("COM") || stem.startsWith("LPT")) &&
           stem.getLastCharacter() >= '1' && stem.getLastCharacter() <= '9';
}
#else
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

bool interrupted()
{
    return false; // the signal handler has already removed the file and ended the process
}
#endif

/** What stands at a path that is not a regular file, in words a user knows. */
const char* describeFileKind(fs::file_type type)
{
    switch (type)
    {
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::fifo:
        return "a named pipe (FIFO)";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

/** The temporary file's name: hidden, beside the target so that the final rename stays on one
    file system, and named after the target as far as the folder's name length allows. */
juce::String temporaryNameFor(const juce::File& target, const juce::String& suffix)
{
    auto stem = target.getFileName();
    const auto longest = longestNameIn(target.getParentDirectory());

    while (stem.isNotEmpty() && utf8Bytes("." + stem + "." + suffix) > longest)
        stem = stem.dropLastCharacters(1);

    return "." + stem + "." + suffix;
}

/** Creates a new, empty file that did not exist before, with the permissions a new file
    normally gets. Returns the file, or an empty File and the reason in error. */
juce::File createUniqueTemporary(const juce::File& target, std::string& error)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    juce::Random random;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::String suffix;

        for (int i = 0; i < 6; ++i)
            suffix += juce::String::charToString((juce::juce_wchar)letters[random.nextInt(62)]);

        const auto candidate = target.getParentDirectory().getChildFile(temporaryNameFor(target, suffix));
#ifdef _WIN32
        const int descriptor = _wopen(candidate.getFullPathName().toWideCharPointer(),
                                      _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);

        if (descriptor >= 0)
        {
            _close(descriptor);
            return candidate;
        }
#else
        // O_EXCL: never open a file someone else put there. The umask applies as to any new file.
        const int descriptor =
            open(candidate.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);

        if (descriptor >= 0)
        {
            close(descriptor);
            return candidate;
        }
#endif

        if (errno != EEXIST)
            break;
    }

    error = describeErrno();
    return {};
}

/** Gives the new file the permission bits, owner and group of the file it is about to replace,
    where the user may set them. Returns false only when the permissions cannot be set. */
bool copyOwnershipAndPermissions(const juce::File& from, const juce::File& to)
{
#ifdef _WIN32
    // Windows files have no POSIX permission bits or owner to keep; their access lists come
    // from the folder.
    juce::ignoreUnused(from, to);
    return true;
#else
    struct stat old = {};

    if (stat(from.getFullPathName().toRawUTF8(), &old) != 0)
        return true; // nothing to replace: a new file keeps its own permissions

    const int descriptor = open(to.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);

    if (descriptor < 0)
        return false;

    // Only root may give a file away; anyone may give it one of their own groups. Either may
    // fail for a user who replaces someone else's file in a shared folder, and that is fine.
    // Owner first: changing it clears the set-user-ID and set-group-ID bits.
    const bool ownerOrGroupKept =
        fchown(descriptor, old.st_uid, old.st_gid) == 0 || fchown(descriptor, (uid_t)-1, old.st_gid) == 0;
    juce::ignoreUnused(ownerOrGroupKept);

    const bool permissionsSet = fchmod(descriptor, old.st_mode & 07777) == 0;
    close(descriptor);
    return permissionsSet;
#endif
}

/** Moves the finished file over the target in one step: a reader sees the old file or the new
    one, never a half-written one. */
bool moveIntoPlace(const juce::File& from, const juce::File& to, std::string& error)
{
#ifdef _WIN32
    // MOVEFILE_REPLACE_EXISTING: unlike POSIX rename, a plain move fails if the target exists.
    if (MoveFileExW(from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;

    error = describeLastError();
    return false;
#else
    if (std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
        return true;

    error = describeErrno();
    return false;
#endif
}
} // namespace

void PendingAudioFile::checkTarget(const juce::File& file)
{
    const auto name = file.getFullPathName().toStdString();

#ifdef _WIN32
    if (isWindowsDeviceName(file.getFileName()))
        throw RenderError("output names the Windows device " +
                          file.getFileName().upToFirstOccurrenceOf(".", false, false).toStdString() +
                          ", not a file: " + name);
#endif

    // The rename at the end would put our file in place of whatever is there: only an earlier
    // render (a regular file) may be replaced. status follows links, as the rename target does.
    std::error_code error;
    const auto type = fs::status(pathOf(file), error).type();

    if (type != fs::file_type::regular && type != fs::file_type::not_found && type != fs::file_type::none)
        throw RenderError("output is " + std::string(describeFileKind(type)) + ", not a file: " + name);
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

    const auto nameBytes = utf8Bytes(target.getFileName());
    const auto longest = longestNameIn(folder);

    if (nameBytes > longest)
        throw RenderError("output name is " + std::to_string(nameBytes) +
                          " bytes long; the file system takes " + std::to_string(longest) +
                          " at most: " + target.getFileName().toStdString());

    std::string error;
    temporary = createUniqueTemporary(target, error);

    if (temporary == juce::File())
        throw RenderError("cannot write to output folder " + folderName + ": " + error);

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
    if (interrupted())
        fail("interrupted; the output was not written");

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

    if (!copyOwnershipAndPermissions(target, temporary))
        fail("cannot give the output the permissions of the file it replaces: " + describeErrno());

    std::string error;

    if (!moveIntoPlace(temporary, target, error))
        fail("cannot move output into place at " + target.getFullPathName().toStdString() + ": " + error);

    committed = true;
    stopWatchingForInterrupts();
}
