// The Standalone build started as a user starts it, on the suite's X display with a fresh
// home and no audio device: its window comes up, follows a zoom chosen with the pointer as
// a host's window does, and the program stays up until it is asked to stop.

#include "MallowIdentity.h"
#include "host/ChildProcess.h"
#include "host/XDisplay.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace
{
using mallow::test::ChildProcess;
using mallow::test::closeTo;
using mallow::test::FreshHome;
using mallow::test::hex;
using mallow::test::ScreenRect;
using mallow::test::waitUntil;
using mallow::test::XDisplay;

// The plug-in's per-user settings on Linux, worked out independently of the plug-in.
juce::File settingsFile(const juce::File& home)
{
    return home.getChildFile(".config")
        .getChildFile(mallow::identity::companyName)
        .getChildFile(mallow::identity::productName)
        .getChildFile(mallow::identity::settingsFileName);
}

using Settings = std::map<std::string, std::string>;

// The framework's compressed binary properties: "CPRP", then one zlib stream of a
// little-endian entry count and zero-terminated key and value texts.
Settings encodedSettings(const juce::File& file)
{
    juce::MemoryBlock content;
    if (!file.loadFileAsData(content) || content.getSize() < 4 ||
        std::memcmp(content.getData(), "CPRP", 4) != 0)
        return {};

    juce::GZIPDecompressorInputStream unzipped(
        new juce::MemoryInputStream(static_cast<const char*>(content.getData()) + 4, content.getSize() - 4,
                                    false),
        true, juce::GZIPDecompressorInputStream::zlibFormat);
    Settings settings;
    for (int count = unzipped.readInt(); count > 0 && !unzipped.isExhausted(); --count)
    {
        auto key = unzipped.readString().toStdString();
        settings[key] = unzipped.readString().toStdString();
    }
    return settings;
}

// The Standalone window as the X server shows it: a frame of equal width left, right and
// below the 770 x 507 editor, the window's own bars above it, all in logical pixels that the
// zoom scales like the editor.
struct EditorOnScreen
{
    static constexpr int editorWidth = 770;
    static constexpr int editorHeight = 507;

    ScreenRect window;
    float zoom = 1.0f;
    int frame = 0; // logical pixels left of the editor
    int top = 0;   // logical pixels above the editor

    static EditorOnScreen fromWindowAt100(const ScreenRect& window)
    {
        const int frame = (window.width - editorWidth) / 2;
        return {window, 1.0f, frame, window.height - editorHeight - frame};
    }

    EditorOnScreen zoomed(const ScreenRect& newWindow, float newZoom) const
    {
        return {newWindow, newZoom, frame, top};
    }

    // The physical size the window must have at this zoom.
    int expectedWidth() const { return static_cast<int>(std::lround((editorWidth + 2 * frame) * zoom)); }
    int expectedHeight() const { return static_cast<int>(std::lround((editorHeight + top + frame) * zoom)); }

    // The screen pixel that shows an editor point.
    std::pair<int, int> pixelOf(float x, float y) const
    {
        return {window.x + static_cast<int>(std::floor((static_cast<float>(frame) + x) * zoom)),
                window.y + static_cast<int>(std::floor((static_cast<float>(top) + y) * zoom))};
    }
};

// A few places of the editor's art whose colours are known without the plug-in: the Gain In
// ring (centre 95, 275, radius 63, stroke 4) is purple from twelve o'clock round to the
// default 0.6 of a turn and grey beyond, so three o'clock is purple and nine o'clock grey;
// the Gain Out ring at 0.2 of a turn is grey at three o'clock and purple at one o'clock.
struct ArtPoint
{
    const char* name;
    float x, y;
    std::uint32_t argb;
};

constexpr float ringRadius = 62.5f;
const ArtPoint artPoints[] = {
    {"Gain In ring at three o'clock", 95.0f + ringRadius, 275.5f, 0xff835198u},
    {"Gain In ring at nine o'clock", 95.0f - ringRadius, 275.5f, 0xff333c42u},
    {"Gain Out ring at three o'clock", 673.0f + ringRadius, 275.5f, 0xff333c42u},
    {"Gain Out ring at one o'clock", 673.0f + 0.5f * ringRadius, 275.5f - 0.866f * ringRadius, 0xff835198u},
};

// The colour the screen shows at an editor point, or 0 if it cannot be read.
std::uint32_t screenPixel(const XDisplay& x11, const EditorOnScreen& editor, float x, float y)
{
    const auto [px, py] = editor.pixelOf(x, y);
    const auto pixels = x11.grabScreen(px, py, 1, 1);
    return pixels.empty() ? 0u : pixels.front();
}

bool artShows(const XDisplay& x11, const EditorOnScreen& editor)
{
    for (const auto& point : artPoints)
        if (!closeTo(screenPixel(x11, editor, point.x, point.y), point.argb))
            return false;
    return true;
}

void expectArt(const XDisplay& x11, const EditorOnScreen& editor)
{
    for (const auto& point : artPoints)
    {
        const auto shown = screenPixel(x11, editor, point.x, point.y);
        EXPECT_PRED2(closeTo, shown, point.argb) << point.name << " shows " << hex(shown);
    }
}

// What the X server shows of the window (the part on the screen), saved as a PNG under /tmp
// for a person to look at.
void saveScreenshot(const XDisplay& x11, const ScreenRect& window, const std::string& name)
{
    const auto screen = x11.screen();
    const int width = std::min(window.x + window.width, screen.width) - window.x;
    const int height = std::min(window.y + window.height, screen.height) - window.y;
    const auto pixels = x11.grabScreen(window.x, window.y, width, height);
    if (pixels.empty())
        return;

    juce::Image image(juce::Image::RGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(pixels[std::size_t(y * width + x)]));

    juce::File file("/tmp/mallow-standalone-" + name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

class Standalone : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X display (xvfb-run)";
        mallow::test::prepareXlibForHosting();
        ASSERT_TRUE(x11.isOpen());
        ASSERT_FALSE(x11.hasWindowNamed(mallow::identity::productName))
            << "a window from elsewhere would hide the result";
    }

    // Starts the program and waits until its window is mapped; nothing if it is not within
    // the time.
    std::optional<ScreenRect> start(std::unique_ptr<ChildProcess>& program)
    {
        program = std::make_unique<ChildProcess>(MALLOW_STANDALONE_EXE, home.folder);
        if (!program->started())
            return std::nullopt;

        std::optional<ScreenRect> window;
        waitUntil(
            [&]
            {
                return !program->isRunning() ||
                       (window = x11.findMappedWindow(mallow::identity::productName)).has_value();
            },
            std::chrono::seconds(15));
        return window;
    }

    // A press and release at an editor point, as a user clicks.
    void click(const EditorOnScreen& editor, float x, float y)
    {
        const auto [px, py] = editor.pixelOf(x, y);
        x11.movePointer(px, py);
        x11.pressLeftButton();
        x11.releaseLeftButton();
    }

    // Opens the zoom list with the button at the top left, clicks a row (six rows of 20
    // pixels from y 20) and waits for the window to take another size. Returns where the
    // editor then lies, at the new zoom.
    EditorOnScreen chooseZoom(const EditorOnScreen& current, int row, float zoom)
    {
        const float rowY = 20.0f + 20.0f * static_cast<float>(row) + 10.0f;
        click(current, 15.0f, 15.0f);
        const auto rowShown = [&] { return screenPixel(x11, current, 10.0f, rowY); };
        EXPECT_TRUE(waitUntil([&] { return closeTo(rowShown(), 0xff000000u); }, std::chrono::seconds(10)))
            << "the zoom list did not open: " << hex(rowShown());
        // A popup menu takes no release in the first 250 ms after it opens (JUCE's PopupMenu):
        // the click on the row comes after that, as a user's would.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        click(current, 46.0f, rowY);

        return waitForZoom(current.zoomed(current.window, zoom));
    }

    // Waits until the window has the size the zoom gives it; returns where the editor then
    // lies, in the window as last seen.
    EditorOnScreen waitForZoom(EditorOnScreen expected)
    {
        const bool sized = waitUntil(
            [&]
            {
                if (const auto window = x11.findMappedWindow(mallow::identity::productName))
                    expected.window = *window;
                return std::abs(expected.window.width - expected.expectedWidth()) <= 1 &&
                       std::abs(expected.window.height - expected.expectedHeight()) <= 1;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(sized) << "the window is " << expected.window.width << " x " << expected.window.height
                           << " at zoom " << expected.zoom;
        return expected;
    }

    XDisplay x11;
    FreshHome home;
};

TEST_F(Standalone, OpensItsWindowWithoutAnAudioDeviceAndStopsOnRequest)
{
    std::unique_ptr<ChildProcess> program;
    const auto window = start(program);
    ASSERT_TRUE(window.has_value()) << "no window titled Mallow came up within 15 s";

    // The editor, drawn at 100 % into a window that fits it, shows the program got through
    // its start-up without an audio device.
    const auto editor = EditorOnScreen::fromWindowAt100(*window);
    EXPECT_TRUE(waitUntil([&] { return artShows(x11, editor); }, std::chrono::seconds(10)));
    expectArt(x11, editor);
    saveScreenshot(x11, *window, "100");

    EXPECT_TRUE(program->isRunning()) << "the program ended on its own";
    EXPECT_TRUE(program->stop()) << "needed SIGKILL";
}

TEST_F(Standalone, WindowFollowsZoomsChosenWithThePointerAndReopensAtTheLast)
{
    std::unique_ptr<ChildProcess> program;
    const auto firstWindow = start(program);
    ASSERT_TRUE(firstWindow.has_value()) << "no window titled Mallow came up within 15 s";
    const auto at100 = EditorOnScreen::fromWindowAt100(*firstWindow);
    ASSERT_TRUE(waitUntil([&] { return artShows(x11, at100); }, std::chrono::seconds(10)))
        << "the editor's art is not where a 100 % window puts it";

    struct Step
    {
        const char* name;
        int row;
        float zoom;
        const char* remembered;
    };
    const Step steps[] = {{"150", 3, 1.5f, "150"}, {"75", 0, 0.75f, "75"}};

    auto editor = at100;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        editor = chooseZoom(editor, step.row, step.zoom);
        EXPECT_TRUE(waitUntil([&] { return artShows(x11, editor); }, std::chrono::seconds(10)));
        expectArt(x11, editor);
        saveScreenshot(x11, editor.window, step.name);

        // Saved at once, in the compressed form, holding only the zoom.
        const Settings expected{{"Zoom", step.remembered}};
        waitUntil([&] { return encodedSettings(settingsFile(home.folder)) == expected; },
                  std::chrono::seconds(10));
        EXPECT_EQ(encodedSettings(settingsFile(home.folder)), expected);
    }

    // The next start reads the remembered zoom and opens at that size straight away.
    EXPECT_TRUE(program->stop()) << "needed SIGKILL";
    ASSERT_TRUE(waitUntil([&] { return !x11.findMappedWindow(mallow::identity::productName).has_value(); },
                          std::chrono::seconds(10)));
    const auto secondWindow = start(program);
    ASSERT_TRUE(secondWindow.has_value()) << "no window titled Mallow came up within 15 s";
    const auto reopened = waitForZoom(at100.zoomed(*secondWindow, 0.75f));
    EXPECT_TRUE(waitUntil([&] { return artShows(x11, reopened); }, std::chrono::seconds(10)));
    expectArt(x11, reopened);
    saveScreenshot(x11, reopened.window, "reopened-75");
}

// A value set with the pointer outlives the program: closing the window saves the plug-in's
// state, and the next start restores it with no audio device, so no block ever runs and the
// editor has to show the parameters themselves.
TEST_F(Standalone, ReopensShowingTheValueDraggedBeforeItWasClosed)
{
    std::unique_ptr<ChildProcess> program;
    const auto firstWindow = start(program);
    ASSERT_TRUE(firstWindow.has_value()) << "no window titled Mallow came up within 15 s";
    const auto editor = EditorOnScreen::fromWindowAt100(*firstWindow);
    ASSERT_TRUE(waitUntil([&] { return artShows(x11, editor); }, std::chrono::seconds(10)));

    // Gain In drawn up 40 pixels at 0.0035 a pixel: from 0.6 to 0.74. Its ring at 0.68 of a
    // turn (244.8 degrees clockwise from twelve o'clock) turns from grey to purple.
    const float angle = 0.68f * 2.0f * 3.14159265f;
    const float ringX = 95.0f + ringRadius * std::sin(angle);
    const float ringY = 275.5f - ringRadius * std::cos(angle);
    const auto ringShows = [&](const EditorOnScreen& on, std::uint32_t argb)
    { return closeTo(screenPixel(x11, on, ringX, ringY), argb); };
    ASSERT_TRUE(ringShows(editor, 0xff333c42u)) << hex(screenPixel(x11, editor, ringX, ringY));

    const auto [knobX, knobY] = editor.pixelOf(95.0f, 275.0f);
    x11.movePointer(knobX, knobY);
    x11.pressLeftButton();
    for (int moved = 5; moved <= 40; moved += 5)
        x11.movePointer(knobX, knobY - moved);
    x11.releaseLeftButton();
    EXPECT_TRUE(waitUntil([&] { return ringShows(editor, 0xff835198u); }, std::chrono::seconds(10)))
        << "the drag did not show: " << hex(screenPixel(x11, editor, ringX, ringY));

    // The close button, the last of the title bar's buttons: the bar runs along the window's
    // top inside its border (as wide as the frame), 26 pixels high; the button is 23 wide and
    // ends 5 pixels short of the bar's right end.
    const int border = editor.frame;
    const auto [closeX, closeY] =
        editor.pixelOf(static_cast<float>(EditorOnScreen::editorWidth) - 5.0f - 11.5f,
                       static_cast<float>(border + 13 - editor.top));
    x11.movePointer(closeX, closeY);
    x11.pressLeftButton();
    x11.releaseLeftButton();
    ASSERT_TRUE(waitUntil([&] { return !program->isRunning(); }, std::chrono::seconds(10)))
        << "the close button did not end the program";

    // What the program kept: the Standalone's own settings hold the plug-in's 28-byte state,
    // seven little-endian floats, in base 64.
    juce::PropertiesFile kept(home.folder.getChildFile(".config").getChildFile(
                                  juce::String(mallow::identity::productName) + ".settings"),
                              juce::PropertiesFile::Options());
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(kept.getValue("filterState")));
    ASSERT_EQ(state.getSize(), 28u);
    const auto* bytes = static_cast<const unsigned char*>(state.getData());
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    float gainIn;
    std::memcpy(&gainIn, &bits, sizeof(gainIn));
    EXPECT_NEAR(gainIn, 0.74f, 1e-4f);

    const auto secondWindow = start(program);
    ASSERT_TRUE(secondWindow.has_value()) << "no window titled Mallow came up within 15 s";
    const auto reopened = EditorOnScreen::fromWindowAt100(*secondWindow);
    EXPECT_TRUE(waitUntil([&] { return ringShows(reopened, 0xff835198u); }, std::chrono::seconds(10)))
        << "Gain In shows " << hex(screenPixel(x11, reopened, ringX, ringY)) << " at 0.68 of a turn";
    saveScreenshot(x11, *secondWindow, "reopened-after-drag");
    EXPECT_TRUE(program->stop()) << "needed SIGKILL";
}
} // namespace
