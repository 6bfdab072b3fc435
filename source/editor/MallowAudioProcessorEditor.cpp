/*
 * Connects the processor to its controls: the constructor fills the knobs, the band display and
 * the meters from the effective parameter values and starts the refresh timer, and the controls
 * report user edits back through uiValueChanged. Each edit opens a host change gesture once per
 * parameter (gestureOpen), and the gesture stays open until a refresh tick finds that parameter's
 * control no longer dragged, or the editor is destroyed. On every tick, timerCallback closes those
 * gestures, copies moved values into controls that are not being dragged, averages the processor's
 * level windows over channels, applies meter ballistics, and lets each control repaint only what
 * it would draw differently. paint draws a background rescaled once per art and pixel scale, then
 * the version text.
 */
#include "MallowAudioProcessorEditor.h"

#include "BinaryData.h"
#include "CrossoverRules.h"
#include "MallowAudioProcessor.h"
#include "MallowIdentity.h"
#include "NamedImage.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace
{
namespace P = mallow::saturation; // the parameter indices

// Only moves above this are copied from the processor into a control, so a value the user
// just set is not fought over by rounding.
constexpr float refreshThreshold = 0.001f;

// Example: a meter at the 1.2 cap with no signal falls to 0 in 1.2 / 0.048 = 25 ticks.
constexpr double meterFallPerTick = 0.048; // subtracted in double precision
constexpr float meterCap = 1.2f;
// Linear fall with no cap: a band level of 1.0 with no signal reaches 0 in 20 ticks.
constexpr float bandLevelFallPerTick = 0.05f;

juce::Font makeKnobFont()
{
    return juce::Font(juce::Typeface::createSystemTypefaceFor(BinaryData::CanterBold_otf,
                                                              (size_t)BinaryData::CanterBold_otfSize));
}

juce::Font makeVersionFont()
{
    return juce::Font(juce::Typeface::createSystemTypefaceFor(BinaryData::InterRegular_ttf,
                                                              (size_t)BinaryData::InterRegular_ttfSize))
        .withHeight(10.0f);
}

// The meter's ballistics: rises at once to √(2 × rms), falls 0.048 per tick, capped at 1.2.
float meterLevel(float previous, float averageRms)
{
    // Example: averageRms 0.02 gives rising √0.04 = 0.2; with previous 0.5 the falling value 0.452
    // is larger and is returned. averageRms 0.8 gives √1.6 ≈ 1.265, which is capped to 1.2.
    const auto rising = std::sqrt(2.0f * averageRms);
    const double falling = juce::jmax(0.0, (double)previous - meterFallPerTick);
    const double level = juce::jmax((double)rising, falling);
    return level > (double)meterCap ? meterCap : (float)level;
}

// Images without an alpha channel count as opaque without a scan; otherwise every pixel is read,
// and the first one whose alpha is below 255 ends the scan.
bool isFullyOpaque(const juce::Image& image)
{
    if (!image.hasAlphaChannel())
        return true;

    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour(x, y).getAlpha() != 255)
                return false;
    return true;
}

// Same rule as meterLevel but on the raw rms, with no square root and no cap: previous 0.4 and rms
// 0.1 give max(0.1, 0.35) = 0.35.
float bandLevel(float previous, float averageRms)
{
    return juce::jmax(averageRms, juce::jmax(0.0f, previous - bandLevelFallPerTick));
}
} // namespace

MallowAudioProcessorEditor::MallowAudioProcessorEditor(MallowAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), processorRef(owner), versionFont(makeVersionFont())
{
    // The editor is sized first, so that the children placed below land inside it.
    setSize(editorWidth, editorHeight);

    knobFont = makeKnobFont();
    // From the parameters, not the working copy: with no block processed yet (a restored
    // session, a stopped engine) the working copy still holds the defaults.
    float current[mallow::saturation::numParameters];
    processorRef.readEffectiveValues(current);
    const auto value = [&current](int index) { return current[index]; };

    // The knobs keep a pointer to the editor's own knobFont member rather than a copy of the font.
    for (auto [knob, x, index] :
         {std::tuple{&gainInKnob, 30, P::gainIn}, std::tuple{&gainOutKnob, 608, P::gainOut}})
    {
        knob->setSize(130, 130);
        knob->font = &knobFont;
        knob->callback = this;
        knob->setTopLeftPosition(x, 210);
        knob->value = value(index);
        knob->repaint();
        addAndMakeVisible(*knob);
    }

    bandDisplay.setTopLeftPosition(178, 106);
    bandDisplay.callback = this;
    bandDisplay.gainLow = value(P::gainLow);
    bandDisplay.repaint();
    bandDisplay.gainMid = value(P::gainMid);
    bandDisplay.repaint();
    bandDisplay.gainHigh = value(P::gainHigh);
    bandDisplay.repaint();
    // Display positions are the square roots of the crossover parameters, the inverse of the
    // squaring in uiValueChanged: a parameter of 0.25 puts the crossover at 0.5 of the width.
    bandDisplay.lowPos = std::sqrt(value(P::lowFreq));
    bandDisplay.positionHandles();
    bandDisplay.repaint();
    bandDisplay.midPos = std::sqrt(value(P::midFreq));
    bandDisplay.positionHandles();
    bandDisplay.repaint();
    addAndMakeVisible(bandDisplay);

    // The handles stand above the display's top edge, so they are the editor's children.
    addAndMakeVisible(bandDisplay.lowHandle);
    addAndMakeVisible(bandDisplay.midHandle);
    // Placed again now that the handles are the editor's children, because positionHandles works
    // from the display's position inside its parent.
    bandDisplay.positionHandles();

    const auto strip =
        juce::ImageCache::getFromMemory(BinaryData::meterstrip_png, BinaryData::meterstrip_pngSize);
    inputMeter.image = strip;
    inputMeter.setSize(strip.getWidth(), strip.getHeight());
    inputMeter.setTopLeftPosition(30, 116);
    addAndMakeVisible(inputMeter);

    outputMeter.image = strip;
    outputMeter.setSize(strip.getWidth(), strip.getHeight());
    outputMeter.setTopLeftPosition(608, 117);
    outputMeter.clipGap = 5;
    outputMeter.clipImage = juce::ImageCache::getFromMemory(BinaryData::peak_png, BinaryData::peak_pngSize);
    outputMeter.clipEnabled = true;
    // Widened to hold the strip, the gap and the clip mark, which NXPeak::paint draws at
    // stripWidth − 12 + clipGap.
    outputMeter.setSize(strip.getWidth() + outputMeter.clipGap + outputMeter.clipImage.getWidth(),
                        strip.getHeight());
    addAndMakeVisible(outputMeter);

    // The timer starts only after every control is set up, because each tick writes into all of
    // them.
    startTimer(refreshIntervalMs);

    zoomSelector.init(this, &processorRef.globalSettings);
}

MallowAudioProcessorEditor::~MallowAudioProcessorEditor()
{
    // A host that closes the window mid-drag must not be left with a gesture in progress.
    endGestures(false);
    stopTimer();
}

void MallowAudioProcessorEditor::paint(juce::Graphics& g)
{
    // Fetched on every paint (from the image cache), so a change of the primary display's
    // scale picks the other variant.
    const auto background = loadNamedImage("bg");
    if (background.isValid())
    {
        // At a physical scale of 2.0 the cached background is built at twice the editor's size in
        // pixels, so the art is not upscaled at blit time.
        const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
        g.drawImage(stretchedBackground(background, pixelScale), getLocalBounds().toFloat(),
                    juce::RectanglePlacement::stretchToFit);
    }

    g.setColour(juce::Colour(0xFFE9E9DEu));
    g.setFont(versionFont);
    g.drawText(juce::String("v") + mallow::identity::versionString,
               juce::Rectangle<float>(262.0f, 43.5f, 60.0f, 12.0f), juce::Justification::centredLeft, true);
}

const juce::Image& MallowAudioProcessorEditor::stretchedBackground(const juce::Image& art, float pixelScale)
{
    // The cache is keyed on the art's pixel data, not the Image object, so a different variant
    // returned by loadNamedImage forces a rebuild, as does any change of scale.
    const bool sameArt = backgroundArt.isValid() && backgroundArt.getPixelData() == art.getPixelData();
    if (sameArt && backgroundScale == pixelScale && backgroundStretched.isValid())
        return backgroundStretched;

    backgroundArt = art;
    backgroundScale = pixelScale;
    // Opaque art (ours is, though stored with alpha) is kept as RGB, which blits without blending.
    backgroundStretched = juce::Image(isFullyOpaque(art) ? juce::Image::RGB : juce::Image::ARGB,
                                      juce::roundToInt((float)getWidth() * pixelScale),
                                      juce::roundToInt((float)getHeight() * pixelScale), true);
    // The scale transform lets the art be drawn into logical bounds while filling the
    // physical-size image.
    juce::Graphics g(backgroundStretched);
    g.addTransform(juce::AffineTransform::scale(pixelScale));
    g.drawImage(art, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    return backgroundStretched;
}

void MallowAudioProcessorEditor::resized()
{
    zoomSelector.zoomButton.setBounds(6, 6, 18, 18);
    zoomSelector.setBounds(6, 20, 80, 120);
}

void MallowAudioProcessorEditor::uiValueChanged(void* sender, int index, float value)
{
    auto& values = processorRef.paramValues;
    const auto setParameter = [this](int parameterIndex, float newValue)
    {
        // Only the first change of a parameter begins a gesture; later changes during the same
        // drag reuse it until endGestures closes it.
        beginGestureIfIdle(parameterIndex);
        processorRef.parameter(parameterIndex).setValueNotifyingHost(newValue);
    };

    if (sender == &gainInKnob || sender == &gainOutKnob)
    {
        const int parameterIndex = sender == &gainInKnob ? P::gainIn : P::gainOut;
        setParameter(parameterIndex, value);
        values[(size_t)parameterIndex].store(value);
        return;
    }

    if (sender != &bandDisplay)
        return;

    switch (index)
    {
    case FreqSplit::lowCrossover:
    {
        // The display moves crossover positions; the parameters hold their squares.
        const float squared = value * value;
        // The host receives the unconstrained square (0.6 → 0.36), while the working copy stores
        // it after the crossover rules, checked against the other crossover's stored value.
        setParameter(P::lowFreq, squared);
        values[P::lowFreq].store(mallow::constrainLowFreq(squared, values[P::midFreq].load()));
        break;
    }
    case FreqSplit::midCrossover:
    {
        const float squared = value * value;
        setParameter(P::midFreq, squared);
        values[P::midFreq].store(mallow::constrainMidFreq(squared, values[P::lowFreq].load()));
        break;
    }
    case FreqSplit::lowGain:
    case FreqSplit::midGain:
    case FreqSplit::highGain:
    {
        // The three gains are reported and stored in the same band order.
        const int parameterIndex = P::gainLow + (index - FreqSplit::lowGain);
        setParameter(parameterIndex, value);
        values[(size_t)parameterIndex].store(value);
        break;
    }
    default:
        break;
    }
}

bool MallowAudioProcessorEditor::isDraggingControlOf(int parameterIndex) const
{
    switch (parameterIndex)
    {
    case P::gainIn:
        return gainInKnob.dragging;
    case P::gainOut:
        return gainOutKnob.dragging;
    default:
        // Every parameter other than the two knob gains belongs to the band display, so any drag
        // on the display keeps all of their open gestures open.
        return bandDisplay.dragging;
    }
}

void MallowAudioProcessorEditor::beginGestureIfIdle(int parameterIndex)
{
    auto& open = gestureOpen[(size_t)parameterIndex];
    if (!open)
    {
        open = true;
        processorRef.parameter(parameterIndex).beginChangeGesture();
    }
}

void MallowAudioProcessorEditor::endGestures(bool keepDragged)
{
    for (int i = 0; i < mallow::saturation::numParameters; ++i)
    {
        auto& open = gestureOpen[(size_t)i];
        // With keepDragged, a gesture survives the tick while its control is still held; the
        // destructor passes false and closes every open gesture.
        if (open && !(keepDragged && isDraggingControlOf(i)))
        {
            open = false;
            processorRef.parameter(i).endChangeGesture();
        }
    }
}

void MallowAudioProcessorEditor::timerCallback()
{
    // Runs first, so a gesture ends on the first tick after the mouse is released.
    endGestures(true);

    // What the next block will take: the parameters through the crossover rules. The working
    // copy lags them whenever no block runs (engine stopped, no audio device).
    float current[mallow::saturation::numParameters];
    processorRef.readEffectiveValues(current);
    const auto value = [&current](int index) { return current[index]; };
    // Example: shown 0.5 and target 0.5008 differ by less than the threshold, so the control is
    // left alone.
    const auto moved = [](float shown, float target) { return std::abs(target - shown) > refreshThreshold; };

    for (auto [knob, index] : {std::pair{&gainInKnob, P::gainIn}, std::pair{&gainOutKnob, P::gainOut}})
    {
        // A dragged control is skipped, so that the processor's value cannot pull it away from the
        // mouse.
        if (!knob->dragging && moved(knob->value, value(index)))
        {
            knob->value = value(index);
            knob->repaint();
        }
    }

    if (!bandDisplay.dragging)
    {
        for (auto [gain, index] :
             {std::pair{&bandDisplay.gainLow, P::gainLow}, std::pair{&bandDisplay.gainMid, P::gainMid},
              std::pair{&bandDisplay.gainHigh, P::gainHigh}})
        {
            if (moved(*gain, value(index)))
            {
                *gain = value(index);
                bandDisplay.repaint();
            }
        }

        for (auto [position, index] :
             {std::pair{&bandDisplay.lowPos, P::lowFreq}, std::pair{&bandDisplay.midPos, P::midFreq}})
        {
            // Converted back from the squared parameter to a display position before comparing.
            const float target = std::sqrt(value(index));
            if (moved(*position, target))
            {
                *position = target;
                bandDisplay.positionHandles();
                bandDisplay.repaint();
            }
        }
    }

    // exchange reads and clears the processor's clip flag in one step, so each clip is seen by
    // exactly one tick; the mark then stays lit until a click clears it.
    const bool clipped = processorRef.outputClipped.exchange(0) != 0;

    float averages[mallow::saturation::numLevelKinds] = {};
    const int channels = processorRef.lastNumChannels.load();
    // With no channels reported, every average stays 0, so the meters and band levels only fall.
    if (channels > 0)
    {
        // Example: with 2 channels at rms 0.3 and 0.5, each contributes half, giving an average of
        // 0.4.
        const float share = 1.0f / (float)channels;
        for (int kind = 0; kind < mallow::saturation::numLevelKinds; ++kind)
            for (int channel = 0; channel < juce::jmin(channels, mallow::saturation::maxChannels); ++channel)
                averages[kind] += processorRef.levelWindows[kind][channel].rms.load() * share;
    }

    // Levels change on most ticks but their pixels seldom do: each control repaints only what
    // it would draw differently, so an idle window repaints nothing.
    inputMeter.level = meterLevel(inputMeter.level, averages[mallow::saturation::inputLevel]);
    inputMeter.repaintIfChanged();

    outputMeter.level = meterLevel(outputMeter.level, averages[mallow::saturation::outputLevel]);
    if (outputMeter.clipEnabled && clipped)
        outputMeter.clipLit = true;
    outputMeter.repaintIfChanged();

    for (auto [level, kind] : {std::pair{&bandDisplay.levelLow, (int)mallow::saturation::lowBandLevel},
                               std::pair{&bandDisplay.levelMid, (int)mallow::saturation::midBandLevel},
                               std::pair{&bandDisplay.levelHigh, (int)mallow::saturation::highBandLevel}})
        *level = bandLevel(*level, averages[kind]);
    // Compares against what was last painted and repaints only the rows each bar gained or lost.
    bandDisplay.repaintChangedLevels();
}
