// The Standalone program started where there is no X display to open: it ends by itself with
// a failure status and one line on stderr that names the display it tried, instead of dying
// on a signal.

#include "host/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using mallow::test::ChildProcess;
using mallow::test::FreshHome;
using mallow::test::waitUntil;

// Whether an X server listens on display number n on this machine (its local socket or its
// lock file).
bool xServerHas(int number)
{
    const auto n = std::to_string(number);
    return juce::File("/tmp/.X11-unix/X" + n).exists() || juce::File("/tmp/.X" + n + "-lock").exists();
}

// A display number no X server on this machine uses.
int unusedDisplayNumber()
{
    int number = 4321;
    while (xServerHas(number))
        ++number;
    return number;
}

struct NoDisplayCase
{
    const char* name;
    // DISPLAY as the program gets it; nothing: unset.
    std::optional<std::string> display;
    // What the message must name: the display the framework falls back to without DISPLAY.
    std::string displayTried;
};

// Failure messages show a case by its name.
void PrintTo(const NoDisplayCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const auto unusedDisplay = ":" + std::to_string(unusedDisplayNumber());

const NoDisplayCase noDisplayCases[] = {
    {"Unset", std::nullopt, ":0.0"},
    {"Empty", std::string(), ":0.0"},
    {"NoServerThere", unusedDisplay, unusedDisplay},
};

class StandaloneWithoutDisplay : public testing::TestWithParam<NoDisplayCase>
{
};

TEST_P(StandaloneWithoutDisplay, EndsWithOneLineOnStderrAndAFailureStatus)
{
    const auto& tested = GetParam();
    if (!tested.display.has_value() || tested.display->empty())
        if (xServerHas(0))
            GTEST_SKIP() << "an X server runs on :0, which the program uses when DISPLAY says nothing";

    FreshHome home;
    ASSERT_TRUE(home.folder.isDirectory());
    const auto errorFile = home.folder.getChildFile("stderr.txt");
    const auto errorPath = errorFile.getFullPathName().toStdString();

    ChildProcess program(MALLOW_STANDALONE_EXE, home.folder, {},
                         [&]
                         {
                             if (tested.display.has_value())
                                 setenv("DISPLAY", tested.display->c_str(), 1);
                             else
                                 unsetenv("DISPLAY");
                             const int fd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                             if (fd >= 0)
                                 dup2(fd, STDERR_FILENO);
                         });
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(waitUntil([&] { return !program.isRunning(); }, std::chrono::seconds(15)))
        << "still running after 15 s";
    const int status = program.waitStatus();
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 127) << "the program could not be started";

    const auto message = errorFile.loadFileAsString().toStdString();
    ASSERT_FALSE(message.empty()) << "nothing on stderr";
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "not one line: " << message;
    EXPECT_NE(message.find("X display"), std::string::npos) << message;
    EXPECT_NE(message.find("\"" + tested.displayTried + "\""), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Display, StandaloneWithoutDisplay, testing::ValuesIn(noDisplayCases),
                         [](const testing::TestParamInfo<NoDisplayCase>& tested)
                         { return tested.param.name; });

} // namespace
