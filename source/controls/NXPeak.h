#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Horizontal segmented level meter with an optional latched clip mark. The owner writes
// `level` and sets `clipLit` on its refresh; a click clears the clip mark of a meter that has
// one. The strip image's pixel size is the meter's drawing size.
class NXPeak : public juce::Component
{
public:
    NXPeak();
    ~NXPeak() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // For the owner's refresh: repaints only when the lit width or the clip mark would be drawn
    // differently from the last paint, so an unchanged meter costs nothing.
    void repaintIfChanged();

    juce::Image image;
    bool clipEnabled = false;
    juce::Image clipImage;
    int clipGap = 0;
    float level = 0.0f;
    bool clipLit = false;

private:
    // What paint draws, reduced to what changes its pixels: the lit columns clipped to the
    // strip (levels past its end all light the whole strip) and whether a clip mark is shown.
    struct Shown
    {
        int litColumns;
        bool clipMark;
        bool operator==(const Shown& other) const
        {
            return litColumns == other.litColumns && clipMark == other.clipMark;
        }
    };
    Shown shown() const;

    Shown painted{-1, false}; // -1 until the first paint, so the first refresh repaints
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NXPeak)
};
