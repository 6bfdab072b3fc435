# Adds a class to the plug-in's description in a generated LV2 bundle, run after JUCE's
# helper has written it:
#   cmake -DMALLOW_LV2_DESCRIPTION=BUNDLE/dsp.ttl -DMALLOW_LV2_CLASS=lv2:DistortionPlugin -P MallowLV2Class.cmake
# The plug-in stays an lv2:Plugin too. JUCE writes the plug-in's type on a line of its own; if
# that line is not there exactly once, the build stops rather than ship a bundle without the
# class.
if(NOT MALLOW_LV2_DESCRIPTION OR NOT MALLOW_LV2_CLASS)
    message(FATAL_ERROR "MALLOW_LV2_DESCRIPTION and MALLOW_LV2_CLASS are needed")
endif()

file(READ "${MALLOW_LV2_DESCRIPTION}" description)
set(plugin_type "\ta lv2:Plugin ;\n")
string(REPLACE "${plugin_type}" "" without_type "${description}")
string(LENGTH "${description}" length)
string(LENGTH "${without_type}" length_without_type)
string(LENGTH "${plugin_type}" type_length)
math(EXPR occurrences "(${length} - ${length_without_type}) / ${type_length}")
if(NOT occurrences EQUAL 1)
    message(FATAL_ERROR "${MALLOW_LV2_DESCRIPTION}: ${occurrences} lines \"a lv2:Plugin ;\", expected one")
endif()

string(REPLACE "${plugin_type}" "\ta lv2:Plugin , ${MALLOW_LV2_CLASS} ;\n" description "${description}")
file(WRITE "${MALLOW_LV2_DESCRIPTION}" "${description}")
