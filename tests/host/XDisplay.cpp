/*
 * Implements the X11 side of the test display: one Display connection held behind an opaque
 * struct, XTest-generated pointer input, a recursive name search over the window tree, and screen
 * capture converted to ARGB words. The pointer methods use the connection without a null check, so
 * they rely on isOpen() having returned true. The query methods instead return empty results when
 * the connection is missing.
 */
#include "XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace mallow::test
{

void prepareXlibForHosting()
{
    // The function-local static's initialiser runs once per process, even across threads, so later
    // calls do nothing.
    static const bool prepared = []
    {
        XInitThreads();
        // Returning 0 lets Xlib carry on after a protocol error, such as a query on a window
        // destroyed mid-search.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void)prepared;
}

struct XDisplay::Connection
{
    ::Display* display = nullptr;
    bool hasXTest = false;
};

XDisplay::XDisplay() : connection(std::make_unique<Connection>())
{
    connection->display = XOpenDisplay(nullptr);
    if (connection->display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTest, isOpen() reports false, though the connection stays open until destruction.
    connection->hasXTest = XTestQueryExtension(connection->display, &eventBase, &errorBase, &major, &minor);
}

XDisplay::~XDisplay()
{
    if (connection->display != nullptr)
        XCloseDisplay(connection->display);
}

bool XDisplay::isOpen() const noexcept
{
    return connection->display != nullptr && connection->hasXTest;
}

void XDisplay::movePointer(int x, int y)
{
    // Screen -1 means the screen the pointer is on; XSync waits until the server has processed the
    // request.
    XTestFakeMotionEvent(connection->display, -1, x, y, CurrentTime);
    XSync(connection->display, False);
}

void XDisplay::pressLeftButton()
{
    // Button 1 is the left button; CurrentTime has the server stamp the event itself.
    XTestFakeButtonEvent(connection->display, 1, True, CurrentTime);
    XSync(connection->display, False);
}

void XDisplay::releaseLeftButton()
{
    XTestFakeButtonEvent(connection->display, 1, False, CurrentTime);
    XSync(connection->display, False);
}

namespace
{
// The raw bytes of an 8-bit text property of any type: JUCE stores WM_NAME as UTF-8 text,
// which XFetchName (STRING only) refuses.
std::string textProperty(::Display* display, ::Window window, Atom property)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Reads at most 1024 32-bit units, which is 4096 bytes, without deleting the property. Longer
    // names are cut off, and 16- or 32-bit properties give an empty string.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &actualType,
                           &actualFormat, &count, &remaining, &data) == Success &&
        data != nullptr)
    {
        if (actualFormat == 8)
            text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

// The first window, depth first from the root, whose WM_NAME or _NET_WM_NAME contains the
// fragment and that passes the filter; 0 if there is none.
::Window findWindow(::Display* display, const std::string& fragment,
                    const std::function<bool(::Window)>& accept)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);

    // Windows can vanish while the tree is walked; their queries just fail.
    std::function<::Window(::Window)> search = [&](::Window window) -> ::Window
    {
        // A window is tested before its children, and the filter runs only on windows whose name
        // matches.
        if ((textProperty(display, window, XA_WM_NAME).find(fragment) != std::string::npos ||
             textProperty(display, window, netName).find(fragment) != std::string::npos) &&
            accept(window))
            return window;

        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int numChildren = 0;
        // A failed query, as on a vanished window, ends just this branch with 0; the caller's loop
        // goes on to the next sibling.
        if (XQueryTree(display, window, &root, &parent, &children, &numChildren) == 0)
            return 0;

        ::Window found = 0;
        // The loop stops at the first hit, so the order XQueryTree lists the children in decides
        // between several matches.
        for (unsigned int i = 0; i < numChildren && found == 0; ++i)
            found = search(children[i]);

        if (children != nullptr)
            XFree(children);
        return found;
    };

    return search(DefaultRootWindow(display));
}
} // namespace

bool XDisplay::hasWindowNamed(const std::string& fragment) const
{
    auto* display = connection->display;
    if (display == nullptr)
        return false;
    // A filter that accepts everything makes any name match count, mapped or not.
    return findWindow(display, fragment, [](::Window) { return true; }) != 0;
}

std::optional<ScreenRect> XDisplay::findMappedWindow(const std::string& fragment) const
{
    auto* display = connection->display;
    if (display == nullptr)
        return std::nullopt;

    XWindowAttributes attributes{};
    // The filter fills attributes as a side effect. The search stops right after the first
    // accepted window, so attributes still holds that window's size when it is used below.
    const auto window = findWindow(display, fragment,
                                   [&](::Window candidate) {
                                       return XGetWindowAttributes(display, candidate, &attributes) != 0 &&
                                              attributes.map_state == IsViewable;
                                   });
    if (window == 0)
        return std::nullopt;

    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // Translating the window's point (0,0) into root coordinates gives its on-screen origin, not
    // that of any surrounding frame.
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child))
        return std::nullopt;

    return ScreenRect{rootX, rootY, attributes.width, attributes.height};
}

ScreenRect XDisplay::screen() const
{
    auto* display = connection->display;
    if (display == nullptr)
        return {};
    const int number = DefaultScreen(display);
    // The origin is always 0,0; only the default screen is measured.
    return {0, 0, DisplayWidth(display, number), DisplayHeight(display, number)};
}

std::vector<std::uint32_t> XDisplay::grabScreen(int x, int y, int width, int height) const
{
    auto* display = connection->display;
    if (display == nullptr || width <= 0 || height <= 0)
        return {};

    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned int>(width),
                              static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const auto pixel = XGetPixel(image, column, row);
            // Each channel is masked and shifted down by its mask's trailing-zero count. For
            // example, with red_mask 0xff0000 the shift is 16, so pixel 0x123456 gives red 0x12.
            const auto red = (pixel & image->red_mask) >> __builtin_ctzl(image->red_mask);
            const auto green = (pixel & image->green_mask) >> __builtin_ctzl(image->green_mask);
            const auto blue = (pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask);
            // Alpha is set to 0xff, so every pixel returned is opaque.
            pixels.push_back(0xff000000u | static_cast<std::uint32_t>((red << 16) | (green << 8) | blue));
        }

    XDestroyImage(image);
    return pixels;
}

bool closeTo(std::uint32_t argb, std::uint32_t expected)
{
    // Each of the four bytes is compared separately. For example, blue 0x30 against 0x2a differs
    // by 6 and passes, while a difference of 7 fails.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((argb >> shift) & 0xffu) - int((expected >> shift) & 0xffu)) > 6)
            return false;
    return true;
}

std::string hex(std::uint32_t argb)
{
    char text[9];
    // Eight hex digits plus the terminator fill the nine-byte buffer exactly.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(argb));
    return text;
}

} // namespace mallow::test
