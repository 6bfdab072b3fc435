#pragma once

// Where the build put the bundles under test. The build passes the VST3 folder as
// ".../Contents/<platform folder>/../.."; these are the resolved, plain paths.

#include <string>

namespace mallow::test
{

// The VST3 bundle folder.
std::string vst3BundlePath();

// The bundle's module: Contents/x86_64-linux/Mallow.so on Linux,
// Contents/x86_64-win/Mallow.vst3 on Windows.
std::string vst3BinaryPath();

// What JUCE's VST3 host takes as the plug-in's file: the bundle folder on Linux, the module
// inside it on Windows (JUCE 7.0.5 accepts only a file there).
std::string vst3HostedPath();

// The LV2 bundle folder.
std::string lv2BundlePath();

} // namespace mallow::test
