// The editor's refresh in a window: which areas each tick and each gesture ask to have
// repainted, and that the window then shows exactly what a repaint of the whole window shows,
// at every zoom.

#include "MallowAudioProcessor.h"
#include "MallowAudioProcessorEditor.h"
#include "ui/OffscreenWindow.h"
#include "ui/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace mallow::test;
namespace P = mallow::saturation;

// Areas of the editor, worked out from its layout: the 413 x 365 crossover display at
// (178, 106), its handles 18 pixels above it.
const juce::Rectangle<int> inputMeterArea{30, 116, 133, 18};
const juce::Rectangle<int> outputMeterArea{608, 117, 145, 18};
const juce::Rectangle<int> gainInKnobArea{30, 210, 130, 130};
const juce::Rectangle<int> gainOutKnobArea{608, 210, 130, 130};
const juce::Rectangle<int> displayArea{178, 106, 413, 365};
// The handle row runs from the tip offset, 7 pixels left of the display, to the far edge of a
// 15-pixel handle at position 1: 171 + 428 = 599 = 584 + 15.
const juce::Rectangle<int> handleRow{178 - 7, 88, 413 + 15, 13};

// Display rows top to bottom − 1 across the display. A band level L lights rows
// trunc(365 − 365 L) to 364 of its bar.
juce::Rectangle<int> displayRows(int top, int bottom)
{
    // The bottom is exclusive: displayRows(182, 365) covers rows 182 to 364.
    return {178, 106 + top, 413, bottom - top};
}

// Parameterised by the desktop's global scale factor. One GUI initialiser serves the whole suite.
class EditorRepaint : public testing::TestWithParam<float>
{
public:
    static void SetUpTestSuite() { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juceInit.reset(); }

    void SetUp() override
    {
        // The zoom is set before the editor is built, so it is laid out at that zoom from the
        // start.
        juce::Desktop::getInstance().setGlobalScaleFactor(GetParam());
        processor = std::make_unique<MallowAudioProcessor>();
        // Each value goes both through the host path and into paramValues, so the parameters and
        // the processor's stored values agree from the first tick.
        const float working[] = {0.6f, 0.4f, 0.09f, 0.49f, 0.3f, 0.5f, 0.4f};
        // Set as a host sets them; the editor shows the parameters.
        for (int i = 0; i < 7; ++i)
        {
            processor->parameter(i).setValueNotifyingHost(working[i]);
            processor->paramValues[(size_t)i].store(working[i]);
        }
        // setRms writes only slot 0 of each level's windows, and one channel is declared to go
        // with it.
        processor->lastNumChannels.store(1);
        editor = std::make_unique<MallowAudioProcessorEditor>(*processor);
        editor->stopTimer(); // ticks are run by hand
        window = std::make_unique<OffscreenWindow>(*editor);
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
        processor.reset();
        // Reset so that tests after this suite run at a scale of 1.
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    }

    void setRms(int kind, float rms) { processor->levelWindows[kind][0].rms.store(rms); }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    std::unique_ptr<MallowAudioProcessor> processor;
    std::unique_ptr<MallowAudioProcessorEditor> editor;
    std::unique_ptr<OffscreenWindow> window;
};

// What a step may repaint: nothing at all, exactly the listed areas (each of them touched,
// nothing outside them), anything inside the listed areas, or anything.
enum class Repaints
{
    nothing,
    exactly,
    within,
    anything
};

// One scripted step: an action on the fixture and editor, the number of repetitions, and which
// repaint each repetition may ask for.
struct Step
{
    const char* name;
    int times; // the action is repeated, and checked after each repetition
    std::function<void(EditorRepaint&, MallowAudioProcessorEditor&)> action;
    Repaints repaints;
    std::vector<juce::Rectangle<int>> areas;
};

// Runs one timer tick by hand, since the editor's own timer is stopped in SetUp.
void tick(EditorRepaint&, MallowAudioProcessorEditor& e)
{
    e.timerCallback();
}

// The first differing pixel of two images of the same size, or nothing.
std::string firstDifference(const juce::Image& shown, const juce::Image& expected)
{
    // Compares whole rows with memcmp first and scans a row pixel by pixel only when it differs.
    // An empty string means the images match. Both images must share size and format.
    const juce::Image::BitmapData a(shown, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(expected, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height; ++y)
    {
        if (std::memcmp(a.getLinePointer(y), b.getLinePointer(y), (size_t)(a.width * a.pixelStride)) == 0)
            continue;
        for (int x = 0; x < a.width; ++x)
            if (a.getPixelColour(x, y) != b.getPixelColour(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                       a.getPixelColour(x, y).toDisplayString(true).toStdString() + " instead of " +
                       b.getPixelColour(x, y).toDisplayString(true).toStdString();
    }
    return {};
}
} // namespace

// The steps run in order on one editor, so each builds on the state the last one left: levels
// decaying, the clip mark latched, the low handle moved. After every repetition the dirty region
// is checked against the step's rule and then painted, and the window must equal a full repaint at
// the current zoom.
TEST_P(EditorRepaint, EachTickRepaintsOnlyWhatChangedAndShowsWhatAFullRepaintShows)
{
    using mallow::saturation::highBandLevel;
    using mallow::saturation::inputLevel;
    using mallow::saturation::lowBandLevel;
    using mallow::saturation::midBandLevel;
    using mallow::saturation::outputLevel;
    using R = Repaints;
    using F = EditorRepaint;
    using E = MallowAudioProcessorEditor;

    const auto allLevels = std::vector<juce::Rectangle<int>>{inputMeterArea, outputMeterArea, displayArea};

    const Step steps[] = {
        {"idle", 3, tick, R::nothing, {}},
        {"low band rises",
         1,
         [](F& f, E& e)
         {
             // 0.5 lights the low bar from row 182, so rows from there to the bottom are
             // repainted.
             f.setRms(lowBandLevel, 0.5f);
             tick(f, e);
         },
         R::exactly,
         {displayRows(182, 365)}},
        // 0.05 per tick: ten ticks from 0.5 to nothing, each moving the bar's top down.
        {"low band falls",
         10,
         [](F& f, E& e)
         {
             f.setRms(lowBandLevel, 0.0f);
             tick(f, e);
         },
         R::exactly,
         {displayRows(182, 365)}},
        {"low band out", 1, tick, R::nothing, {}},
        {"mid band and both meters rise",
         1,
         [](F& f, E& e)
         {
             f.setRms(inputLevel, 0.3f);
             f.setRms(outputLevel, 0.3f);
             // 0.4 lights the mid bar from 365 − 146 = 219.
             f.setRms(midBandLevel, 0.4f);
             tick(f, e);
         },
         R::exactly,
         {inputMeterArea, outputMeterArea, displayRows(219, 365)}},
        {"levels hold", 2, tick, R::nothing, {}},
        {"output clips",
         1,
         [](F& f, E& e)
         {
             // The clip mark shows only in the output meter.
             f.processor->outputClipped.store(1);
             tick(f, e);
         },
         R::exactly,
         {outputMeterArea}},
        {"clip mark stays latched", 2, tick, R::nothing, {}},
        {"clip mark clicked out",
         1,
         [](F&, E& e) {
             // Pressing the output meter clears the latched mark and repaints only that meter.
             press(e.outputMeter, {20.0f, 9.0f});
         },
         R::exactly,
         {outputMeterArea}},
        {"meters rise past the strip's end",
         1,
         [](F& f, E& e)
         {
             f.setRms(inputLevel, 0.8f);
             f.setRms(outputLevel, 0.8f);
             tick(f, e);
         },
         R::exactly,
         {inputMeterArea, outputMeterArea}},
        // √1.4 = 1.18 lights more than the 133-pixel strip, as 1.2 did; so does 1.18 − 0.048.
        {"meters move beyond the strip's end",
         1,
         [](F& f, E& e)
         {
             f.setRms(inputLevel, 0.7f);
             f.setRms(outputLevel, 0.7f);
             tick(f, e);
         },
         R::nothing,
         {}},
        {"meters start falling beyond the strip's end",
         1,
         [](F& f, E& e)
         {
             f.setRms(inputLevel, 0.0f);
             f.setRms(outputLevel, 0.0f);
             tick(f, e);
         },
         R::nothing,
         {}},
        {"meters fall", 3, tick, R::exactly, {inputMeterArea, outputMeterArea}},
        {"knob dragged",
         1,
         [](F&, E& e)
         {
             press(e.gainInKnob, {65.0f, 65.0f});
             // 20 pixels up on the knob repaints only the knob while the meters stand still.
             dragTo(e.gainInKnob, {65.0f, 65.0f}, {65.0f, 45.0f});
         },
         R::exactly,
         {gainInKnobArea}},
        {"tick while the knob is held", 1, tick, R::within, {inputMeterArea, outputMeterArea}},
        {"knob released",
         1,
         [](F&, E& e) {
             release(e.gainInKnob, {65.0f, 65.0f}, {65.0f, 45.0f});
         },
         R::nothing,
         {}},
        {"the other knob follows its value",
         1,
         [](F& f, E& e)
         {
             // A host change of the other gain shows at the next tick, repainting at most that
             // knob and the meters.
             f.processor->parameter(P::gainOut).setValueNotifyingHost(0.2f);
             tick(f, e);
         },
         R::within,
         {gainOutKnobArea, inputMeterArea, outputMeterArea}},
        // The mid gain's edge is at 1 − 0.5 of the height; pressing there and dragging up.
        {"mid gain dragged",
         1,
         [](F&, E& e)
         {
             press(e.bandDisplay, {200.0f, 182.0f});
             dragTo(e.bandDisplay, {200.0f, 182.0f}, {200.0f, 150.0f});
         },
         R::exactly,
         {displayArea}},
        // 0.6f × 365 comes out just above 219 in single precision: rows 145 on.
        {"high band moves while the display is held",
         1,
         [](F& f, E& e)
         {
             f.setRms(highBandLevel, 0.6f);
             tick(f, e);
         },
         R::within,
         {displayRows(145, 365), inputMeterArea, outputMeterArea}},
        {"display released",
         1,
         [](F& f, E& e)
         {
             // Releasing the display and ticking repaints no part of the display.
             release(e.bandDisplay, {200.0f, 182.0f}, {200.0f, 150.0f});
             tick(f, e);
         },
         R::within,
         {inputMeterArea, outputMeterArea}},
        {"low handle dragged right",
         1,
         [](F&, E& e)
         {
             // 20 pixels right on the handle moves the low crossover. The handle moves with it, so
             // the handle row is allowed too.
             press(e.bandDisplay.lowHandle, {7.0f, 6.0f});
             dragTo(e.bandDisplay.lowHandle, {7.0f, 6.0f}, {27.0f, 6.0f});
         },
         R::within,
         {displayArea, handleRow}},
        {"handle released",
         1,
         [](F& f, E& e)
         {
             release(e.bandDisplay.lowHandle, {7.0f, 6.0f}, {27.0f, 6.0f});
             tick(f, e);
         },
         R::within,
         {inputMeterArea, outputMeterArea}},
        {"meters settle", 30, tick, R::within, {inputMeterArea, outputMeterArea}},
        {"mid band falls in its moved band",
         1,
         [](F& f, E& e)
         {
             // The mid bar now sits in the band the handle drag moved, but rows are repainted
             // across the whole display, so the bar's new x needs no area of its own.
             f.setRms(midBandLevel, 0.2f);
             tick(f, e);
         },
         R::exactly,
         {displayRows(219, 365)}},
        {"zoom list opened",
         1,
         [](F&, E& e)
         {
             // Opening the list may repaint anywhere.
             press(e.zoomSelector.zoomButton, {9.0f, 9.0f});
             release(e.zoomSelector.zoomButton, {9.0f, 9.0f}, {9.0f, 9.0f});
         },
         R::anything,
         {}},
        {"levels move under the open list",
         1,
         [](F& f, E& e)
         {
             // While the list is open over the editor, levels still repaint only their own areas.
             f.setRms(midBandLevel, 0.5f);
             f.setRms(inputLevel, 0.2f);
             tick(f, e);
         },
         R::exactly,
         {displayRows(182, 365), inputMeterArea}},
        {"idle under the open list", 1, tick, R::nothing, {}},
        {"zoom list closed",
         1,
         [](F&, E& e) {
             // A press on the plate closes the list.
             press(e.zoomSelector.plate, {300.0f, 300.0f});
         },
         R::anything,
         {}},
        {"everything falls to nothing", 30,
         [](F& f, E& e)
         {
             // Every level kind is zeroed each tick, and 30 ticks bring every meter and bar down
             // to nothing.
             for (int kind = 0; kind < mallow::saturation::numLevelKinds; ++kind)
                 f.setRms(kind, 0.0f);
             tick(f, e);
         },
         R::within, allLevels},
        {"idle again", 3, tick, R::nothing, {}},
    };

    for (const auto& step : steps)
    {
        for (int repetition = 0; repetition < step.times; ++repetition)
        {
            SCOPED_TRACE(testing::Message() << step.name << ", repetition " << repetition + 1);
            step.action(*this, *editor);

            const auto dirty = window->dirty();
            juce::RectangleList<int> allowed;
            // Layout areas are converted into window pixels, which scale with the zoom.
            for (const auto& area : step.areas)
                allowed.add(window->toWindowPixels(area));

            switch (step.repaints)
            {
            case Repaints::nothing:
                EXPECT_TRUE(dirty.isEmpty()) << "repainted " << dirty.getBounds().toString();
                break;
            // Every listed area must have been touched, and then the shared within check runs.
            case Repaints::exactly:
                for (const auto& area : step.areas)
                    EXPECT_TRUE(dirty.intersectsRectangle(window->toWindowPixels(area)))
                        << area.toString() << " was not repainted";
                [[fallthrough]];
            case Repaints::within:
                // Each dirty rectangle must lie wholly inside the union of the allowed areas.
                for (const auto& area : dirty)
                    EXPECT_TRUE(allowed.containsRectangle(area)) << "repainted " << area.toString();
                break;
            case Repaints::anything:
                break;
            }

            window->paintDirty();
            const auto difference = firstDifference(window->pixels(), window->paintAll());
            // ASSERT ends the test at the first mismatch, since later steps build on what is
            // shown.
            ASSERT_TRUE(difference.empty()) << difference;
        }
    }
}

// Six zooms, named Percent75 to Percent200 by truncating scale × 100.
INSTANTIATE_TEST_SUITE_P(Zoom, EditorRepaint, testing::Values(1.0f, 0.75f, 1.25f, 1.5f, 1.75f, 2.0f),
                         [](const auto& test)
                         { return "Percent" + std::to_string((int)(test.param * 100)); });
