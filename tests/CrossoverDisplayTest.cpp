// FreqSplit: which part a press takes, how drags move the crossovers (0.15 to 0.85, at least
// 0.15 apart) and gains (0.0001 to 0.9999) and what they report, the handles that follow the
// crossovers in the owner's coordinates, and the three columns it paints.

#include "FreqSplit.h"
#include "NamedImage.h"
#include "ui/OffscreenWindow.h"
#include "ui/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace mallow::test;

// One call of uiValueChanged: the reported parameter index and its value.
struct Report
{
    int index;
    float value;
};

// Keeps every uiValueChanged call in arrival order. After a gesture, a test can then check which
// indices were reported, in what order, by which sender and with what last value.
struct RecordingCallback : NXUICallback
{
    void uiValueChanged(void* sender, int index, float value) override
    {
        senders.push_back(sender);
        reports.push_back({index, value});
    }
    std::vector<void*> senders;
    std::vector<Report> reports;
};

// The display as the editor places it: 413 x 365 at (178, 106) of a 770 x 507 owner that also
// holds the two handles. The owner is not on the desktop, so its coordinates are the screen's.
class CrossoverDisplay : public ::testing::Test
{
protected:
    // The display is placed before positionHandles runs, because the handles' x is derived from
    // the display's own x in the owner (178 − 7 at position 0). Both handles are children of the
    // owner, not of the display, so their bounds are in the owner's coordinates.
    CrossoverDisplay()
    {
        // The scale is pinned at 1 for the fixture's lifetime and the provider is cleared again in
        // the destructor, so one test's setting does not carry into the next.
        setDisplayScaleProvider([] { return 1.0; });
        owner.setSize(770, 507);
        display.callback = &callback;
        display.setTopLeftPosition(178, 106);
        owner.addAndMakeVisible(display);
        owner.addAndMakeVisible(display.lowHandle);
        owner.addAndMakeVisible(display.midHandle);
        display.positionHandles();
    }

    ~CrossoverDisplay() override { setDisplayScaleProvider({}); }

    // The press position is kept because dragBy and releaseMouse express every later event as an
    // offset from it.
    void pressAt(juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        pressPosition = at;
        press(display, at, mods);
    }

    // Offsets add up in lastPosition, and each event carries the total offset from the press, not
    // the step. Steps of −200 and then 41.3 send events at press − 200 and press − 158.7.
    void dragBy(float dx, float dy, juce::ModifierKeys mods = leftButton)
    {
        lastPosition += juce::Point<float>{dx, dy};
        dragTo(display, pressPosition, pressPosition + lastPosition, mods);
    }

    // Releases at the position of the last drag, so the release itself adds no movement.
    void releaseMouse() { release(display, pressPosition, pressPosition + lastPosition); }

    // Declared first, so the GUI runtime is set up before the components are built and torn down
    // only after they are destroyed, since members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component owner;
    RecordingCallback callback;
    FreqSplit display;
    juce::Point<float> pressPosition;
    juce::Point<float> lastPosition; // offset of the last drag from the press
};

// Each case presses, checks the chosen target and the recorded screen position, then releases.
// Targets 0 and 1 are the low and mid crossovers, 2 to 4 the low, mid and high gain edges, 5 the
// middle band and −1 nothing. A crossover takes a press up to 8 whole pixels to its left, a gain
// edge up to 21 pixels above it, and a crossover wins over a gain edge at the same point.
TEST_F(CrossoverDisplay, PressChoosesTheDragTarget)
{
    struct Case
    {
        const char* name;
        float lowPos;
        float midPos;
        juce::Point<float> at;
        int expected;
    };
    // Defaults: crossovers at x 123.9 and 289.1; gain edges at y 255.5 (low), 73 (mid), 219 (high).
    const Case cases[] = {
        {"on the low crossover", 0.3f, 0.7f, {124.0f, 100.0f}, 0},
        {"8 pixels left of the low crossover", 0.3f, 0.7f, {116.0f, 100.0f}, 0},
        {"rounds to 8 pixels left of it", 0.3f, 0.7f, {115.6f, 100.0f}, 0},
        {"9 pixels left of it, in the low band", 0.3f, 0.7f, {115.0f, 100.0f}, -1},
        {"on the mid crossover", 0.3f, 0.7f, {289.0f, 50.0f}, 1},
        {"mid crossover over the mid gain edge", 0.3f, 0.7f, {289.0f, 73.0f}, 1},
        {"low crossover over the low gain edge", 0.3f, 0.7f, {118.0f, 256.0f}, 0},
        {"on the low gain edge", 0.3f, 0.7f, {60.0f, 256.0f}, 2},
        {"21 pixels above the low gain edge", 0.3f, 0.7f, {60.0f, 234.0f}, 2},
        {"22 pixels above the low gain edge", 0.3f, 0.7f, {60.0f, 233.0f}, -1},
        {"on the mid gain edge", 0.3f, 0.7f, {200.0f, 73.0f}, 3},
        {"on the high gain edge", 0.3f, 0.7f, {350.0f, 219.0f}, 4},
        {"in the middle band", 0.3f, 0.7f, {200.0f, 300.0f}, 5},
        {"in the high band away from its edge", 0.3f, 0.7f, {350.0f, 50.0f}, -1},
        {"near both crossovers takes the low one", 0.4f, 0.42f, {169.0f, 100.0f}, 0},
    };

    // Only the crossovers are set per case. The previous case's release has already put dragTarget
    // back to −1, so each press chooses afresh.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        display.lowPos = c.lowPos;
        display.midPos = c.midPos;
        pressAt(c.at);
        EXPECT_EQ(display.dragTarget, c.expected);
        EXPECT_TRUE(display.dragging);
        // The press is rounded to whole pixels and shifted by the display's place in the owner:
        // 115.6 becomes 116 + 178 = 294.
        EXPECT_EQ(display.lastScreenX, static_cast<float>(juce::roundToInt(c.at.x) + 178));
        EXPECT_EQ(display.lastScreenY, static_cast<float>(juce::roundToInt(c.at.y) + 106));
        EXPECT_TRUE(callback.reports.empty()) << "a press reports nothing";

        // A release on the display itself ends the drag and clears the target.
        releaseMouse();
        EXPECT_FALSE(display.dragging);
        EXPECT_EQ(display.dragTarget, -1);
    }
}

// One drag gesture: where it starts, whether Alt is held, the relative steps (one event each), the
// crossover positions expected afterwards and the index of every report in order.
struct DragCase
{
    const char* name;
    juce::Point<float> pressAt;
    bool alt;
    std::vector<std::pair<float, float>> steps; // dx, dy per drag event
    float lowPos;                               // after the drag
    float midPos;
    std::vector<int> reportedIndices; // in order, over all steps
};

// From the defaults 0.3 and 0.7 on 413 pixels, a pixel moves a crossover 1/413 and Alt moves it a
// tenth as far, so the full width gives 0.1. Vertical movement is ignored, and each crossover
// stays in 0.15 to 0.85 and at least 0.15 from the other. The middle band moves both and keeps its
// width of 0.4, stopping at 0.15–0.55 or 0.45–0.85. Every drag event reports, even one pinned at a
// limit. The 41.3 case shows movement counted from the previous event's screen position, so
// overshoot past a limit is not kept.
TEST_F(CrossoverDisplay, CrossoverDragsKeepTheirLimitsAndGap)
{
    const std::vector<DragCase> cases = {
        {"low 10 pixels right", {124.0f, 100.0f}, false, {{10.0f, 0.0f}}, 0.3f + 10.0f / 413.0f, 0.7f, {0}},
        {"low far left stops at 0.15",
         {124.0f, 100.0f},
         false,
         {{-300.0f, 0.0f}, {-50.0f, 0.0f}},
         0.15f,
         0.7f,
         {0, 0}},
        {"low far right stops 0.15 short of mid",
         {124.0f, 100.0f},
         false,
         {{300.0f, 0.0f}},
         0.55f,
         0.7f,
         {0}},
        {"low up and down only", {124.0f, 100.0f}, false, {{0.0f, 150.0f}}, 0.3f, 0.7f, {0}},
        {"mid far right stops at 0.85", {289.0f, 50.0f}, false, {{300.0f, 0.0f}}, 0.3f, 0.85f, {1}},
        {"mid far left stops 0.15 past low", {289.0f, 50.0f}, false, {{-289.0f, 0.0f}}, 0.3f, 0.45f, {1}},
        {"low full width with Alt", {124.0f, 100.0f}, true, {{413.0f, 0.0f}}, 0.4f, 0.7f, {0}},
        {"mid full width left with Alt", {289.0f, 50.0f}, true, {{-413.0f, 0.0f}}, 0.3f, 0.6f, {1}},
        {"middle band 10 pixels right",
         {200.0f, 300.0f},
         false,
         {{10.0f, 0.0f}},
         0.3f + 10.0f / 413.0f,
         0.7f + 10.0f / 413.0f,
         {0, 1}},
        {"middle band far left keeps its width",
         {200.0f, 300.0f},
         false,
         {{-200.0f, 0.0f}, {-200.0f, 0.0f}},
         0.15f,
         0.55f,
         {0, 1, 0, 1}},
        {"middle band far right keeps its width",
         {200.0f, 300.0f},
         false,
         {{500.0f, 0.0f}},
         0.45f,
         0.85f,
         {0, 1}},
        // Screen positions are whole pixels: 41.3 moves by 41.
        {"middle band back 41.3 pixels from the left limit",
         {200.0f, 300.0f},
         false,
         {{-200.0f, 0.0f}, {41.3f, 0.0f}},
         0.15f + 41.0f / 413.0f,
         0.55f + 41.0f / 413.0f,
         {0, 1, 0, 1}},
        {"in the high band: no target", {350.0f, 50.0f}, false, {{-100.0f, 100.0f}}, 0.3f, 0.7f, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, with handles repositioned and the drag offset
        // cleared, since the previous case moved both and dragBy accumulates.
        callback.reports.clear();
        display.lowPos = 0.3f;
        display.midPos = 0.7f;
        display.positionHandles();
        lastPosition = {};
        const auto mods = c.alt ? altHeld : leftButton;

        pressAt(c.pressAt, mods);
        for (const auto& [dx, dy] : c.steps)
            dragBy(dx, dy, mods);

        EXPECT_NEAR(display.lowPos, c.lowPos, 1.0e-5f);
        EXPECT_NEAR(display.midPos, c.midPos, 1.0e-5f);
        // A crossover drag leaves the three gains at their initial 0.3, 0.8 and 0.4.
        EXPECT_FLOAT_EQ(display.gainLow, 0.3f);
        EXPECT_FLOAT_EQ(display.gainMid, 0.8f);
        EXPECT_FLOAT_EQ(display.gainHigh, 0.4f);

        // ASSERT, so that a missing report stops the case before the indexed loop reads past the
        // end of reports.
        ASSERT_EQ(callback.reports.size(), c.reportedIndices.size());
        for (size_t i = 0; i < c.reportedIndices.size(); ++i)
        {
            EXPECT_EQ(callback.reports[i].index, c.reportedIndices[i]) << "report " << i;
            EXPECT_EQ(callback.senders[i], &display);
        }
        // The last report of each index carries the final position.
        std::map<int, float> lastReported;
        for (const auto& report : callback.reports)
            lastReported[report.index] = report.value;
        if (lastReported.count(0) != 0)
        {
            EXPECT_EQ(lastReported[0], display.lowPos);
        }
        if (lastReported.count(1) != 0)
        {
            EXPECT_EQ(lastReported[1], display.midPos);
        }

        // The handles follow: tip (column 7) over the line, 18 pixels above the display.
        EXPECT_EQ(display.lowHandle.getBounds(),
                  juce::Rectangle<int>(static_cast<int>(display.lowPos * 413.0f + 171.0f), 88, 15, 13));
        // Handle x is (int) (pos × 413 + 178 − 7) and y is 106 − 18. After the low crossover
        // reaches 0.55, for example, 227.15 + 171 truncates to 398.
        EXPECT_EQ(display.midHandle.getBounds(),
                  juce::Rectangle<int>(static_cast<int>(display.midPos * 413.0f + 171.0f), 88, 15, 13));

        // The drag stays open until the release, and the release sends no further report.
        EXPECT_TRUE(display.dragging);
        releaseMouse();
        EXPECT_FALSE(display.dragging);
        EXPECT_EQ(callback.reports.size(), c.reportedIndices.size()) << "a release reports nothing";
    }
}

// A gain moves by dy / 365 per pixel, with upward movement raising it and Alt moving it a tenth as
// far, so the full height up gives +0.1. Gains stay within 0.0001 to 0.9999, and sideways movement
// is ignored. Indices 2, 3 and 4 are the low, mid and high gains, so mid 0.8 dragged down 73
// pixels gives 0.8 − 0.2 = 0.6.
TEST_F(CrossoverDisplay, GainDragsClampAndLeaveTheHandles)
{
    struct Case
    {
        const char* name;
        juce::Point<float> pressAt;
        bool alt;
        std::vector<float> dys;
        int index;
        float expectedGain;
    };
    const Case cases[] = {
        {"low up 100 pixels", {60.0f, 256.0f}, false, {-100.0f}, 2, 0.3f + 100.0f / 365.0f},
        {"low far up stops below 1", {60.0f, 256.0f}, false, {-300.0f, -200.0f}, 2, 0.9999f},
        {"low far down stops above 0", {60.0f, 256.0f}, false, {300.0f}, 2, 0.0001f},
        {"mid far up", {200.0f, 73.0f}, false, {-200.0f}, 3, 0.9999f},
        {"mid down 73 pixels", {200.0f, 73.0f}, false, {73.0f}, 3, 0.6f},
        {"high down 50 pixels", {350.0f, 219.0f}, false, {50.0f}, 4, 0.4f - 50.0f / 365.0f},
        {"high full height up with Alt", {350.0f, 219.0f}, true, {-365.0f}, 4, 0.5f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        callback.reports.clear();
        // Gains are reset each case. The crossovers are not, since nothing here moves them from
        // their initial 0.3 and 0.7.
        display.gainLow = 0.3f;
        display.gainMid = 0.8f;
        display.gainHigh = 0.4f;
        lastPosition = {};
        const auto mods = c.alt ? altHeld : leftButton;
        // Bounds are taken before the press, so the end of the case can show that a gain drag
        // leaves the handles where they were.
        const auto lowHandleBounds = display.lowHandle.getBounds();
        const auto midHandleBounds = display.midHandle.getBounds();

        pressAt(c.pressAt, mods);
        for (const float dy : c.dys)
            dragBy(25.0f, dy, mods); // sideways movement doesn't count for a gain

        const float gains[] = {display.gainLow, display.gainMid, display.gainHigh};
        // gains is ordered by index minus 2.
        EXPECT_NEAR(gains[c.index - 2], c.expectedGain, 1.0e-5f);
        // One report per drag event, every one for the dragged gain.
        ASSERT_EQ(callback.reports.size(), c.dys.size());
        for (const auto& report : callback.reports)
            EXPECT_EQ(report.index, c.index);
        EXPECT_EQ(callback.reports.back().value, gains[c.index - 2]);

        EXPECT_FLOAT_EQ(display.lowPos, 0.3f);
        EXPECT_FLOAT_EQ(display.midPos, 0.7f);
        EXPECT_EQ(display.lowHandle.getBounds(), lowHandleBounds);
        EXPECT_EQ(display.midHandle.getBounds(), midHandleBounds);
        releaseMouse();
    }
}

// Handle x is truncated, not rounded, and is not limited to the crossovers' range. For example,
// 0.15 gives 61.95 + 171 = 232.95, so 232, and positions 0 and 1 still place the handles at 171
// and 584.
TEST_F(CrossoverDisplay, HandlesSitAboveTheCrossoversInTheOwnersCoordinates)
{
    struct Case
    {
        float lowPos;
        float midPos;
        int lowX;
        int midX;
    };
    // x = (int) (pos * 413 + 178 - 7): 294.9 and 460.1 at the defaults.
    const Case cases[] = {{0.3f, 0.7f, 294, 460}, {0.15f, 0.85f, 232, 522}, {0.0f, 1.0f, 171, 584}};

    for (const auto& c : cases)
    {
        display.lowPos = c.lowPos;
        display.midPos = c.midPos;
        display.positionHandles();
        EXPECT_EQ(display.lowHandle.getBounds(), juce::Rectangle<int>(c.lowX, 88, 15, 13));
        EXPECT_EQ(display.midHandle.getBounds(), juce::Rectangle<int>(c.midX, 88, 15, 13));
    }

    // The handles belong to the owner, carry indices 0 and 1, and have images to paint.
    EXPECT_EQ(display.lowHandle.getParentComponent(), &owner);
    EXPECT_EQ(display.lowHandle.index, 0);
    EXPECT_EQ(display.midHandle.index, 1);
    EXPECT_TRUE(display.lowHandle.image.isValid());
    EXPECT_TRUE(display.midHandle.image.isValid());
}

// A handle drag counts screen distance: four quarter steps add up to screenDx / 413, clamped like
// a display drag, with one report per step. The 3-pixel vertical offset is ignored.
TEST_F(CrossoverDisplay, DraggingAHandleMovesItsCrossoverByScreenDistance)
{
    struct Case
    {
        ArrowSprite* handle;
        float screenDx;
        int index;
        float expected;
    };
    const Case cases[] = {{&display.lowHandle, 20.0f, 0, 0.3f + 20.0f / 413.0f},
                          {&display.lowHandle, -200.0f, 0, 0.15f},
                          {&display.midHandle, -20.0f, 1, 0.7f - 20.0f / 413.0f},
                          {&display.midHandle, 200.0f, 1, 0.85f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        callback.reports.clear();
        display.lowPos = 0.3f;
        display.midPos = 0.7f;
        // Reset because a handle release keeps the target, so each press must be seen setting it.
        display.dragTarget = -1;
        display.positionHandles();

        // Handle events are relative to the handle, which moves under the pointer as it drags:
        // step the pointer in screen pixels and express each position in the handle's frame.
        auto& handle = *c.handle;
        // Column 7 is the handle's tip, and the pointer grips it there.
        const juce::Point<float> grip{7.0f, 6.0f};
        const auto pressScreen = grip + handle.getPosition().toFloat();
        press(handle, grip);
        EXPECT_TRUE(display.dragging);
        EXPECT_EQ(display.dragTarget, c.index);

        const int steps = 4;
        for (int step = 1; step <= steps; ++step)
        {
            const auto screen = pressScreen + juce::Point<float>{c.screenDx * step / steps, 3.0f};
            // The handle moves after each event, so the position sent is the screen point minus
            // the handle's current position. This keeps the pointer's path on screen a straight
            // line of quarter steps, however the handle moves.
            dragTo(handle, grip, screen - handle.getPosition().toFloat());
        }

        EXPECT_NEAR(c.index == 0 ? display.lowPos : display.midPos, c.expected, 1.0e-5f);
        ASSERT_EQ(callback.reports.size(), static_cast<size_t>(steps));
        EXPECT_EQ(callback.reports.back().index, c.index);

        release(handle, grip, grip);
        EXPECT_FALSE(display.dragging);
        EXPECT_EQ(display.dragTarget, c.index) << "a handle release keeps the target";
    }
}

// An index other than 0 or 1 starts a drag and records the screen position but keeps the current
// target. The low handle at the default 0.3 sits at (294, 88), so the event at (2, 2) records 296
// and 90.
TEST_F(CrossoverDisplay, HandleIndicesOtherThanTheCrossoversKeepTheTarget)
{
    display.dragTarget = 3;
    const auto event = mouseEvent(display.lowHandle, {2.0f, 2.0f}, {2.0f, 2.0f});
    display.arrowMouseDown(7, event);
    EXPECT_EQ(display.dragTarget, 3);
    EXPECT_TRUE(display.dragging);
    EXPECT_EQ(display.lastScreenX, 296.0f);
    EXPECT_EQ(display.lastScreenY, 90.0f);
}

// With no callback the drag still clamps at 0.15 and moves the handle to 232, as it does with one.
TEST_F(CrossoverDisplay, WithoutCallbackDragsStillMoveTheDisplay)
{
    display.callback = nullptr;
    pressAt({124.0f, 100.0f});
    dragBy(-413.0f, 0.0f);
    EXPECT_FLOAT_EQ(display.lowPos, 0.15f);
    EXPECT_EQ(display.lowHandle.getX(), 232);
}

// Painting at a known size: pixels of the three columns, the gaps, grips and level bars.
class CrossoverPaint : public CrossoverDisplay
{
protected:
    // Paints straight into a cleared ARGB image of the display's size, so any pixel the display
    // leaves untouched keeps alpha 0.
    juce::Image render()
    {
        juce::Image image(juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
        juce::Graphics g(image);
        display.paint(g);
        return image;
    }

    // Alpha must match exactly, while each colour channel may differ by 2 to allow for rounding in
    // blending.
    static void expectColour(const juce::Image& image, int x, int y, juce::uint32 argb)
    {
        const auto actual = image.getPixelAt(x, y);
        const auto expected = juce::Colour(argb);
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y << ": " << actual.toString()
                                        << " against " << expected.toString());
        EXPECT_EQ(actual.getAlpha(), expected.getAlpha());
        EXPECT_NEAR(actual.getRed(), expected.getRed(), 2);
        EXPECT_NEAR(actual.getGreen(), expected.getGreen(), 2);
        EXPECT_NEAR(actual.getBlue(), expected.getBlue(), 2);
    }

    // A column counts as empty when every pixel down its full height is fully transparent.
    static bool columnIsEmpty(const juce::Image& image, int x)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
        return true;
    }
};

// Each column is pale (alpha 0x66) above its gain edge and opaque below, in one colour per band,
// with the edge at y = 365 × (1 − gain).
TEST_F(CrossoverPaint, ThreeBandsInTheirColoursPaleAboveTheGainSolidBelow)
{
    // Gains 0.3, 0.8, 0.4: the solid parts start at y 255.5, 73 and 219.
    const auto image = render();
    expectColour(image, 70, 100, 0x66a3495c);
    expectColour(image, 70, 300, 0xffa3495c);
    expectColour(image, 200, 30, 0x66c5b05e);
    expectColour(image, 200, 200, 0xffc5b05e);
    expectColour(image, 380, 100, 0x6666a27f);
    expectColour(image, 380, 280, 0xff66a27f);
}

// The grip is a one-pixel line in its own colour, with solid colour just above and below. It
// reaches 14 pixels either side of the column's centre but not 17. Its y is truncated: 255.5 + 6 =
// 261.5 gives row 261.
TEST_F(CrossoverPaint, GripLinesSitSixPixelsBelowEachSolidTop)
{
    // Low: y (int) 261.5, centre 61.95; mid: y 79, centre 206.5; high: y 225, centre 351.05.
    const auto image = render();
    struct Grip
    {
        int y;
        int centre;
        juce::uint32 grip;
        juce::uint32 solid;
    };
    const Grip grips[] = {{261, 62, 0xff6c4f5c, 0xffa3495c},
                          {79, 206, 0xff7b795c, 0xffc5b05e},
                          {225, 351, 0xff54746a, 0xff66a27f}};
    for (const auto& grip : grips)
    {
        for (const int x : {grip.centre - 14, grip.centre, grip.centre + 14})
        {
            expectColour(image, x, grip.y, grip.grip);
            expectColour(image, x, grip.y - 1, grip.solid);
            expectColour(image, x, grip.y + 1, grip.solid);
        }
        expectColour(image, grip.centre - 17, grip.y, grip.solid);
        expectColour(image, grip.centre + 17, grip.y, grip.solid);
    }
}

// The low column stops a pixel short of the low crossover and the middle one starts a pixel past
// it. At the mid crossover the middle column ends on it and the high column starts two pixels
// later. So column 123 (between 122.9 and 124.9) and column 290 (between 289.1 and 291.1) stay
// empty.
TEST_F(CrossoverPaint, ColumnsAreSeparatedByTwoPixelGaps)
{
    // Defaults on 413 pixels: low ends at 122.9, mid runs 124.9 to 289.1, high starts at 291.1.
    auto image = render();
    EXPECT_TRUE(columnIsEmpty(image, 123));
    EXPECT_TRUE(columnIsEmpty(image, 290));
    expectColour(image, 121, 300, 0xffa3495c);
    expectColour(image, 126, 300, 0xffc5b05e);
    expectColour(image, 288, 300, 0xffc5b05e);
    expectColour(image, 292, 300, 0xff66a27f);

    // On whole pixels (400 wide, crossovers at 100 and 300) each gap is exactly two columns.
    display.setSize(400, 365);
    // Here 0.25 and 0.75 of 400 fall on columns 100 and 300, so the gaps are columns 99–100 and
    // 300–301, with fully coloured columns on either side.
    display.lowPos = 0.25f;
    display.midPos = 0.75f;
    image = render();
    for (const int x : {99, 100, 300, 301})
        EXPECT_TRUE(columnIsEmpty(image, x)) << "column " << x;
    expectColour(image, 98, 300, 0xffa3495c);
    expectColour(image, 101, 300, 0xffc5b05e);
    expectColour(image, 299, 300, 0xffc5b05e);
    expectColour(image, 302, 300, 0xff66a27f);
}

// Bars are compared with a render at level 0, so a pixel must change exactly when it lies in a bar
// and in a lit row. For example, 0.5 lights 182 rows from row 182, ending at 363, so the bottom
// row 364 stays unlit except at level 1.
TEST_F(CrossoverPaint, LitLevelBarsGrowUpFromTheBottom)
{
    struct Case
    {
        float level;
        int firstLitRow; // (int) (365 - level * 365)
        int litRows;     // (int) (level * 365)
    };
    const Case cases[] = {{0.5f, 182, 182}, {1.0f, 0, 365}, {0.1f, 328, 36}};

    // The unlit render is the baseline every lit render is compared against.
    display.levelLow = display.levelMid = display.levelHigh = 0.0f;
    const auto unlit = render();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        display.levelLow = display.levelMid = display.levelHigh = c.level;
        const auto lit = render();

        // Bars at x 10, (int) (123.9 + 10) and (int) (289.1 + 10), 7 pixels wide.
        for (int x = 0; x < 413; ++x)
        {
            const bool inBar = (x >= 10 && x < 17) || (x >= 133 && x < 140) || (x >= 299 && x < 306);
            for (int y = 0; y < 365; ++y)
            {
                const bool shouldLight = inBar && y >= c.firstLitRow && y < c.firstLitRow + c.litRows;
                const bool changed = lit.getPixelAt(x, y) != unlit.getPixelAt(x, y);
                // ASSERT stops at the first wrong pixel instead of reporting every one.
                ASSERT_EQ(changed, shouldLight) << "pixel " << x << ", " << y;
            }
        }
    }
}

// Both ways round: every area of one region lies inside the other.
bool sameRegion(const juce::RectangleList<int>& a, const juce::RectangleList<int>& b)
{
    for (const auto& area : a)
        if (!b.containsRectangle(area))
            return false;
    for (const auto& area : b)
        if (!a.containsRectangle(area))
            return false;
    return true;
}

// Each case first paints the whole display at the old level so nothing is dirty, then changes one
// level and calls repaintChangedLevels. The dirty region must be exactly the rows that bar gained
// or lost, and painting just that region must leave the window as a full paint would. For example,
// 0.2 to 0.25 moves the lit top from row 292 to 273 and the last lit row from 364 to 363, so rows
// 273–291 and row 364 are repainted.
TEST_F(CrossoverDisplay, LevelRefreshRepaintsTheRowsABarGainedOrLost)
{
    OffscreenWindow window(owner);

    struct LevelCase
    {
        const char* name;
        // A pointer to the member holding the level, so one case table covers all three bars.
        float FreqSplit::*level;
        float before;
        float after;
        std::vector<juce::Rectangle<int>> repainted; // in the display's pixels
    };
    // A level L lights rows trunc(365 − 365 L) down, trunc(365 L) of them, in whichever bar.
    // Rows are repainted across the display.
    const LevelCase cases[] = {
        {"low bar lights", &FreqSplit::levelLow, 0.0f, 0.5f, {{0, 182, 413, 182}}}, // rows 182 to 363
        {"mid bar falls", &FreqSplit::levelMid, 0.5f, 0.45f, {{0, 182, 413, 18}}},  // 182-363 to 200-363
        {"high bar fills", &FreqSplit::levelHigh, 0.2f, 1.0f, {{0, 0, 413, 292}}},  // 292-364 to 0-364
        {"bottom row too",
         &FreqSplit::levelMid,
         0.2f,
         0.25f,
         {{0, 273, 413, 19}, {0, 364, 413, 1}}}, // 273-363
        {"high bar holds", &FreqSplit::levelHigh, 0.3f, 0.3f, {}},
        {"a move within one row", &FreqSplit::levelMid, 0.25f, 0.2501f, {}}, // rows 273 to 363 both
        {"too low to light a row", &FreqSplit::levelLow, 0.001f, 0.002f, {}},
        {"low bar goes out", &FreqSplit::levelLow, 0.1f, 0.0f, {{0, 328, 413, 36}}}, // rows 328 to 363
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        display.*c.level = c.before;
        // A full repaint, painted at once, leaves only what repaintChangedLevels asks for in the
        // dirty region.
        display.repaint();
        window.paintDirty();

        display.*c.level = c.after;
        display.repaintChangedLevels();
        juce::RectangleList<int> expected;
        // Moved into the owner's coordinates, which the window uses.
        for (const auto& area : c.repainted)
            expected.add(area + display.getPosition());
        EXPECT_TRUE(sameRegion(window.dirty(), expected))
            << "repainted " << window.dirty().getBounds().toString() << " in "
            << window.dirty().getNumRectangles() << " pieces";

        window.paintDirty();
        // The window painted only the dirty region, and a fresh full paint must match it pixel for
        // pixel.
        const auto full = window.paintAll();
        for (int y = 0; y < full.getHeight(); ++y)
            for (int x = 0; x < full.getWidth(); ++x)
                ASSERT_EQ(window.pixels().getPixelAt(x, y), full.getPixelAt(x, y)) << x << ", " << y;
    }
}
} // namespace
