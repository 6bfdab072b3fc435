// The built LV2 bundle as lilv reads it, the library behind most LV2 hosts' plug-in lists:
// lv2info (lilv-utils) files the plug-in with the distortion effects. LV2_PATH holds only the
// bundle and the LV2 core vocabulary, which names the classes, so that no installed copy of the
// plug-in can answer instead.

#include "MallowIdentity.h"
#include "host/BundlePaths.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{

// The LV2 core vocabulary's bundle as Debian's lv2-dev installs it.
juce::File coreVocabulary()
{
    for (const char* folder : {"/usr/lib/lv2", "/usr/local/lib/lv2"})
        if (const auto bundle = juce::File(folder).getChildFile("core.lv2"); bundle.isDirectory())
            return bundle;
    return {};
}

// The value of the first "Name: value" line of lv2info's report.
juce::String reportLine(const juce::String& report, const juce::String& name)
{
    juce::StringArray lines;
    lines.addLines(report);
    for (const auto& line : lines)
        if (line.trim().startsWith(name + ":"))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

TEST(LV2Class, LilvFilesThePluginWithTheDistortionEffects)
{
    const auto core = coreVocabulary();
    ASSERT_TRUE(core.isDirectory()) << "no LV2 core vocabulary (Debian: lv2-dev)";

    // A folder of links: the one place lilv searches.
    const auto path = juce::File::createTempFile("lv2-path");
    ASSERT_TRUE(path.createDirectory());
    const juce::File bundle(mallow::test::lv2BundlePath());
    ASSERT_TRUE(bundle.createSymbolicLink(path.getChildFile(bundle.getFileName()), false));
    ASSERT_TRUE(core.createSymbolicLink(path.getChildFile("core.lv2"), false));

    juce::ChildProcess lv2info;
    ASSERT_TRUE(lv2info.start(
        juce::StringArray{"env", "LV2_PATH=" + path.getFullPathName(), "lv2info", mallow::identity::lv2Uri}))
        << "lv2info (lilv-utils) cannot be started";
    const auto report = lv2info.readAllProcessOutput();
    const auto exitCode = lv2info.getExitCode();
    path.deleteRecursively();

    ASSERT_EQ(exitCode, 0u) << report;
    // The report opens with the plug-in's URI; the class shows by the label the LV2 core
    // vocabulary gives it.
    EXPECT_EQ(report.upToFirstOccurrenceOf("\n", false, false), mallow::identity::lv2Uri) << report;
    EXPECT_EQ(reportLine(report, "Class"), "Distortion Plugin") << report;
}

} // namespace
