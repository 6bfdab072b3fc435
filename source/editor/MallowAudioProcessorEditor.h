#pragma once

#include "FreqSplit.h"
#include "NXKnob.h"
#include "NXPeak.h"
#include "NXUICallback.h"
#include "SaturationCore.h"
#include "VTWindowZoom.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

class MallowAudioProcessor;

// The plug-in's fixed 770 × 507 window. It holds no parameter state: user gestures arrive
// through uiValueChanged and go straight to the parameters and the processor's working
// copy, and a 30 ms timer pulls the parameters (through the crossover rules, as the next
// block takes them), the levels and the clip flag back into the controls. The processor
// creates it in createEditor; the host destroys it.
class MallowAudioProcessorEditor : public juce::AudioProcessorEditor, public NXUICallback, public juce::Timer
{
public:
    static constexpr int editorWidth = 770;
    static constexpr int editorHeight = 507;
    static constexpr int refreshIntervalMs = 30;

    explicit MallowAudioProcessorEditor(MallowAudioProcessor& owner);
    ~MallowAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void uiValueChanged(void* sender, int index, float value) override;
    void timerCallback() override;

    // Members in the order that matters: the knobs borrow knobFont, so it comes first.
    MallowAudioProcessor& processorRef;
    juce::Font knobFont;
    NXKnob gainInKnob;
    NXKnob gainOutKnob;
    FreqSplit bandDisplay;
    NXPeak inputMeter;
    NXPeak outputMeter;
    VTWindowZoom zoomSelector;

private:
    // A drag is one change gesture per parameter for the host (touch automation, one undo
    // step): it opens with the first value a drag reports for the parameter and closes once
    // the control that reported it has stopped dragging. The controls report no release, so
    // the refresh tick notices it; closing the editor closes whatever is still open.
    void beginGestureIfIdle(int parameterIndex);
    void endGestures(bool keepDragged);
    bool isDraggingControlOf(int parameterIndex) const;

    std::array<bool, mallow::saturation::numParameters> gestureOpen{};

    // Made with the editor and gone with it: a font kept for the whole process would hold
    // its typeface past the framework's shutdown inside the plug-in library.
    const juce::Font versionFont;

    // The background stretched to the window at the device's pixel scale, redrawn only when
    // the art or the scale changes: stretching the art on every paint cost most of the
    // editor's refresh time.
    const juce::Image& stretchedBackground(const juce::Image& art, float pixelScale);

    juce::Image backgroundArt;
    juce::Image backgroundStretched;
    float backgroundScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MallowAudioProcessorEditor)
};
