/*
 * Turns the arguments after the program name into a RenderOptions in one pass, handling options as
 * they appear and collecting the other words as file names. Each --set value must be a plain
 * finite number from 0 to 1. Help or version requests skip the file checks; otherwise one file is
 * the output, and two are input then output.
 */
#include "RenderOptions.h"

#include "RenderError.h"

#include <cmath>
#include <cstdlib>

namespace
{
RenderOptions::ParameterSetting parseSetting(const std::string& text)
{
    const auto equals = text.find('=');

    // equals == 0 rejects an empty name such as "=0.5"; an empty value after '=' passes here and
    // is rejected below.
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--set expects NAME=VALUE, got \"" + text + "\"");

    RenderOptions::ParameterSetting setting;
    setting.name = text.substr(0, equals);
    const std::string valueText = text.substr(equals + 1);

    // strtod alone would accept "0.5abc", "nan" and "inf"; only a plain finite number will do.
    const char* begin = valueText.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);

    if (valueText.empty() || end == begin || *end != '\0' || !std::isfinite(value))
        throw RenderError("value of \"" + setting.name + "\" is not a number: \"" + valueText + "\"");

    if (value < 0.0 || value > 1.0)
        throw RenderError("value of \"" + setting.name + "\" must be between 0 and 1, got " + valueText);

    setting.value = static_cast<float>(value);
    return setting;
}
} // namespace

const char* RenderOptions::usageLine()
{
    return "usage: mallow-render [IN] OUT.wav|OUT.aiff|OUT.flac [--set \"NAME=VALUE\"]... [--plugin "
           "PATH.vst3]";
}

RenderOptions RenderOptions::parse(const std::vector<std::string>& args)
{
    RenderOptions options;
    std::vector<std::string> files;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];

        // Advancing i consumes the value, so "--plugin x.vst3" does not reread "x.vst3" as a file;
        // a trailing "--plugin" throws.
        const auto takeValue = [&]() -> const std::string&
        {
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value");

            return args[++i];
        };

        if (arg == "-h" || arg == "--help")
            options.showHelp = true;
        else if (arg == "--version")
            options.showVersion = true;
        else if (arg == "--set")
            options.settings.push_back(parseSetting(takeValue()));
        else if (arg == "--plugin")
            options.pluginPath = takeValue();
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option " + arg);
        else
            files.push_back(arg);
    }

    // Returning early means "--help" alone succeeds even though no output file was given.
    if (options.showHelp || options.showVersion)
        return options;

    if (files.empty())
        throw UsageError("no output file given");

    if (files.size() > 2)
        throw UsageError("too many files: expected [IN] OUT");

    for (const auto& file : files)
        if (file.empty())
            throw UsageError("empty file name");

    // Example: "a.wav b.flac" gives input "a.wav" and output "b.flac"; with only "b.flac" the
    // input stays empty.
    if (files.size() == 2)
        options.inputPath = files[0];

    options.outputPath = files.back();
    return options;
}
