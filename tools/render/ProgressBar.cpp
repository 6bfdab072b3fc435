/*
 * Draws a 40-character bar with a percentage on stderr, redrawing the same line through a carriage
 * return only when the whole percent changes. It stays off for empty work, for renders of three
 * seconds or less, and when stderr is not a terminal. finish() draws 100% and ends the line; the
 * destructor ends a half-drawn line if finish() never ran.
 */
#include "ProgressBar.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{
constexpr double shortestWatchedSeconds = 3.0;
constexpr int barWidth = 40;

bool stderrIsTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}
} // namespace

ProgressBar::ProgressBar(juce::int64 totalSteps, double seconds)
    : total(totalSteps), enabled(totalSteps > 0 && seconds > shortestWatchedSeconds && stderrIsTerminal())
{
}

ProgressBar::~ProgressBar()
{
    // Leaving early (an error) must still end the half-drawn line before the message.
    if (enabled && lastPercent >= 0 && !finished)
        std::fputs("\n", stderr);
}

void ProgressBar::update(juce::int64 done)
{
    if (!enabled)
        return;

    // total is above zero whenever enabled, so this never divides by zero; jlimit caps counts past
    // the total at 100%. E.g. total 1000 and done 333 give 33.
    const auto percent = (int)(100 * juce::jlimit<juce::int64>(0, total, done) / total);

    if (percent != lastPercent)
        draw(percent);
}

void ProgressBar::finish()
{
    if (!enabled || finished)
        return;

    if (lastPercent != 100)
        draw(100);

    std::fputs("\n", stderr);
    finished = true;
}

void ProgressBar::draw(int percent)
{
    lastPercent = percent;
    // E.g. 33% fills 33 × 40 / 100 = 13 of the 40 places, rounded down.
    const int filled = percent * barWidth / 100;
    char bar[barWidth + 1];

    for (int i = 0; i < barWidth; ++i)
        bar[i] = i < filled ? '#' : '.';

    bar[barWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
}
