#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** A file stream for looking into an input before it is rendered: it notes when a read comes
    back with fewer bytes than asked for (the file ends early), and can show a few bytes of the
    file changed, so that a reader sees a header that says something else. */
class ProbeStream : public juce::InputStream
{
public:
    explicit ProbeStream(std::unique_ptr<juce::InputStream> source);

    /** From now on reads see replacement in place of the file's bytes from position on. */
    void replaceBytes(juce::int64 position, std::vector<unsigned char> replacement);

    /** True once a read since the last clearShortRead() got fewer bytes than it asked for. */
    bool sawShortRead() const { return shortRead; }
    void clearShortRead() { shortRead = false; }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destination, int maxBytes) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 position) override;

private:
    std::unique_ptr<juce::InputStream> source;
    juce::int64 replacedFrom = 0;
    std::vector<unsigned char> replacement;
    bool shortRead = false;
};
