#pragma once

// A program of ours started as a user starts it, with a home folder of the test's own: the
// folder, the child process that is always stopped and reaped, and polling with a deadline.

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mallow::test
{

// Polls the condition until it holds or the time is up; returns whether it held.
template <typename Condition> bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A home folder of the test's own, removed afterwards, so the program starts as on a first
// run: no settings of the plug-in, none of the Standalone window.
class FreshHome
{
public:
    FreshHome()
    {
        std::string path = "/tmp/mallow-standalone-home-XXXXXX";
        if (mkdtemp(path.data()) != nullptr)
            folder = juce::File(path);
    }
    ~FreshHome() { folder.deleteRecursively(); }

    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    juce::File folder;
};

// A child process that is always stopped and reaped, whatever the test does. A program named
// without a folder is looked up on PATH. `inChild` runs in the child just before the program
// replaces it: changes to its environment or its output.
class ChildProcess
{
public:
    ChildProcess(const std::string& path, const juce::File& home,
                 const std::vector<std::string>& arguments = {}, const std::function<void()>& inChild = {})
    {
        const auto homePath = home.getFullPathName().toStdString();
        const auto configPath = home.getChildFile(".config").getFullPathName().toStdString();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        pid = fork();
        if (pid == 0)
        {
            setenv("HOME", homePath.c_str(), 1);
            setenv("XDG_CONFIG_HOME", configPath.c_str(), 1);
            if (inChild)
                inChild();
            execvp(path.c_str(), argv.data());
            _exit(127);
        }
    }

    ~ChildProcess() { stop(); }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const noexcept { return pid > 0; }

    bool isRunning()
    {
        if (pid <= 0)
            return false;
        if (waitpid(pid, &status, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    // How the child ended, as waitpid reports it; meaningful once it is no longer running.
    int waitStatus() const noexcept { return status; }

    // SIGTERM, then SIGKILL if it has not gone within the timeout. Returns whether it ended
    // on the polite request.
    bool stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        if (!isRunning())
            return false;

        kill(pid, SIGTERM);
        if (waitUntil([this] { return !isRunning(); }, timeout))
            return true;

        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return false;
    }

private:
    pid_t pid = -1;
    int status = 0;
};

} // namespace mallow::test
