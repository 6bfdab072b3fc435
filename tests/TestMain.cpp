// Test entry point: every test runs with a fresh temporary home, so that nothing a test does
// (settings, installed bundles) reaches the user's real files. HOME covers Linux; macOS and
// Windows find the application-data folder through the system instead, so the settings of
// the test build are pointed at the temporary home as well (MALLOW_TEST_APPLICATION_DATA,
// read only by builds of the plug-in's classes for tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace
{
namespace fs = std::filesystem;

// A new, empty folder of our own under the system's temporary folder; empty on failure.
fs::path makeTemporaryHome()
{
    std::error_code error;
    const auto parent = fs::temp_directory_path(error);
    if (error)
        return {};

    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = "mallow-test-home-" + std::to_string(entropy()) + std::to_string(entropy());
        const auto candidate = parent / name;
        // false without an error: the name is taken, try another.
        if (fs::create_directory(candidate, error))
        {
            fs::permissions(candidate, fs::perms::owner_all, error);
            return error ? fs::path() : candidate;
        }
        if (error)
            return {};
    }
    return {};
}

bool setVariable(const char* name, const fs::path& value)
{
#ifdef _WIN32
    return _putenv_s(name, value.string().c_str()) == 0;
#else
    return setenv(name, value.c_str(), 1) == 0;
#endif
}
} // namespace

int main(int argc, char** argv)
{
    const auto home = makeTemporaryHome();
    if (home.empty())
        return 1;

    const bool pointed = setVariable("HOME", home)
#ifndef _WIN32
                         && setVariable("XDG_CONFIG_HOME", home / ".config")
#endif
                         && setVariable("MALLOW_TEST_APPLICATION_DATA", home / "application-data");

    int result = 1;
    if (pointed)
    {
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }

    std::error_code ignored;
    fs::remove_all(home, ignored);
    return result;
}
