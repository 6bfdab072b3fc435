# The Debian package, made by CPack from the install rules:
#   cmake --build build --target package      ->  build/mallow_VERSION_<architecture>.deb
# It installs under /usr, where hosts find the bundles for every user (/usr/lib/vst3,
# /usr/lib/lv2).
#
# lintian reports no error and no warning on it. The notes (I:) it still gives, and why:
# - hardening-no-fortify-functions: the project builds without -D_FORTIFY_SOURCE, which
#   would change the code of the whole signal path; a packaging step should not.
# - spelling-error-in-binary: the LV2 SDK's descriptions inside Debian's JUCE, compiled in,
#   and a few bytes of machine code that happen to read "iIf"; none of it our text.

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()
# A Debian package takes the codec, image and compression libraries from the system, as
# Debian's JUCE does, and its copyright file describes that JUCE. JUCE's own release compiles
# its bundled copies in instead, which Debian forbids (lintian: embedded-library, an error),
# so a build on it offers no package.
foreach(bundled IN ITEMS juce_graphics/image_formats/pnglib/png.h juce_graphics/image_formats/jpglib/jpeglib.h
                         juce_core/zip/zlib/zlib.h juce_audio_formats/codecs/flac/all.h
                         juce_audio_formats/codecs/oggvorbis/vorbisenc.h)
    if(EXISTS "${JUCE_MODULES_DIR}/${bundled}")
        message(STATUS "No Debian package: this JUCE compiles in its own ${bundled}")
        return()
    endif()
endforeach()
set(MALLOW_DEBIAN_PACKAGE ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mallow)
set(CPACK_PACKAGE_VENDOR "${MALLOW_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${MALLOW_COMPANY_NAME} <${MALLOW_COMPANY_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${MALLOW_COMPANY_WEBSITE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "three-band saturation effect (VST3, LV2 and standalone)")
# Wrapped by hand: the control file keeps these lines as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
Mallow splits the signal at two crossover frequencies, bends each band
through its own sine curve, sums the bands and limits the result. Seven
parameters set the input and output gain, the two crossovers and the drive
of each band; the editor shows the three bands with their levels.

This package contains the VST3 plug-in, the LV2 plug-in, the standalone
program for a live input, and mallow-render, which renders WAV files
through the plug-in from the command line.]])

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
# One package holding everything the install rules lay out.
set(CPACK_MONOLITHIC_INSTALL TRUE)

# Named as Debian names packages: mallow_VERSION_<architecture>.deb, the architecture as
# `dpkg --print-architecture` gives it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MALLOW_COMPANY_WEBSITE}")
# Run-time libraries found by dpkg-shlibdeps from the programs and plug-ins themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The control archive's files get the modes Debian policy asks for.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
