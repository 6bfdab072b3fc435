/*
 * Checks the plugin editor built on a fresh processor: its size, child stacking order and bounds,
 * how it starts from the parameters, how uiValueChanged turns one control's report into one
 * parameter change plus a constrained working value, and what timerCallback copies back into
 * knobs, crossover display, meters and clip mark. Tests call timerCallback themselves as the
 * refresh tick, and stage processor state directly through its atomics (paramValues, levelWindows,
 * lastNumChannels, outputClipped). Mouse tests drive real drags through the synthetic mouse
 * helpers and record the host's gesture events. Painting is checked with and without the
 * background resource.
 */
#include "MallowAudioProcessor.h"
#include "MallowAudioProcessorEditor.h"
#include "NamedImage.h"
#include "ui/SyntheticMouse.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// One editor on a fresh processor per test; the message manager lives for the suite.
class EditorTest : public ::testing::Test
{
protected:
    // Components need the JUCE message manager, so one GUI initialiser is created for the whole
    // suite and dropped only after the last test.
    static void SetUpTestSuite() { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juceInit.reset(); }

    void SetUp() override
    {
        // The global scale is forced back to 1 before and after each test, so the exact pixel
        // bounds asserted below do not depend on a scale an earlier test left behind.
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
        processor = std::make_unique<MallowAudioProcessor>();
    }

    void TearDown() override
    {
        // The editor goes before the processor it was built on; its destructor still reaches the
        // processor, as ClosingMidDragEndsEveryOpenGesture shows by expecting gesture ends there.
        editor.reset();
        processor.reset();
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
    }

    MallowAudioProcessorEditor& openEditor()
    {
        // Each call replaces any earlier editor; the returned reference stays valid until `editor`
        // is reset.
        editor = std::make_unique<MallowAudioProcessorEditor>(*processor);
        return *editor;
    }

    // The host-facing normalised value, as opposed to workingValue, which reads the processor's
    // working copy straight from its atomic.
    float parameterValue(int index) const { return processor->parameter(index).getValue(); }
    void setParameter(int index, float value) { processor->parameter(index).setValueNotifyingHost(value); }
    float workingValue(int index) const { return processor->paramValues[(size_t)index].load(); }
    void setWorking(int index, float value) { processor->paramValues[(size_t)index].store(value); }

    // Sets the rms of channels 0 and 1 for one window kind, as a processed block would leave them
    // for the next tick to read.
    void setLevels(int kind, float channel0, float channel1)
    {
        processor->levelWindows[kind][0].rms.store(channel0);
        processor->levelWindows[kind][1].rms.store(channel1);
    }

    // Static inline, so the single initialiser is shared by every test in the suite.
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
    std::unique_ptr<MallowAudioProcessor> processor;
    std::unique_ptr<MallowAudioProcessorEditor> editor;
};
} // namespace

TEST_F(EditorTest, ChildrenAndBoundsInStackingOrder)
{
    auto& e = openEditor();
    EXPECT_EQ(e.getWidth(), 770);
    EXPECT_EQ(e.getHeight(), 507);
    EXPECT_FALSE(e.isResizable());

    struct Child
    {
        const char* name;
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    // Defaults 0.33 and 0.66: handles at trunc(sqrt(v) × 413 + 171).
    const Child children[] = {
        {"gain in knob", &e.gainInKnob, {30, 210, 130, 130}},
        {"gain out knob", &e.gainOutKnob, {608, 210, 130, 130}},
        {"crossover display", &e.bandDisplay, {178, 106, 413, 365}},
        {"low handle", &e.bandDisplay.lowHandle, {408, 88, 15, 13}},
        {"mid handle", &e.bandDisplay.midHandle, {506, 88, 15, 13}},
        {"input meter", &e.inputMeter, {30, 116, 133, 18}},
        {"output meter", &e.outputMeter, {608, 117, 145, 18}},
        {"zoom button", &e.zoomSelector.zoomButton, {6, 6, 18, 18}},
    };

    // Child i must be the i-th entry, so the order above is the stacking order. Handle x check:
    // low 0.33 has root 0.5744563, 0.5744563 × 413 + 171 = 408.25, giving 408; mid 0.66 has root
    // 0.8124038, giving 506.52, so 506.
    ASSERT_EQ(e.getNumChildComponents(), (int)std::size(children));
    for (int i = 0; i < (int)std::size(children); ++i)
    {
        SCOPED_TRACE(children[i].name);
        EXPECT_EQ(e.getChildComponent(i), children[i].component);
        EXPECT_EQ(children[i].component->getBounds(), children[i].bounds);
        EXPECT_TRUE(children[i].component->isVisible());
    }

    // The closed zoom list is laid out but not shown.
    EXPECT_EQ(e.zoomSelector.getBounds(), juce::Rectangle<int>(6, 20, 80, 120));
    // The zoom list has no parent while closed, which is why it is not among the eight children
    // counted above.
    EXPECT_EQ(e.zoomSelector.getParentComponent(), nullptr);

    EXPECT_TRUE(e.outputMeter.clipEnabled);
    EXPECT_FALSE(e.inputMeter.clipEnabled);
    EXPECT_EQ(e.outputMeter.clipGap, 5);
    EXPECT_EQ(e.gainInKnob.font, &e.knobFont);
    EXPECT_EQ(e.gainOutKnob.font, &e.knobFont);
    // The knobs' numbers are drawn with the embedded display face, on every platform (the
    // platforms split its name into family and style differently).
    const auto knobFace = e.knobFont.getTypefacePtr();
    ASSERT_NE(knobFace, nullptr);
    // Family and style are joined and trimmed, so either way a platform splits the face's name,
    // the result reads the same.
    EXPECT_EQ((knobFace->getName() + " " + knobFace->getStyle()).trim(), "Canter Bold");
    EXPECT_EQ(e.gainInKnob.callback, &e);
    EXPECT_EQ(e.bandDisplay.callback, &e);
}

// The parameters, not the working copy: no block has run, so the working copy still holds
// the defaults.
TEST_F(EditorTest, StartsFromTheParameters)
{
    const float values[] = {0.25f, 0.75f, 0.09f, 0.49f, 0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 7; ++i)
        setParameter(i, values[i]);
    auto& e = openEditor();

    EXPECT_FLOAT_EQ(e.gainInKnob.value, 0.25f);
    EXPECT_FLOAT_EQ(e.gainOutKnob.value, 0.75f);
    // The crossover positions are square roots of the parameters: 0.09 gives 0.3 and 0.49 gives
    // 0.7.
    EXPECT_FLOAT_EQ(e.bandDisplay.lowPos, 0.3f);
    EXPECT_FLOAT_EQ(e.bandDisplay.midPos, 0.7f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainLow, 0.1f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainMid, 0.2f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainHigh, 0.3f);
    // trunc(0.3 × 413 + 171) = trunc(294.9) = 294; trunc(0.7 × 413 + 171) = trunc(460.1) = 460.
    EXPECT_EQ(e.bandDisplay.lowHandle.getBounds(), juce::Rectangle<int>(294, 88, 15, 13));
    EXPECT_EQ(e.bandDisplay.midHandle.getBounds(), juce::Rectangle<int>(460, 88, 15, 13));
}

namespace
{
enum class Sender
{
    gainInKnob,
    gainOutKnob,
    bandDisplay,
    inputMeter,
    none
};

struct ReportCase
{
    const char* name;
    Sender sender;
    // The sub-control index passed with the report. For the display, 0 is the low crossover, 1 the
    // mid crossover and 2 to 4 the three gains; the knobs ignore it.
    int index;
    float value;
    // Working value of parameter 3 stored before the report, so the low crossover is constrained
    // against this mid position.
    float midBefore;
    int parameter; // -1: nothing may change
    float expectedParameter;
    float expectedWorking;
};

// Found by googletest through argument-dependent lookup, so a failing case prints its name instead
// of raw bytes.
void PrintTo(const ReportCase& report, std::ostream* out)
{
    *out << report.name;
}

class EditorReport : public EditorTest, public testing::WithParamInterface<ReportCase>
{
};

// The crossover cases: the parameter takes the square of the reported position, the working
// copy that square after the crossover rules (0.13 to 0.87 apart by at least 0.13, in square
// roots).
const ReportCase reportCases[] = {
    {"GainInKnob", Sender::gainInKnob, 0, 0.25f, 0.66f, 0, 0.25f, 0.25f},
    {"GainOutKnobAnyIndex", Sender::gainOutKnob, 3, 0.75f, 0.66f, 1, 0.75f, 0.75f},
    {"LowCrossoverBelowTheFloor", Sender::bandDisplay, 0, 0.1f, 0.66f, 2, 0.01f, 0.0169f},
    {"MidCrossoverAboveTheCeiling", Sender::bandDisplay, 1, 0.9f, 0.66f, 3, 0.81f, 0.7569f},
    {"LowCrossoverAgainstTheMid", Sender::bandDisplay, 0, 0.6f, 0.49f, 2, 0.36f, 0.3249f},
    {"LowGain", Sender::bandDisplay, 2, 0.4f, 0.66f, 4, 0.4f, 0.4f},
    {"MidGain", Sender::bandDisplay, 3, 0.5f, 0.66f, 5, 0.5f, 0.5f},
    {"HighGain", Sender::bandDisplay, 4, 0.05f, 0.66f, 6, 0.05f, 0.05f},
    {"DisplayIndexFiveIsIgnored", Sender::bandDisplay, 5, 0.5f, 0.66f, -1, 0, 0},
    {"AnotherControlIsIgnored", Sender::inputMeter, 0, 0.5f, 0.66f, -1, 0, 0},
    {"NoSenderIsIgnored", Sender::none, 0, 0.5f, 0.66f, -1, 0, 0},
};
} // namespace

TEST_P(EditorReport, BecomesAChangeOfItsParameterAlone)
{
    const auto& c = GetParam();
    auto& e = openEditor();
    // Worked cases: a low report of 0.1 stores 0.01 but works at 0.13² = 0.0169; mid 0.9 works at
    // 0.87² = 0.7569; low 0.6 against a mid root of 0.7 is held at 0.57, 0.3249.
    setWorking(3, c.midBefore);

    std::vector<float> parametersBefore, workingBefore;
    for (int i = 0; i < 7; ++i)
    {
        parametersBefore.push_back(parameterValue(i));
        workingBefore.push_back(workingValue(i));
    }

    // Ordered as the Sender enumerators so the cast picks the matching pointer; Sender::none maps
    // to a null sender, and the input meter is a child that owns no parameter.
    void* senders[] = {&e.gainInKnob, &e.gainOutKnob, &e.bandDisplay, &e.inputMeter, nullptr};
    e.uiValueChanged(senders[(int)c.sender], c.index, c.value);

    // Every other parameter and working value must be exactly unchanged, hence EXPECT_EQ rather
    // than a tolerance.
    for (int i = 0; i < 7; ++i)
    {
        if (i == c.parameter)
        {
            EXPECT_NEAR(parameterValue(i), c.expectedParameter, 1e-6f);
            EXPECT_NEAR(workingValue(i), c.expectedWorking, 1e-6f);
        }
        else
        {
            EXPECT_EQ(parameterValue(i), parametersBefore[(size_t)i]) << "parameter " << i;
            EXPECT_EQ(workingValue(i), workingBefore[(size_t)i]) << "working value " << i;
        }
    }
}

// The generator names each instance after its case, so a failure reads as, for example,
// Senders/EditorReport.BecomesAChangeOfItsParameterAlone/LowGain.
INSTANTIATE_TEST_SUITE_P(Senders, EditorReport, testing::ValuesIn(reportCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EditorTest, RefreshLeavesDraggedControlsAloneAndIgnoresTinyMoves)
{
    auto& e = openEditor();

    // While the knob is being dragged, a tick must not overwrite it: it keeps its default 0.6
    // though the parameter now holds 0.9.
    e.gainInKnob.dragging = true;
    setParameter(0, 0.9f);
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.gainInKnob.value, 0.6f);

    e.gainInKnob.dragging = false;
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.gainInKnob.value, 0.9f);

    // The copy threshold lies between 0.0009 and 0.0015: the smaller move is dropped, the larger
    // one shown.
    setParameter(1, 0.2f + 0.0009f);
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.gainOutKnob.value, 0.2f) << "a move of 0.0009 is not copied";
    setParameter(1, 0.2f + 0.0015f);
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.gainOutKnob.value, 0.2015f);

    // A low crossover report of 0.1 is held at 0.13 once the display is released.
    e.bandDisplay.dragging = true;
    e.bandDisplay.lowPos = 0.1f;
    e.uiValueChanged(&e.bandDisplay, 0, 0.1f);
    // Parameter 5 is the mid gain; with the display dragging, the tick leaves both this gain and
    // the crossover alone.
    setParameter(5, 0.1f);
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.bandDisplay.lowPos, 0.1f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainMid, 0.6f);

    e.bandDisplay.dragging = false;
    e.timerCallback();
    // After release the tick shows the constrained working value, root of 0.0169, not the reported
    // 0.1.
    EXPECT_NEAR(e.bandDisplay.lowPos, 0.13f, 1e-6f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainMid, 0.1f);
    // trunc(0.13 × 413 + 171) = trunc(224.69) = 224.
    EXPECT_EQ(e.bandDisplay.lowHandle.getX(), (int)(0.13f * 413.0f + 171.0f));
}

// A host that changes parameters with its engine stopped: no block runs, yet the next tick
// shows the change, the crossovers as a block would constrain them (roots at least 0.13
// apart, the low one at least 0.13, the mid one at most 0.87).
TEST_F(EditorTest, RefreshShowsHostChangesWithNoBlockProcessed)
{
    struct Case
    {
        const char* name;
        int parameter;
        float value;
        // Pointer to the FreqSplit field the tick should update; bandDisplay is read through it
        // below.
        float FreqSplit::*shown; // nullptr: a knob
        float expected;
    };
    // Defaults: "Mid Freq" 0.66 (root 0.8124038), "Low Freq" 0.33 (root 0.5744563).
    const Case cases[] = {
        {"Gain In", 0, 0.9f, nullptr, 0.9f},
        {"Gain Out", 1, 0.05f, nullptr, 0.05f},
        {"Gain Low", 4, 0.7f, &FreqSplit::gainLow, 0.7f},
        {"Gain Mid", 5, 0.15f, &FreqSplit::gainMid, 0.15f},
        {"Gain High", 6, 0.95f, &FreqSplit::gainHigh, 0.95f},
        {"Low Freq inside the rules", 2, 0.25f, &FreqSplit::lowPos, 0.5f},
        {"Low Freq below its floor", 2, 0.0025f, &FreqSplit::lowPos, 0.13f},
        {"Low Freq against Mid Freq", 2, 0.64f, &FreqSplit::lowPos, 0.8124038f - 0.13f},
        {"Mid Freq above its ceiling", 3, 0.95f, &FreqSplit::midPos, 0.87f},
        {"Mid Freq against Low Freq", 3, 0.36f, &FreqSplit::midPos, 0.5744563f + 0.13f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh processor per case, so each case starts from the defaults its expected crossover
        // values rely on; the previous editor is already reset at the end of the loop.
        processor = std::make_unique<MallowAudioProcessor>();
        auto& e = openEditor();
        setParameter(c.parameter, c.value);
        e.timerCallback();

        const float shown = c.shown != nullptr ? e.bandDisplay.*c.shown
                                               : (c.parameter == 0 ? e.gainInKnob : e.gainOutKnob).value;
        // Worked cases: 0.0025 has root 0.05, raised to 0.13; 0.64 has root 0.8, capped at
        // 0.8124038 − 0.13; Mid 0.95 has root 0.9747, capped at 0.87; 0.36 has root 0.6, raised to
        // 0.5744563 + 0.13.
        EXPECT_NEAR(shown, c.expected, 2e-6f);
        editor.reset();
    }
}

// A session restored before any block runs: the editor shows the restored values and drags
// move on from them. Roots 0.2 and 0.8: the crossover rules keep every value.
TEST_F(EditorTest, DragsMoveOnFromARestoredStateWithNoBlockProcessed)
{
    using namespace mallow::test;
    // The seven parameters in index order; 0.04 and 0.64 are the squares of the crossover roots
    // 0.2 and 0.8.
    const float stored[] = {0.88f, 0.1f, 0.04f, 0.64f, 0.5f, 0.25f, 0.75f};
    unsigned char blob[sizeof(stored)];
    std::memcpy(blob, stored, sizeof(stored)); // the blob is little-endian, as is this machine
    // No prepareToPlay and no block: the editor can only learn these values from the restored
    // parameters.
    processor->setStateInformation(blob, (int)sizeof(blob));

    auto& e = openEditor();
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.gainInKnob.value, 0.88f);
    EXPECT_FLOAT_EQ(e.bandDisplay.lowPos, 0.2f);
    EXPECT_FLOAT_EQ(e.bandDisplay.gainHigh, 0.75f);

    // 10 pixels up on the knob: 0.0035 per pixel.
    press(e.gainInKnob, {65.0f, 65.0f}, leftButton);
    // Drag positions are given as the press point and the current point; release takes the same
    // pair.
    dragTo(e.gainInKnob, {65.0f, 65.0f}, {65.0f, 55.0f}, leftButton);
    release(e.gainInKnob, {65.0f, 65.0f}, {65.0f, 55.0f});
    // 0.88 + 10 × 0.0035 = 0.915.
    EXPECT_NEAR(parameterValue(0), 0.88f + 0.035f, 1e-6f);

    // The high band's gain edge lies at y = (1 - 0.75) x 365 = 91.25, right of the mid
    // crossover (x 0.8 x 413 = 330.4); 10 pixels up is 10/365.
    press(e.bandDisplay, {372.0f, 91.0f}, leftButton);
    dragTo(e.bandDisplay, {372.0f, 91.0f}, {372.0f, 81.0f}, leftButton);
    release(e.bandDisplay, {372.0f, 91.0f}, {372.0f, 81.0f});
    EXPECT_NEAR(parameterValue(6), 0.75f + 10.0f / 365.0f, 1e-6f);

    // The low crossover's line at x 0.2 x 413 = 82.6; 20 pixels right is 20/413 in position,
    // and the parameter holds the square.
    press(e.bandDisplay, {83.0f, 200.0f}, leftButton);
    dragTo(e.bandDisplay, {83.0f, 200.0f}, {103.0f, 200.0f}, leftButton);
    release(e.bandDisplay, {83.0f, 200.0f}, {103.0f, 200.0f});
    // 0.2 + 20/413 = 0.24843, whose square, about 0.06172, is what the parameter must hold.
    const float position = 0.2f + 20.0f / 413.0f;
    EXPECT_NEAR(parameterValue(2), position * position, 1e-6f);
}

namespace
{
// What the host hears of the parameters, in order: "begin 3", "value 3", "end 3".
struct HostLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.push_back("value " + std::to_string(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + std::to_string(index));
    }

    // Hands back the events so far and empties the log, so each check sees only what happened
    // since the last one.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    std::vector<std::string> events;
};

using Events = std::vector<std::string>;
} // namespace

// Each drag is one gesture per parameter that it moves: begun with its first value, kept open
// across ticks while the control drags, ended at the first tick after the release.
TEST_F(EditorTest, DragsAreChangeGesturesThatEndAtTheTickAfterRelease)
{
    using namespace mallow::test;
    HostLog host;
    processor->addListener(&host);
    auto& e = openEditor();

    const juce::Point<float> centre{65.0f, 65.0f};
    press(e.gainInKnob, centre, leftButton);
    e.timerCallback();
    // A gesture begins only with the first value change, not on the press.
    EXPECT_EQ(host.take(), Events{}) << "a press alone changes nothing";

    dragTo(e.gainInKnob, centre, centre - juce::Point<float>{0.0f, 5.0f}, leftButton);
    dragTo(e.gainInKnob, centre, centre - juce::Point<float>{0.0f, 10.0f}, leftButton);
    e.timerCallback();
    dragTo(e.gainInKnob, centre, centre - juce::Point<float>{0.0f, 15.0f}, leftButton);
    release(e.gainInKnob, centre, centre - juce::Point<float>{0.0f, 15.0f});
    // The tick between drags and the release itself leave the gesture open: three values, no end
    // yet.
    EXPECT_EQ(host.take(), (Events{"begin 0", "value 0", "value 0", "value 0"}));
    e.timerCallback();
    EXPECT_EQ(host.take(), Events{"end 0"});
    e.timerCallback();
    EXPECT_EQ(host.take(), Events{}) << "ended once";

    // The middle band (defaults: crossovers at x 237.3 and 335.5, the mid gain edge at y 146)
    // moves both crossovers: two parameters, two gestures.
    const juce::Point<float> band{290.0f, 300.0f};
    press(e.bandDisplay, band, leftButton);
    dragTo(e.bandDisplay, band, band + juce::Point<float>{-5.0f, 0.0f}, leftButton);
    dragTo(e.bandDisplay, band, band + juce::Point<float>{-10.0f, 0.0f}, leftButton);
    release(e.bandDisplay, band, band + juce::Point<float>{-10.0f, 0.0f});
    e.timerCallback();
    // Each drag step changes both crossovers, so begin and value come per parameter in index
    // order, and both ends wait for the tick after release.
    EXPECT_EQ(host.take(),
              (Events{"begin 2", "value 2", "begin 3", "value 3", "value 2", "value 3", "end 2", "end 3"}));

    // The next drag of the same knob is a gesture of its own.
    press(e.gainInKnob, centre, leftButton);
    dragTo(e.gainInKnob, centre, centre + juce::Point<float>{0.0f, 5.0f}, leftButton);
    release(e.gainInKnob, centre, centre + juce::Point<float>{0.0f, 5.0f});
    e.timerCallback();
    EXPECT_EQ(host.take(), (Events{"begin 0", "value 0", "end 0"}));

    editor.reset();
    // The listener is removed before the local log goes out of scope, since the processor outlives
    // it until TearDown.
    processor->removeListener(&host);
}

TEST_F(EditorTest, ClosingMidDragEndsEveryOpenGesture)
{
    using namespace mallow::test;
    HostLog host;
    processor->addListener(&host);
    auto& e = openEditor();

    const juce::Point<float> centre{65.0f, 65.0f};
    press(e.gainOutKnob, centre, leftButton);
    dragTo(e.gainOutKnob, centre, centre - juce::Point<float>{0.0f, 5.0f}, leftButton);
    const juce::Point<float> band{290.0f, 300.0f};
    press(e.bandDisplay, band, leftButton);
    dragTo(e.bandDisplay, band, band + juce::Point<float>{5.0f, 0.0f}, leftButton);
    e.timerCallback();
    // Two controls drag at once: gain out, parameter 1, and the middle band, which opens gestures
    // on parameters 2 and 3.
    EXPECT_EQ(host.take(), (Events{"begin 1", "value 1", "begin 2", "value 2", "begin 3", "value 3"}));

    editor.reset();
    // Destroying the editor ends every open gesture with no tick in between.
    EXPECT_EQ(host.take(), (Events{"end 1", "end 2", "end 3"}));
    processor->removeListener(&host);
}

namespace
{
struct MeterCase
{
    const char* name;
    int channels;
    float rms0, rms1;
    // min(1.2, √(2 × average rms)): 0.5 gives √1 = 1; 0.72 gives √1.44 = 1.2, right at the cap;
    // 0.5 and 0 average 0.25, giving √0.5 = 0.7071.
    float expectedLevel;
    float expectedBandLevel; // the plain average over the channels
};

void PrintTo(const MeterCase& meter, std::ostream* out)
{
    *out << meter.name;
}

class EditorMeters : public EditorTest, public testing::WithParamInterface<MeterCase>
{
};

// The meters read the square root of twice the average rms, capped at 1.2.
const MeterCase meterCases[] = {
    {"StereoAtHalf", 2, 0.5f, 0.5f, 1.0f, 0.5f},
    {"StereoAboveTheCap", 2, 0.72f, 0.72f, 1.2f, 0.72f},
    {"StereoOneSideSilent", 2, 0.5f, 0.0f, 0.70710678f, 0.25f},
    {"MonoIgnoresTheSecondChannel", 1, 0.5f, 0.9f, 1.0f, 0.5f},
    {"NoChannelsNothingRises", 0, 0.5f, 0.5f, 0.0f, 0.0f},
};
} // namespace

TEST_P(EditorMeters, AverageOverTheChannelsOfTheLastBlock)
{
    using namespace mallow::saturation;
    const auto& c = GetParam();
    auto& e = openEditor();
    // The channel count of the last block decides how many channels are averaged: mono reads
    // channel 0 only, and zero channels leaves every level at 0.
    processor->lastNumChannels.store(c.channels);
    setLevels(inputLevel, c.rms0, c.rms1);
    setLevels(outputLevel, c.rms0, c.rms1);
    setLevels(lowBandLevel, c.rms0, c.rms1);
    e.timerCallback();

    EXPECT_NEAR(e.inputMeter.level, c.expectedLevel, 1e-6f);
    EXPECT_NEAR(e.outputMeter.level, c.expectedLevel, 1e-6f);
    EXPECT_NEAR(e.bandDisplay.levelLow, c.expectedBandLevel, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Channels, EditorMeters, testing::ValuesIn(meterCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(EditorTest, ClipFlagIsTakenAndLatchedOnTheOutputMeter)
{
    auto& e = openEditor();
    // The processor raises the flag; the tick takes it, putting it back to 0, and lights only the
    // output meter's mark.
    processor->outputClipped.store(1);
    e.timerCallback();
    EXPECT_TRUE(e.outputMeter.clipLit);
    EXPECT_FALSE(e.inputMeter.clipLit);
    EXPECT_EQ(processor->outputClipped.load(), 0);

    // Ten ticks with no new flag: the mark stays latched.
    for (int tick = 0; tick < 10; ++tick)
        e.timerCallback();
    EXPECT_TRUE(e.outputMeter.clipLit) << "only a click puts the clip mark out";
}

TEST_F(EditorTest, LevelsFallAfterTheSignalStops)
{
    using namespace mallow::saturation;
    auto& e = openEditor();
    processor->lastNumChannels.store(2);
    setLevels(inputLevel, 0.8f, 0.8f);
    setLevels(outputLevel, 0.8f, 0.8f);
    setLevels(midBandLevel, 0.5f, 0.5f);
    e.timerCallback();
    // An average of 0.8 gives √1.6 = 1.265, held at the cap of 1.2.
    ASSERT_FLOAT_EQ(e.inputMeter.level, 1.2f);
    ASSERT_FLOAT_EQ(e.bandDisplay.levelMid, 0.5f);

    for (int kind = 0; kind < numLevelKinds; ++kind)
        setLevels(kind, 0.0f, 0.0f);

    for (int tick = 1; tick <= 24; ++tick)
        e.timerCallback();
    // The meter falls 0.048 per tick: after 24 ticks 1.2 − 24 × 0.048 = 0.048 is left; the band
    // level, 0.05 per tick from 0.5, reached 0 after ten.
    EXPECT_GT(e.inputMeter.level, 0.04f) << "still lit one tick before the end";
    EXPECT_NEAR(e.bandDisplay.levelMid, 0.0f, 1e-6f) << "band levels fall 0.05 per tick";

    e.timerCallback(); // tick 25: 1.2 − 25 × 0.048 leaves only float rounding
    EXPECT_LT(e.inputMeter.level, 1e-6f);
    EXPECT_LT(e.outputMeter.level, 1e-6f);
    // 0.9 × 133, with 133 the meter's width, is the lit strip length; truncation must give no
    // pixel.
    EXPECT_EQ((int)(e.inputMeter.level * 0.9 * 133), 0) << "nothing of the strip is lit";

    e.timerCallback();
    // One more tick clamps the level to exactly zero.
    EXPECT_EQ(e.inputMeter.level, 0.0f);
}

TEST_F(EditorTest, BandLevelFallsByFivePercentPerTick)
{
    using namespace mallow::saturation;
    auto& e = openEditor();
    processor->lastNumChannels.store(1);
    setLevels(highBandLevel, 0.5f, 0.0f);
    e.timerCallback();
    setLevels(highBandLevel, 0.0f, 0.0f);
    e.timerCallback();
    // One silent tick takes 0.05 off the latched 0.5; mono, so channel 1 is never read.
    EXPECT_FLOAT_EQ(e.bandDisplay.levelHigh, 0.45f);
    e.timerCallback();
    EXPECT_FLOAT_EQ(e.bandDisplay.levelHigh, 0.45f - 0.05f);
}

TEST_F(EditorTest, PaintDrawsTheBackgroundAndTheVersionLabel)
{
    auto& e = openEditor();
    // Cleared to transparent and sized like the editor, so any opaque pixel was painted by it.
    juce::Image image(juce::Image::ARGB, 770, 507, true);
    {
        juce::Graphics g(image);
        e.paint(g);
    }

    // The background covers the whole window.
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(768, 505).getAlpha(), 255);

    // Somewhere in the label's box the off-white text colour is drawn.
    int textPixels = 0;
    for (int y = 44; y < 55; ++y)
        for (int x = 262; x < 300; ++x)
        {
            const auto p = image.getPixelAt(x, y);
            // Only near-white pixels count, so the background behind the label does not.
            if (p.getRed() > 200 && p.getGreen() > 200 && p.getBlue() > 190)
                ++textPixels;
        }
    EXPECT_GT(textPixels, 5);
}

TEST_F(EditorTest, MissingBackgroundStillDrawsTheVersionLabel)
{
    // Resources whose identifiers start with "bg" are reported absent; every other lookup goes to
    // BinaryData as usual.
    setNamedResourceLookup(
        [](const char* identifier, int& size) -> const char*
        {
            if (juce::String(identifier).startsWith("bg"))
            {
                size = 0;
                return nullptr;
            }
            return BinaryData::getNamedResource(identifier, size);
        });

    auto& e = openEditor();
    juce::Image image(juce::Image::ARGB, 770, 507, true);
    {
        juce::Graphics g(image);
        e.paint(g);
    }
    // Puts back the default lookup so later tests load the real background.
    setNamedResourceLookup({});

    // No background: the corners stay clear.
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(700, 400).getAlpha(), 0);

    // The label is drawn in its off-white, and nothing else is.
    int textPixels = 0, otherPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            if (p.getAlpha() == 0)
                continue;
            // The label box here is a little larger than in the previous test; any painted pixel
            // outside it counts as something other than the label.
            const bool inLabel = x >= 262 && x < 322 && y >= 43 && y < 56;
            (inLabel ? textPixels : otherPixels) += 1;
        }
    EXPECT_GT(textPixels, 5);
    EXPECT_EQ(otherPixels, 0);
}
