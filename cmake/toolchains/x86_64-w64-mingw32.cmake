# Windows x86-64 from Linux with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake \
#         -DMALLOW_JUCE_DIR=../shared/juce-7.0.5
# The -posix compilers use winpthreads, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(mallow_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mallow_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mallow_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mallow_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mallow_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime and winpthreads linked in, so that no MinGW DLL has to ship beside the
# plug-in, the Standalone or the tools.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built for Windows that the build itself runs (JUCE's LV2 manifest helper, test
# discovery) run under Wine.
find_program(MALLOW_WINE wine)
if(MALLOW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${MALLOW_WINE}")
endif()
