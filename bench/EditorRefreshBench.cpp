// Cost of an open editor at 100 % zoom: one refresh tick (the timer callback) and the painting
// of what it asked to have repainted, as the message thread does every 30 ms. The editor sits
// in a window whose peer collects the repainted areas and paints them as a native window does,
// clipped to those areas, into an image; only the copy to the screen is left out.
//   idle:   nothing moves, as with the transport stopped.
//   levels: every meter and band level moves on every tick, by enough to change its pixels.
#include "MallowAudioProcessor.h"
#include "MallowAudioProcessorEditor.h"
#include "ui/OffscreenWindow.h"

#include <benchmark/benchmark.h>

namespace
{
void BM_EditorRefreshTick(benchmark::State& state, bool levelsMove)
{
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    MallowAudioProcessor processor;
    processor.lastNumChannels.store(2);
    MallowAudioProcessorEditor editor(processor);
    editor.stopTimer();
    mallow::test::OffscreenWindow window(editor);

    // Let the levels come to rest first, so that the idle case starts idle.
    for (int settle = 0; settle < 40; ++settle)
        editor.timerCallback();
    window.paintDirty();

    int tick = 0;
    for (auto _ : state)
    {
        if (levelsMove)
        {
            // Each level 0.1 lower on every other tick, each at its own height: the meters move
            // by about 6 pixels and the bars by about 18 rows per tick, falling one tick and
            // rising the next.
            const float drop = (tick++ % 2 == 0) ? 0.0f : 0.1f;
            for (int kind = 0; kind < 5; ++kind)
                for (int channel = 0; channel < 2; ++channel)
                    processor.levelWindows[kind][channel].rms.store(0.3f + 0.05f * (float)kind - drop);
        }

        editor.timerCallback();
        window.paintDirty();
        benchmark::DoNotOptimize(window.pixels().getPixelAt(100, 100));
    }
}

BENCHMARK_CAPTURE(BM_EditorRefreshTick, idle, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EditorRefreshTick, levels, true)->Unit(benchmark::kMicrosecond);
} // namespace
