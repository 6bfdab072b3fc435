# The Windows installer, made by CPack's NSIS generator (Debian's nsis cross-builds it), and a
# zip of the VST3 bundle for users who copy it by hand:
#   cmake --build build-windows --target package       ->  Mallow-VERSION-win64.exe
#   cmake --build build-windows --target bundle_zip    ->  Mallow-VERSION-win64-vst3.zip
# The installer puts Mallow.vst3 in the system's VST3 folder (%COMMONPROGRAMFILES%\VST3),
# where every Windows host looks, the Standalone program and mallow-render in
# %PROGRAMFILES%\Vantorp\Mallow with the licence texts, a Start-menu entry for the
# Standalone, and an uninstaller that Windows lists under its installed programs.
if(NOT WIN32)
    return()
endif()

# Mallow is under the GPL, version 3, as the JUCE it is built with; the fonts under the OFL.
# The installer ships the licence's text, which Debian keeps in base-files; a build elsewhere
# names the file or goes without the installer.
set(mallow_gpl_text /usr/share/common-licenses/GPL-3 CACHE FILEPATH "The GPL version 3 text, shipped as COPYING.txt")
if(NOT EXISTS "${mallow_gpl_text}")
    message(STATUS "No Windows installer: no GPL text at '${mallow_gpl_text}' (set mallow_gpl_text)")
    return()
endif()

install(TARGETS Mallow_Standalone RUNTIME DESTINATION .)
if(TARGET mallow-render)
    install(TARGETS mallow-render RUNTIME DESTINATION .)
endif()
install(FILES "${mallow_gpl_text}" DESTINATION licences RENAME COPYING.txt)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/resources/CanterBold-OFL.txt"
              "${CMAKE_CURRENT_SOURCE_DIR}/resources/InterRegular-OFL.txt"
        DESTINATION licences)

# NSIS reads the bundle from the build folder when makensis runs, so its path is needed as
# plain text now (JUCE's artefact property holds generator expressions). The scripts use
# single-configuration generators.
set(mallow_vst3_bundle_name "${MALLOW_PRODUCT_NAME}.vst3")
set(mallow_vst3_bundle "${CMAKE_BINARY_DIR}/${MALLOW_PRODUCT_NAME}_artefacts/${CMAKE_BUILD_TYPE}/VST3/${mallow_vst3_bundle_name}")
string(REPLACE "/" "\\" mallow_vst3_bundle_source "${mallow_vst3_bundle}")

set(CPACK_GENERATOR NSIS)
# The values below reach the installer script as written here, with no further escaping.
set(CPACK_VERBATIM_VARIABLES TRUE)
set(CPACK_PACKAGE_NAME "${MALLOW_PRODUCT_NAME}")
set(CPACK_PACKAGE_VENDOR "${MALLOW_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Three-band saturation effect (VST3 plug-in and standalone program)")
set(mallow_windows_package_name "${MALLOW_PRODUCT_NAME}-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_FILE_NAME "${mallow_windows_package_name}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${MALLOW_COMPANY_NAME}\\${MALLOW_PRODUCT_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${MALLOW_COMPANY_NAME} ${MALLOW_PRODUCT_NAME}")
set(CPACK_RESOURCE_FILE_LICENSE "${mallow_gpl_text}")
set(CPACK_MONOLITHIC_INSTALL TRUE)
set(CPACK_STRIP_FILES TRUE)

# A 64-bit installer (NSIS builds 32-bit ones unless told): it installs a 64-bit program, and
# runs where no 32-bit layer is (a 64-bit-only Wine).
# The maker's folder above the install folder goes too, once it is empty: the uninstaller's
# extra commands run before it has removed the install folder, so this waits for its end.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
Function un.onUninstSuccess
  RMDir \"$INSTDIR\\..\"
FunctionEnd")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "${MALLOW_PRODUCT_NAME} ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "${MALLOW_PRODUCT_NAME} ${PROJECT_VERSION}")
set(CPACK_NSIS_PUBLISHER "${MALLOW_COMPANY_NAME}")
set(CPACK_NSIS_URL_INFO_ABOUT "${MALLOW_COMPANY_WEBSITE}")
set(CPACK_NSIS_CONTACT "${MALLOW_COMPANY_EMAIL}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${MALLOW_PRODUCT_NAME}.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A Start-menu entry for the Standalone; "Mallow.exe" in the install folder.
set(CPACK_PACKAGE_EXECUTABLES "${MALLOW_PRODUCT_NAME}" "${MALLOW_PRODUCT_NAME}")
# The bundle goes to the system's VST3 folder rather than below the install folder; a bundle
# left from an older version is replaced whole.
set(mallow_vst3_folder "$COMMONFILES64\\VST3")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  RMDir /r \"${mallow_vst3_folder}\\${mallow_vst3_bundle_name}\"
  SetOutPath \"${mallow_vst3_folder}\"
  File /r \"${mallow_vst3_bundle_source}\"
  SetOutPath \"$INSTDIR\"")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  RMDir /r \"${mallow_vst3_folder}\\${mallow_vst3_bundle_name}\"
  RMDir \"${mallow_vst3_folder}\"")

include(CPack)

add_custom_target(bundle_zip
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${CMAKE_BINARY_DIR}/${mallow_windows_package_name}-vst3.zip" --format=zip
            "${mallow_vst3_bundle_name}"
    WORKING_DIRECTORY "${mallow_vst3_bundle}/.."
    DEPENDS Mallow_VST3
    COMMENT "Zipping ${mallow_vst3_bundle_name}"
    VERBATIM)
