# Where `cmake --install` puts Mallow, below the prefix chosen at install time:
#   lib/vst3/NAME.vst3, lib/lv2/NAME.lv2         the plug-in bundles, as built
#   bin/mallow, bin/mallow-render                the Standalone program and the render tool
#   share/applications, share/icons/hicolor      the Standalone program's desktop entry and icon
#   share/man/man1, share/doc/mallow             manual pages, copyright, changelog, font licences
# Hosts look for one user's plug-ins in ~/.vst3 and ~/.lv2, not below ~/.local: an install
# into ~/.local puts the two bundles there instead.
# This is the Linux layout (and Linux linker options); other systems place plug-ins elsewhere.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(MALLOW_APP_ID "${MALLOW_BUNDLE_ID}")
set(MALLOW_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(MALLOW_PACKAGING_BINARY_DIR "${CMAKE_BINARY_DIR}/packaging")

# The bundles are copied whole, as the build lays them out (JUCE's LV2 helper writes the
# .ttl files beside the library after linking). The destination is decided when installing,
# since that is when the prefix is known.
get_target_property(mallow_vst3_bundle Mallow_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(mallow_lv2_bundle Mallow_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
install(CODE "set(mallow_vst3_bundle \"${mallow_vst3_bundle}\")
              set(mallow_lv2_bundle \"${mallow_lv2_bundle}\")")
install(CODE [[
    function(mallow_install_bundle bundle folder)
        get_filename_component(name "${bundle}" NAME)
        # A bundle left from an older version could hold files this one no longer has.
        file(REMOVE_RECURSE "$ENV{DESTDIR}${folder}/${name}")
        file(INSTALL DESTINATION "${folder}" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES "${bundle}")
        file(GLOB_RECURSE libraries "$ENV{DESTDIR}${folder}/${name}/*.so")
        set(mallow_installed_binaries ${mallow_installed_binaries} ${libraries} PARENT_SCOPE)
    endfunction()

    string(REGEX REPLACE "/+$" "" prefix "${CMAKE_INSTALL_PREFIX}")
    if("$ENV{DESTDIR}" STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "" AND prefix STREQUAL "$ENV{HOME}/.local")
        mallow_install_bundle("${mallow_vst3_bundle}" "$ENV{HOME}/.vst3")
        mallow_install_bundle("${mallow_lv2_bundle}" "$ENV{HOME}/.lv2")
    else()
        mallow_install_bundle("${mallow_vst3_bundle}" "${prefix}/lib/vst3")
        mallow_install_bundle("${mallow_lv2_bundle}" "${prefix}/lib/lv2")
    endif()
]])

# The Standalone program is built as "Mallow"; a command is lower case.
install(PROGRAMS "$<TARGET_FILE:Mallow_Standalone>" DESTINATION bin RENAME mallow)
set(mallow_manual_pages mallow.1)
set(mallow_programs mallow)
if(TARGET mallow-render)
    install(PROGRAMS "$<TARGET_FILE:mallow-render>" DESTINATION bin)
    list(APPEND mallow_manual_pages mallow-render.1)
    list(APPEND mallow_programs mallow-render)
endif()

# Stripped as Debian strips (without the compiler's notes), when the install asks for it.
install(CODE "set(mallow_strip \"${CMAKE_STRIP}\")
              set(mallow_programs \"${mallow_programs}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP AND mallow_strip)
        foreach(program IN LISTS mallow_programs)
            list(APPEND mallow_installed_binaries "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${program}")
        endforeach()
        foreach(binary IN LISTS mallow_installed_binaries)
            execute_process(COMMAND "${mallow_strip}" --strip-unneeded --remove-section=.comment
                                    --remove-section=.note "${binary}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

# The shipped programs and plug-ins resolve every symbol when loaded and keep their
# relocation tables read-only afterwards, as Debian hardens its binaries.
foreach(shipped Mallow_VST3 Mallow_LV2 Mallow_Standalone mallow-render)
    if(TARGET ${shipped})
        target_link_options(${shipped} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
endforeach()

install(FILES "${MALLOW_PACKAGING_DIR}/${MALLOW_APP_ID}.desktop" DESTINATION share/applications)
# One picture per pixel size; each theme folder, plain or "@2" (double resolution), takes
# the file of its pixel size.
foreach(size 16 24 32 48 64 128 256)
    math(EXPR double "2 * ${size}")
    install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon/mallow-${size}.png"
            DESTINATION "share/icons/hicolor/${size}x${size}/apps" RENAME "${MALLOW_APP_ID}.png")
    install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon/mallow-${double}.png"
            DESTINATION "share/icons/hicolor/${size}x${size}@2/apps" RENAME "${MALLOW_APP_ID}.png")
endforeach()

# Manual pages (their title line carries the version) and the changelog are installed
# compressed, as man and Debian expect; -n keeps the time stamp out, so the same sources give
# the same bytes.
find_program(MALLOW_GZIP gzip REQUIRED)
set(mallow_compressed)
foreach(page IN LISTS mallow_manual_pages)
    configure_file("${MALLOW_PACKAGING_DIR}/${page}.in" "${MALLOW_PACKAGING_BINARY_DIR}/${page}" @ONLY)
endforeach()
foreach(source IN LISTS mallow_manual_pages ITEMS changelog)
    if(source STREQUAL "changelog")
        set(input "${MALLOW_PACKAGING_DIR}/${source}")
    else()
        set(input "${MALLOW_PACKAGING_BINARY_DIR}/${source}")
    endif()
    set(output "${MALLOW_PACKAGING_BINARY_DIR}/${source}.gz")
    add_custom_command(OUTPUT "${output}"
        COMMAND "${MALLOW_GZIP}" -9 -n -c "${input}" > "${output}"
        DEPENDS "${input}"
        VERBATIM)
    list(APPEND mallow_compressed "${output}")
endforeach()
add_custom_target(mallow_compressed_docs ALL DEPENDS ${mallow_compressed})

list(TRANSFORM mallow_manual_pages PREPEND "${MALLOW_PACKAGING_BINARY_DIR}/")
list(TRANSFORM mallow_manual_pages APPEND ".gz")
install(FILES ${mallow_manual_pages} DESTINATION share/man/man1)
configure_file("${MALLOW_PACKAGING_DIR}/copyright.in" "${MALLOW_PACKAGING_BINARY_DIR}/copyright" @ONLY)
install(FILES "${MALLOW_PACKAGING_BINARY_DIR}/copyright" "${MALLOW_PACKAGING_BINARY_DIR}/changelog.gz"
              "${CMAKE_CURRENT_SOURCE_DIR}/resources/InterRegular-OFL.txt"
              "${CMAKE_CURRENT_SOURCE_DIR}/resources/CanterBold-OFL.txt"
        DESTINATION share/doc/mallow)
