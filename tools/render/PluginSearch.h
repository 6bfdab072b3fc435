#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Where the tool finds the plug-in when no --plugin is given, the way a user expects: the
    bundle that came with this copy of the tool first, then the per-user and system folders. */
namespace PluginSearch
{
/** The places looked at, in order, each a full path to a bundle:
    - the bundle built with this program, when it runs from its build folder;
    - on Linux: PREFIX/lib/vst3 beside an installed PREFIX/bin/mallow-render (a package's own
      bundle), then ~/.vst3, /usr/local/lib/vst3 and /usr/lib/vst3;
    - on Windows: the program's own folder, then the standard VST3 folders
      %LOCALAPPDATA%\Programs\Common\VST3 and %COMMONPROGRAMFILES%\VST3.
    A place listed twice (an install under /usr) appears once. */
std::vector<juce::File> candidates();

/** The first candidate that exists. Throws RenderError naming every place looked at. */
juce::File findBundle();

/** The bundle's folder name, the product name with ".vst3". */
juce::String bundleName();
} // namespace PluginSearch
