#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

// The tool keeps every path as UTF-8 text. std::filesystem takes a plain std::string in the
// system's narrow encoding, which on Windows is the ANSI code page, not UTF-8: these go through
// u8path and u8string so that a name like "Café.wav" survives on every platform.

inline std::filesystem::path pathFromUtf8(const std::string& text)
{
    return std::filesystem::u8path(text);
}

inline std::string utf8Of(const std::filesystem::path& path)
{
    return path.u8string();
}

inline std::filesystem::path pathOf(const juce::File& file)
{
    return pathFromUtf8(file.getFullPathName().toStdString());
}

inline juce::File fileOf(const std::filesystem::path& path)
{
    return juce::File(juce::String::fromUTF8(utf8Of(path).c_str()));
}
