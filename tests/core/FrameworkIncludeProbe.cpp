// Compiled with the signal core's settings by a test that expects the build to fail: the core
// must not see the framework's headers.
#include <juce_core/juce_core.h>
