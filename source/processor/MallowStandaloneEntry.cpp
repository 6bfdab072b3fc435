// The Standalone program's entry point on Linux, in place of JUCE's: the same two steps, after
// a check that the X display the framework will connect to can be opened. Without one, JUCE
// goes on to make its window and crashes; here the program says why and ends instead.

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

// Made by JUCE's Standalone wrapper: the application object, window and plug-in included.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// The display JUCE connects to: $DISPLAY, or ":0.0" when that is unset or empty.
const char* frameworkDisplayName()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && *name != '\0' ? name : ":0.0";
}

// Two tries, as JUCE makes: on some systems the first connection fails and the second works.
bool canOpenDisplay(const char* name)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (Display* display = XOpenDisplay(name))
        {
            XCloseDisplay(display);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char* argv[])
{
    const char* display = frameworkDisplayName();
    if (!canOpenDisplay(display))
    {
        std::fprintf(stderr, "%s: cannot open the X display \"%s\"; the window needs one (is DISPLAY set?)\n",
                     JucePlugin_Name, display);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
