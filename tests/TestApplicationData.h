#pragma once

// The folder that stands in for the user's application-data folder in the test build of the
// plug-in's classes: made by the test main inside its temporary home (see TestMain.cpp), on
// every platform, so that tests compute the settings' place without touching the real one.
#include "MallowIdentity.h"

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

// Where the settings go on this platform, worked out independently of the code under test.
inline juce::File settingsMakerFolder()
{
#if JUCE_MAC
    return applicationDataFolder().getChildFile("Application Support").getChildFile(mallow::identity::companyName);
#else
    return applicationDataFolder().getChildFile(mallow::identity::companyName);
#endif
}

inline juce::File settingsProductFolder()
{
    return settingsMakerFolder().getChildFile(mallow::identity::productName);
}

inline juce::File settingsFile()
{
    return settingsProductFolder().getChildFile(mallow::identity::settingsFileName);
}
} // namespace mallow::test
