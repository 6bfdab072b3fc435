// The editor of the built VST3 bundle opened the way a DAW opens it: JUCE's VST3 hosting asks
// the hosted instance for its view, the view goes into a window on the X display the suite
// runs on, and real pointer events from the X server drive the plug-in's controls.

#include "MallowIdentity.h"
#include "host/BundlePaths.h"
#include "host/XDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using mallow::test::closeTo;
using mallow::test::hex;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Where the plug-in keeps its per-user settings on Linux, worked out independently of it.
juce::File settingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile(mallow::identity::companyName)
        .getChildFile(mallow::identity::productName)
        .getChildFile(mallow::identity::settingsFileName);
}

// Helpers return their outcome for the test to assert on: an assertion inside a helper would
// end only the helper.
testing::AssertionResult writeZoomSetting(const juce::String& percent)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    juce::PropertiesFile file(settingsFile(), options);
    file.setValue("Zoom", percent);
    if (!file.save())
        return testing::AssertionFailure() << "cannot write " << settingsFile().getFullPathName();
    return testing::AssertionSuccess();
}

// Runs the message loop until the condition holds or the time is up; returns whether it held.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
}

// A popup menu takes no release in the first 250 ms after it opens (JUCE's PopupMenu): a click
// on a row comes after that, as a user's would.
void letTheMenuSettle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
}

// Runs every message posted so far: the queue is first in, first out, so once a message
// posted now has run, so has everything before it.
void drainMessages()
{
    auto done = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([done] { *done = true; });
    pumpUntil([&] { return *done; });
}

// The host's frame around the plug-in's view.
class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow() : juce::DocumentWindow("Plug-in host", juce::Colours::black, 0, true) {}
};

// One JUCE runtime for the whole program: JUCE's X11 layer cannot be shut down and started
// again in one process. Each test makes its own instance and window and deletes them again.
class HostedEditor : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        mallow::test::prepareXlibForHosting();
        juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    static void TearDownTestSuite() { juceRuntime.reset(); }

    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (xvfb-run)";
        ASSERT_TRUE(x11.isOpen());
        settingsFile().deleteFile();
    }

    void TearDown() override
    {
        closeEditor();
        instance.reset();
        format.reset();
        drainMessages();
        settingsFile().deleteFile();
    }

    // Creates the instance; the plug-in reads its settings file now.
    testing::AssertionResult loadPlugin()
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::String(mallow::test::vst3BundlePath()));
        if (found.size() != 1)
            return testing::AssertionFailure()
                   << found.size() << " plug-ins found in " << mallow::test::vst3BundlePath();

        juce::String error;
        instance = format->createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            return testing::AssertionFailure() << "no instance: " << error;
        return testing::AssertionSuccess();
    }

    // Puts the host-side editor into a window on screen and waits until the plug-in's view
    // is up: its art shows where the given zoom puts it. Returns whether it came up in time.
    bool openEditor(float zoom)
    {
        editor = instance->createEditorIfNeeded();
        if (editor == nullptr)
            return false;

        window = std::make_unique<HostWindow>();
        window->setContentNonOwned(editor, true);
        window->setTopLeftPosition(40, 30);
        window->setVisible(true);
        return pumpUntil([&] { return artShows(zoom); });
    }

    // Closes the plug-in's view as a host does, without leaving a call into a deleted
    // component in the message queue: the framework's embedded X window answers each size
    // change of the plug-in's window with a posted call that holds a plain pointer to it.
    // Letting go of the plug-in's window first stops new ones; draining the queue runs the
    // ones already posted while their target still exists.
    void closeEditor()
    {
        if (editor != nullptr)
            for (auto* child : editor->getChildren())
                if (auto* embedded = dynamic_cast<juce::XEmbedComponent*>(child))
                    embedded->removeClient();
        drainMessages();

        delete editor;
        editor = nullptr;
        window.reset();
        drainMessages();
    }

    juce::Point<int> editorOnScreen(float x, float y, float zoom = 1.0f) const
    {
        return editor->localPointToGlobal(juce::Point<float>(x * zoom, y * zoom)).toInt();
    }

    // A press at an editor point and a move by (dx, dy) in 5-pixel steps, as real pointer
    // events; the X server hands them to the plug-in's window in this order. The button
    // stays down until releaseLeftButton.
    void pressAndMove(juce::Point<int> start, int dx, int dy)
    {
        const auto from = editorOnScreen(float(start.x), float(start.y));
        x11.movePointer(from.x, from.y);
        x11.pressLeftButton();
        const int steps = std::max(std::abs(dx), std::abs(dy)) / 5;
        for (int step = 1; step <= steps; ++step)
            x11.movePointer(from.x + dx * step / steps, from.y + dy * step / steps);
    }

    void drag(juce::Point<int> start, int dx, int dy)
    {
        pressAndMove(start, dx, dy);
        x11.releaseLeftButton();
    }

    void dragUp(juce::Point<int> start, int pixels) { drag(start, 0, -pixels); }

    void click(float x, float y, float zoom)
    {
        const auto at = editorOnScreen(x, y, zoom);
        x11.movePointer(at.x, at.y);
        x11.pressLeftButton();
        x11.releaseLeftButton();
    }

    // The colour the X server shows at an editor point, 0 if it cannot be read.
    std::uint32_t screenPixel(float x, float y, float zoom) const
    {
        const auto at = editorOnScreen(x, y, zoom);
        const auto pixels = x11.grabScreen(at.x, at.y, 1, 1);
        return pixels.empty() ? 0u : pixels.front();
    }

    // The Gain In ring (centre 95, 275, radius 63, stroke 4) is purple from twelve o'clock
    // round to the default 0.6 of a turn and grey beyond: three o'clock is purple, nine
    // o'clock grey.
    struct ArtPoint
    {
        const char* name;
        float x, y;
        std::uint32_t argb;
    };
    static constexpr ArtPoint artPoints[] = {
        {"Gain In ring at three o'clock", 95.0f + 62.5f, 275.5f, 0xff835198u},
        {"Gain In ring at nine o'clock", 95.0f - 62.5f, 275.5f, 0xff333c42u},
    };

    bool artShows(float zoom) const
    {
        for (const auto& point : artPoints)
            if (!closeTo(screenPixel(point.x, point.y, zoom), point.argb))
                return false;
        return true;
    }

    void expectArt(float zoom) const
    {
        for (const auto& point : artPoints)
        {
            const auto shown = screenPixel(point.x, point.y, zoom);
            EXPECT_PRED2(closeTo, shown, point.argb) << point.name << " shows " << hex(shown);
        }
    }

    // What the X server shows of the editor, saved as a PNG under /tmp for a person to look at.
    void saveScreenshot(const std::string& name) const
    {
        const auto origin = editorOnScreen(0.0f, 0.0f);
        const auto pixels = x11.grabScreen(origin.x, origin.y, editor->getWidth(), editor->getHeight());
        if (pixels.empty())
            return;

        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), false);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt(x, y, juce::Colour(pixels[std::size_t(y * image.getWidth() + x)]));

        juce::File file("/tmp/mallow-hosted-editor-" + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    float parameterValue(int index) const { return instance->getParameters()[index]->getValue(); }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceRuntime;
    mallow::test::XDisplay x11;
    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<HostWindow> window;
};

struct ZoomCase
{
    const char* name;
    const char* remembered; // nullptr: no settings file
    int width;
    int height;
    float scale;
};

// Test names and listings show the case by its name.
void PrintTo(const ZoomCase& zoom, std::ostream* out)
{
    *out << zoom.name;
}

class HostedEditorZoom : public HostedEditor, public testing::WithParamInterface<ZoomCase>
{
};

TEST_P(HostedEditorZoom, OpensAtTheRememberedZoom)
{
    const auto& zoom = GetParam();
    if (zoom.remembered != nullptr)
    {
        ASSERT_TRUE(writeZoomSetting(zoom.remembered));
    }

    ASSERT_TRUE(loadPlugin());
    const bool cameUp = openEditor(zoom.scale);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(cameUp) << "the art did not show where this zoom puts it";

    EXPECT_EQ(editor->getWidth(), zoom.width);
    EXPECT_EQ(editor->getHeight(), zoom.height);
    EXPECT_TRUE(editor->isShowing());
    expectArt(zoom.scale);
    saveScreenshot(zoom.name);
}

INSTANTIATE_TEST_SUITE_P(Zooms, HostedEditorZoom,
                         testing::Values(ZoomCase{"NoSettingsFile", nullptr, 770, 507, 1.0f},
                                         ZoomCase{"Remembered200", "200", 1540, 1014, 2.0f},
                                         ZoomCase{"Remembered75", "75", 578, 380, 0.75f}),
                         [](const auto& test) { return std::string(test.param.name); });

// The zoom list opens under the button at the top left; its 150 % row is the fourth of six
// 20-pixel rows, from y 20. The host's window follows the plug-in's new size, 770 x 507
// times 1.5, and the file remembers the choice.
TEST_F(HostedEditor, FollowsAZoomChosenWithThePointer)
{
    ASSERT_TRUE(loadPlugin());
    ASSERT_TRUE(openEditor(1.0f));

    click(15.0f, 15.0f, 1.0f);
    ASSERT_TRUE(pumpUntil([&] { return closeTo(screenPixel(10.0f, 90.0f, 1.0f), 0xff000000u); }))
        << "the zoom list did not open";
    letTheMenuSettle();
    click(46.0f, 90.0f, 1.0f);

    EXPECT_TRUE(
        pumpUntil([&] { return editor->getWidth() == 1155 && std::abs(editor->getHeight() - 760) <= 1; }))
        << editor->getWidth() << " x " << editor->getHeight();
    EXPECT_TRUE(pumpUntil([&] { return artShows(1.5f); }));
    expectArt(1.5f);
    saveScreenshot("chosen-150");

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsCompressedBinary;
    EXPECT_EQ(juce::PropertiesFile(settingsFile(), options).getValue("Zoom"), "150");
}

// Closing the view right after the plug-in resized it must leave no queued call into the
// deleted host window behind (the sanitizer run reports one as a use after free). Each round
// opens at the zoom the last one chose and picks the other: 150 % from 100 %, then back.
TEST_F(HostedEditor, ClosesRightAfterAZoomChangeWithoutAStaleCall)
{
    struct Round
    {
        float zoom;
        float rowY; // the middle of the row to choose: 150 % is row 3, 100 % row 1
        int widthAfter;
    };
    const Round rounds[] = {{1.0f, 90.0f, 1155}, {1.5f, 50.0f, 770}};

    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(testing::Message() << "round " << i);
        const auto& round = rounds[i % 2];
        ASSERT_TRUE(loadPlugin());
        ASSERT_TRUE(openEditor(round.zoom));

        click(15.0f, 15.0f, round.zoom);
        ASSERT_TRUE(
            pumpUntil([&] { return closeTo(screenPixel(10.0f, round.rowY, round.zoom), 0xff000000u); }))
            << "the zoom list did not open";
        letTheMenuSettle();
        click(46.0f, round.rowY, round.zoom);
        EXPECT_TRUE(pumpUntil([&] { return editor->getWidth() == round.widthAfter; })) << editor->getWidth();

        closeEditor();
        instance.reset();
        format.reset();
    }
}

struct DragCase
{
    const char* name;
    int x, y; // press point in editor coordinates
    int pixelsUp;
    int parameter;
    float expected;
};

void PrintTo(const DragCase& drag, std::ostream* out)
{
    *out << drag.name;
}

class HostedEditorDrag : public HostedEditor, public testing::WithParamInterface<DragCase>
{
};

// Real button and motion events from the X server reach the plug-in's own window: its JUCE
// copy watches its X connection through the host's run loop, which the message loop serves.
TEST_P(HostedEditorDrag, MovesTheHostedParameter)
{
    const auto& drag = GetParam();
    ASSERT_TRUE(loadPlugin());
    ASSERT_TRUE(openEditor(1.0f));

    const float before = parameterValue(drag.parameter);
    dragUp({drag.x, drag.y}, drag.pixelsUp);

    EXPECT_TRUE(pumpUntil([&] { return std::abs(parameterValue(drag.parameter) - drag.expected) < 0.01f; }))
        << "the parameter stayed at " << parameterValue(drag.parameter) << ", from " << before;
    EXPECT_NEAR(parameterValue(drag.parameter), drag.expected, 0.01f);
}

// Knobs move 0.0035 per pixel from their defaults (0.6, 0.2) and stop at 1. A band gain edge
// moves one part in 365 (the display's height) per pixel: the high band's top edge, at 0.3,
// sits at y = 106 + 0.7 * 365 and right of the mid crossover.
INSTANTIATE_TEST_SUITE_P(Controls, HostedEditorDrag,
                         testing::Values(DragCase{"GainInKnob", 95, 275, 100, 0, 0.95f},
                                         DragCase{"GainOutKnob", 673, 275, 100, 1, 0.55f},
                                         DragCase{"GainInKnobToItsTop", 95, 275, 150, 0, 1.0f},
                                         DragCase{"HighBandTopEdge", 550, 361, 100, 6,
                                                  0.3f + 100.0f / 365.0f}),
                         [](const auto& test) { return std::string(test.param.name); });

// What the host hears of the seven parameters, as JUCE's hosting reports the plug-in's
// beginEdit, performEdit and endEdit.
class HostLog : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { add(index, 'v'); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        add(index, 'b');
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        add(index, 'e');
    }

    // One parameter's events in order, a run of value changes written once: "bve" is a
    // gesture around its values, "" nothing at all.
    std::string of(int index) const
    {
        std::string shape;
        for (const auto& [parameter, kind] : events)
            if (parameter == index && !(kind == 'v' && !shape.empty() && shape.back() == 'v'))
                shape += kind;
        return shape;
    }

    bool has(int index, char kind) const
    {
        return std::find(events.begin(), events.end(), std::pair{index, kind}) != events.end();
    }

private:
    void add(int index, char kind)
    {
        if (index >= 0 && index < 7)
            events.emplace_back(index, kind);
    }

    std::vector<std::pair<int, char>> events;
};

struct GestureCase
{
    const char* name;
    int x, y; // press point in editor coordinates
    int dx, dy;
    std::vector<int> parameters; // the ones the drag moves
};

void PrintTo(const GestureCase& gesture, std::ostream* out)
{
    *out << gesture.name;
}

class HostedEditorGesture : public HostedEditor, public testing::WithParamInterface<GestureCase>
{
};

// Each parameter a drag moves gets one gesture, begun before its first value and ended after
// its last; the others hear nothing.
TEST_P(HostedEditorGesture, WrapsTheDragsValuesInOneGesturePerParameter)
{
    const auto& gesture = GetParam();
    ASSERT_TRUE(loadPlugin());
    ASSERT_TRUE(openEditor(1.0f));

    HostLog host;
    instance->addListener(&host);
    drag({gesture.x, gesture.y}, gesture.dx, gesture.dy);

    const auto allEnded = [&]
    {
        return std::all_of(gesture.parameters.begin(), gesture.parameters.end(),
                           [&](int index) { return host.has(index, 'e'); });
    };
    EXPECT_TRUE(pumpUntil(allEnded)) << "no end of the gesture";
    // Room for anything stray to come after the end: the editor refreshes every 30 ms.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    instance->removeListener(&host);

    for (int index = 0; index < 7; ++index)
    {
        const bool moved = std::find(gesture.parameters.begin(), gesture.parameters.end(), index) !=
                           gesture.parameters.end();
        EXPECT_EQ(host.of(index), moved ? "bve" : "") << "parameter " << index;
    }
}

// The defaults put the crossovers at x = 178 + 413 x root: 415.3 ("Low Freq" 0.33) and 513.5
// ("Mid Freq" 0.66), their handles at x 408 and 506 from y 88, 13 high; the gain edges at
// y = 106 + 365 x (1 - gain): 398 (low, 0.2), 252 (mid, 0.6), 361.5 (high, 0.3).
INSTANTIATE_TEST_SUITE_P(Controls, HostedEditorGesture,
                         testing::Values(GestureCase{"GainInKnob", 95, 275, 0, -20, {0}},
                                         GestureCase{"GainOutKnob", 673, 275, 0, -20, {1}},
                                         GestureCase{"LowCrossoverLine", 415, 300, -30, 0, {2}},
                                         GestureCase{"MidCrossoverHandle", 513, 94, 20, 0, {3}},
                                         GestureCase{"LowBandTopEdge", 278, 398, 0, -20, {4}},
                                         GestureCase{"MidBandTopEdge", 465, 252, 0, -20, {5}},
                                         GestureCase{"HighBandTopEdge", 550, 361, 0, -20, {6}},
                                         GestureCase{"MiddleBand", 465, 400, -20, 0, {2, 3}}),
                         [](const auto& test) { return std::string(test.param.name); });

// A host may close the window while the button is still down: the gestures that the drag
// opened are ended with the editor, none is left open.
TEST_F(HostedEditor, ClosingMidDragEndsTheOpenGestures)
{
    ASSERT_TRUE(loadPlugin());
    ASSERT_TRUE(openEditor(1.0f));

    HostLog host;
    instance->addListener(&host);
    pressAndMove({465, 400}, -20, 0); // the middle band: both crossovers
    EXPECT_TRUE(pumpUntil([&] { return host.has(2, 'v') && host.has(3, 'v'); }));
    EXPECT_EQ(host.of(2), "bv");
    EXPECT_EQ(host.of(3), "bv");

    closeEditor();
    x11.releaseLeftButton();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    instance->removeListener(&host);
    EXPECT_EQ(host.of(2), "bve");
    EXPECT_EQ(host.of(3), "bve");
}

// A project reopened with the engine stopped: the host restores the state, no block runs, and
// the editor shows the restored values and drags on from them.
TEST_F(HostedEditor, ShowsAndDragsOnFromAStateTheHostRestored)
{
    // Gain In 0.4 leaves the ring grey at six o'clock, where the default 0.6 is purple, and
    // keeps the colours that openEditor waits for. Roots 0.5 and 0.75: the crossover rules keep
    // every value.
    const float stored[] = {0.4f, 0.5f, 0.25f, 0.5625f, 0.2f, 0.6f, 0.5f};
    ASSERT_TRUE(loadPlugin());
    for (int i = 0; i < 7; ++i)
        instance->getParameters()[i]->setValueNotifyingHost(stored[i]);
    juce::MemoryBlock project;
    instance->getStateInformation(project);
    instance.reset();
    format.reset();

    ASSERT_TRUE(loadPlugin());
    ASSERT_EQ(parameterValue(0), 0.6f) << "a new instance starts at the defaults";
    instance->setStateInformation(project.getData(), (int)project.getSize());
    for (int i = 0; i < 7; ++i)
        ASSERT_NEAR(parameterValue(i), stored[i], 1e-6f) << "parameter " << i;

    ASSERT_TRUE(openEditor(1.0f));
    const auto sixOClock = [&] { return screenPixel(95.0f, 275.5f + 62.5f, 1.0f); };
    EXPECT_TRUE(pumpUntil([&] { return closeTo(sixOClock(), 0xff333c42u); }))
        << "the Gain In ring shows " << hex(sixOClock()) << " at six o'clock";
    saveScreenshot("restored");

    // 20 pixels up: 0.0035 per pixel on the knob, 1/365 on the high band's edge, which lies at
    // y = 106 + 365 x (1 - 0.5) = 288.5.
    dragUp({95, 275}, 20);
    EXPECT_TRUE(pumpUntil([&] { return std::abs(parameterValue(0) - 0.47f) < 1e-4f; }))
        << "Gain In went to " << parameterValue(0);
    dragUp({550, 288}, 20);
    EXPECT_TRUE(pumpUntil([&] { return std::abs(parameterValue(6) - (0.5f + 20.0f / 365.0f)) < 1e-4f; }))
        << "Gain High went to " << parameterValue(6);
}
} // namespace
