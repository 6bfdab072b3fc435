/*
 * Passes length, position and seeking straight through to the owned source stream and adds two
 * things in read(): a flag set whenever a read returns fewer bytes than asked for, and an overlay
 * that shows the replacement bytes in place of the source's bytes in the replaced range.
 */
#include "ProbeStream.h"

#include <algorithm>

ProbeStream::ProbeStream(std::unique_ptr<juce::InputStream> sourceStream) : source(std::move(sourceStream)) {}

void ProbeStream::replaceBytes(juce::int64 position, std::vector<unsigned char> bytes)
{
    replacedFrom = position;
    replacement = std::move(bytes);
}

juce::int64 ProbeStream::getTotalLength()
{
    return source->getTotalLength();
}

bool ProbeStream::isExhausted()
{
    return source->isExhausted();
}

int ProbeStream::read(void* destination, int maxBytes)
{
    const auto start = source->getPosition();
    const int got = source->read(destination, maxBytes);

    if (got < maxBytes)
        shortRead = true;

    // Overlay the replaced range on whatever part of it this read covered.
    const auto replacedTo = replacedFrom + (juce::int64)replacement.size();
    const auto from = std::max(start, replacedFrom);
    // Only bytes this read actually returned are overlaid, and std::max keeps a failed read's
    // negative count from writing anything; e.g. replaced from 10 with 4 bytes, a read starting at
    // 8 that got 4 covers 10 and 11, so destination offsets 2 and 3 take replacement[0] and [1].
    const auto to = std::min(start + std::max(got, 0), replacedTo);

    for (auto position = from; position < to; ++position)
        static_cast<unsigned char*>(destination)[position - start] =
            replacement[(size_t)(position - replacedFrom)];

    return got;
}

juce::int64 ProbeStream::getPosition()
{
    return source->getPosition();
}

bool ProbeStream::setPosition(juce::int64 position)
{
    return source->setPosition(position);
}
