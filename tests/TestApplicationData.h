#pragma once

// The folder that stands in for the user's application-data folder in the test build of the
// plug-in's classes: made by the test main inside its temporary home (see TestMain.cpp), on
// every platform, so that tests compute the settings' place without touching the real one.
#include <juce_core/juce_core.h>

namespace mallow::test
{
inline juce::String applicationDataVariable()
{
    return juce::SystemStats::getEnvironmentVariable("MALLOW_TEST_APPLICATION_DATA", {});
}

inline juce::File applicationDataFolder()
{
    return juce::File(applicationDataVariable());
}
} // namespace mallow::test
