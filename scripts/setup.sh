#!/usr/bin/env bash
# Installs the Debian packages the build needs (quietly, and only what is missing), then
# configures and builds.
# Usage: scripts/setup.sh [--main] [extra cmake --build arguments]
#   (default)  everything, tests and benchmark included, into build/
#   --main     only the plug-in formats and the render tool, into build-main/: no test
#              packages, no test targets. A folder of its own, so that neither build ever
#              reconfigures the other.
#   --packages-only  install the packages of the full build; configure and build nothing
#   --windows-packages  install what the Windows cross build and its tests under Wine need
#                    (scripts/test-windows.sh); configure and build nothing
set -euo pipefail

cd "$(dirname "$0")/.."

main_job=0
packages_only=0
windows=0
case ${1:-} in
--windows-packages)
    windows=1
    packages_only=1
    shift
    ;;
--main)
    main_job=1
    shift
    ;;
--packages-only)
    packages_only=1
    shift
    ;;
esac

# What the plug-in, the Standalone program and the render tool need.
packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
)
# What the tests, the benchmark, the artwork script and the package checks add.
if ((!main_job)); then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth libxtst-dev
        jackd2 lilv-utils lv2-dev
        python3 python3-pil python3-fonttools python3-numpy fonts-inter fonts-bebas-neue
        dpkg-dev lintian desktop-file-utils file man-db
    )
fi

# The MinGW-w64 cross compilers (the -posix ones, whose threads std::thread needs), Wine to run
# what they build, NSIS for the installer, and what the script drives windows and reads
# screens with.
if ((windows)); then
    packages+=(
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        wine wine64 nsis zip unzip
        xvfb xauth xdotool imagemagick python3 python3-numpy python3-pil
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((packages_only)); then
    exit 0
fi

# MALLOW_BUILD_DIR and CMAKE_BUILD_TYPE choose another folder or build type; a configured
# folder keeps the build type it has.
if ((main_job)); then
    build_dir=${MALLOW_BUILD_DIR:-build-main}
    options=(-DMALLOW_BUILD_TOOLS=ON -DMALLOW_BUILD_TESTS=OFF)
else
    build_dir=${MALLOW_BUILD_DIR:-build}
    options=(-DMALLOW_BUILD_TOOLS=ON -DMALLOW_BUILD_TESTS=ON)
fi

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" "${options[@]}" >/dev/null
else
    cmake -S . -B "$build_dir" "${options[@]}" >/dev/null
fi

cmake --build "$build_dir" -j"$(nproc)" "$@"
