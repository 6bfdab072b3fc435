#include "PluginSearch.h"

#include "MallowIdentity.h"
#include "RenderError.h"

#include <algorithm>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

juce::File toFile(const fs::path& path)
{
    return juce::File(juce::String(path.lexically_normal().string()));
}

/** The build passes "BUNDLE/Contents/x86_64-linux/../..": fold the dots away. */
fs::path builtBundle()
{
    auto built = fs::path(MALLOW_BUILT_VST3_BUNDLE).lexically_normal();

    if (built.filename().empty()) // "a/b/" names the folder b
        built = built.parent_path();

    return built;
}

/** True when this process is the executable the build made, not a copy installed elsewhere:
    only then does the build folder's bundle belong to it. */
bool runsFromBuildFolder(const fs::path& self)
{
    std::error_code error;
    return fs::equivalent(self, fs::path(MALLOW_BUILT_EXECUTABLE), error) && !error;
}
} // namespace

juce::String PluginSearch::bundleName()
{
    return juce::String(mallow::identity::productName) + ".vst3";
}

std::vector<juce::File> PluginSearch::candidates()
{
    const auto name = bundleName().toStdString();
    std::vector<fs::path> places;
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);

    if (!error)
    {
        if (runsFromBuildFolder(self))
            places.push_back(builtBundle());

        places.push_back(self.parent_path() / ".." / "lib" / "vst3" / name);
    }

    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    places.push_back(fs::path(home.getFullPathName().toStdString()) / ".vst3" / name);
    places.push_back(fs::path("/usr/local/lib/vst3") / name);
    places.push_back(fs::path("/usr/lib/vst3") / name);

    std::vector<juce::File> unique;

    for (const auto& place : places)
    {
        const auto file = toFile(place);

        if (std::find(unique.begin(), unique.end(), file) == unique.end())
            unique.push_back(file);
    }

    return unique;
}

juce::File PluginSearch::findBundle()
{
    const auto places = candidates();

    for (const auto& place : places)
        if (place.isDirectory())
            return place;

    juce::StringArray looked;

    for (const auto& place : places)
        looked.add(place.getFullPathName());

    throw RenderError("no " + bundleName().toStdString() + " found in " +
                      looked.joinIntoString(", ").toStdString() + "; name one with --plugin PATH");
}
