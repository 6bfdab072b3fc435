#include "PluginSearch.h"

#include "FilePaths.h"
#include "MallowIdentity.h"
#include "RenderError.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace
{
namespace fs = std::filesystem;

/** The build passes "BUNDLE/Contents/<architecture>/../..": fold the dots away. */
fs::path builtBundle()
{
    auto built = pathFromUtf8(MALLOW_BUILT_VST3_BUNDLE).lexically_normal();

    if (built.filename().empty()) // "a/b/" names the folder b
        built = built.parent_path();

    return built;
}

/** This program's own file, links resolved, so that an installed copy reached through a link
    finds the bundle installed beside the real file. */
std::optional<fs::path> ownExecutable()
{
#ifdef __linux__
    std::error_code error;
    auto self = fs::read_symlink("/proc/self/exe", error);

    if (error)
        return std::nullopt;

    return self;
#else
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);

    if (self == juce::File())
        return std::nullopt;

    return pathOf(self);
#endif
}

/** True when this process is the executable the build made, not a copy installed elsewhere:
    only then does the build folder's bundle belong to it. */
bool runsFromBuildFolder(const fs::path& self)
{
    std::error_code error;
    return fs::equivalent(self, pathFromUtf8(MALLOW_BUILT_EXECUTABLE), error) && !error;
}

#ifdef _WIN32
/** The folder an environment variable names, or nothing when it is not set. */
std::optional<fs::path> folderFromEnvironment(const char* variable)
{
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});

    if (value.isEmpty())
        return std::nullopt;

    return pathFromUtf8(value.toStdString());
}
#endif
} // namespace

juce::String PluginSearch::bundleName()
{
    return juce::String(mallow::identity::productName) + ".vst3";
}

std::vector<juce::File> PluginSearch::candidates()
{
    const auto name = bundleName().toStdString();
    std::vector<fs::path> places;
    const auto self = ownExecutable();

    if (self && runsFromBuildFolder(*self))
        places.push_back(builtBundle());

#ifdef _WIN32
    // A bundle unpacked beside the program, then the per-user and the shared VST3 folders.
    if (self)
        places.push_back(self->parent_path() / pathFromUtf8(name));

    if (const auto localAppData = folderFromEnvironment("LOCALAPPDATA"))
        places.push_back(*localAppData / "Programs" / "Common" / "VST3" / pathFromUtf8(name));

    if (const auto commonFiles = folderFromEnvironment("COMMONPROGRAMFILES"))
        places.push_back(*commonFiles / "VST3" / pathFromUtf8(name));
#else
    if (self)
        places.push_back(self->parent_path() / ".." / "lib" / "vst3" / name);

    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    places.push_back(pathOf(home) / ".vst3" / name);
    places.push_back(fs::path("/usr/local/lib/vst3") / name);
    places.push_back(fs::path("/usr/lib/vst3") / name);
#endif

    std::vector<juce::File> unique;

    for (const auto& place : places)
    {
        const auto file = fileOf(place.lexically_normal());

        if (std::find(unique.begin(), unique.end(), file) == unique.end())
            unique.push_back(file);
    }

    return unique;
}

juce::File PluginSearch::findBundle()
{
    const auto places = candidates();

    for (const auto& place : places)
#ifdef _WIN32
        // Older installers put the module itself where the bundle folder goes; the loader
        // takes either.
        if (place.exists())
#else
        if (place.isDirectory())
#endif
            return place;

    juce::StringArray looked;

    for (const auto& place : places)
        looked.add(place.getFullPathName());

    throw RenderError("no " + bundleName().toStdString() + " found in " +
                      looked.joinIntoString(", ").toStdString() + "; name one with --plugin PATH");
}
