/*
 * Turns the bundle locations the build defines into plain paths: the VST3 folder is resolved
 * through juce::File, its module path is built inside it for Windows or Linux, the hosted path
 * picks one of these two, and the LV2 path is empty when the build defines no LV2 bundle.
 */
#include "BundlePaths.h"

#include "MallowIdentity.h"

#include <juce_core/juce_core.h>

namespace mallow::test
{

std::string vst3BundlePath()
{
    // juce::File folds the trailing "/.." parts away.
    return juce::File(juce::String(MALLOW_VST3_BUNDLE)).getFullPathName().toStdString();
}

std::string vst3BinaryPath()
{
    const juce::String name(mallow::identity::productName);
#if JUCE_WINDOWS
    const auto module = "Contents/x86_64-win/" + name + ".vst3";
#else
    const auto module = "Contents/x86_64-linux/" + name + ".so";
#endif
    return juce::File(juce::String(vst3BundlePath())).getChildFile(module).getFullPathName().toStdString();
}

std::string vst3HostedPath()
{
#if JUCE_WINDOWS
    return vst3BinaryPath();
#else
    return vst3BundlePath();
#endif
}

std::string lv2BundlePath()
{
#ifdef MALLOW_LV2_BUNDLE
    return juce::File(juce::String(MALLOW_LV2_BUNDLE)).getFullPathName().toStdString();
#else
    return {};
#endif
}

} // namespace mallow::test
