#!/usr/bin/env bash
# Builds Mallow for Windows x86-64 from Linux with MinGW-w64, against JUCE 7.0.5 as its own
# release ships it, into build-windows/, with Steinberg's validator built for Windows beside
# it, and tests the result under Wine, in a Wine prefix of its own (never the user's), on a
# virtual X display:
#   - every test program that builds for Windows, the validator's extended set on the Windows
#     Mallow.vst3 among them (CTest, through Wine);
#   - a render with the Windows mallow-render through the Windows bundle, against the Linux
#     render of the same input and settings;
#   - the Standalone program's editor on screen, against the Linux Standalone's;
#   - the installer: a silent install, every file in place, a render through the installed
#     bundle, and a silent uninstall that leaves nothing; and the zip of the bundle.
# Windows binaries that pass here are tested under Wine, not on Windows itself.
# Usage: scripts/test-windows.sh [JUCE_CHECKOUT]   (default ../shared/juce-7.0.5)
# MALLOW_WINDOWS_BUILD_DIR chooses another build folder; MALLOW_BUILD_DIR the Linux build that
# the renders and the editor are compared with (default build/, built if needed).
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD

# Everything below runs on one virtual display: the Standalone, and JUCE's windows in tests.
if [[ -z ${MALLOW_WINDOWS_DISPLAY_READY:-} ]]; then
    scripts/setup.sh --windows-packages
    exec xvfb-run -a --server-args="-screen 0 1920x1080x24" \
        env MALLOW_WINDOWS_DISPLAY_READY=1 "$0" "$@"
fi

juce_dir=${1:-../shared/juce-7.0.5}
if [[ ! -f "$juce_dir/modules/juce_core/juce_core.h" ]]; then
    echo "No JUCE checkout at $juce_dir" >&2
    exit 1
fi
juce_dir=$(cd "$juce_dir" && pwd)
build_dir=${MALLOW_WINDOWS_BUILD_DIR:-build-windows}
linux_build=${MALLOW_BUILD_DIR:-build}

step() {
    echo "--- $* ---"
}

# --- Wine, in a prefix of the build's own ------------------------------------------------------
mkdir -p "$build_dir"
export WINEPREFIX="$root/$build_dir/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No offer to download Mono or Gecko: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The Wine server outlives the programs it serves, and a server started by a test would hold
# CTest's output pipe open until it exits: start it first, and stop it when done.
step "Wine prefix $WINEPREFIX"
wineserver -p 2>/dev/null || true # (a server of this prefix may be up already)
wineboot --init >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
windows_path() {
    winepath -w "$1" 2>/dev/null
}
drive_c=$WINEPREFIX/drive_c

# --- The build ----------------------------------------------------------------------------------
step "Windows build in $build_dir"
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    cmake -S . -B "$build_dir" -G Ninja --toolchain "$root/cmake/toolchains/x86_64-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DMALLOW_JUCE_DIR="$juce_dir" >/dev/null
else
    cmake -S . -B "$build_dir" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)"
cmake --build "$build_dir" --target package bundle_zip

# The Linux build, for the renders and the editor to compare with.
if [[ ! -f $linux_build/mallow-build.sh ]]; then
    MALLOW_BUILD_DIR=$linux_build scripts/setup.sh
fi
# shellcheck source=/dev/null
source "$linux_build/mallow-build.sh"
linux_render=$MALLOW_RENDER
linux_standalone=$MALLOW_STANDALONE
linux_bundle=$MALLOW_VST3_BUNDLE
# shellcheck source=/dev/null
source "$build_dir/mallow-build.sh" # the names, and the Windows build's own artefacts

artefacts=$build_dir/${MALLOW_PRODUCT_NAME}_artefacts/Release
windows_bundle=$artefacts/VST3/$MALLOW_PRODUCT_NAME.vst3
windows_standalone=$artefacts/Standalone/$MALLOW_PRODUCT_NAME.exe
windows_render=$build_dir/tools/render/mallow-render.exe

scratch=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

# --- The test programs, the validator among them ------------------------------------------------
step "Test programs under Wine"
# The user's folders here are the prefix's own: the test that reads the settings back from the
# real application-data folder may run.
MALLOW_TEST_SCRATCH_USER_FOLDERS=1 \
    ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600

# --- A render through the Windows bundle against the Linux one ----------------------------------
compare_renders() { # windows-output label
    /usr/bin/python3 scripts/windows/compare_audio.py "$scratch/linux.wav" "$1" 1e-6 ||
        { echo "$2 differs from the Linux render" >&2; return 1; }
}
step "Render through the Windows bundle"
/usr/bin/python3 scripts/windows/compare_audio.py --write-test-input "$scratch/input.wav"
settings=(--set "Gain In=0.9" --set "Gain Low=0.7" --set "Low Freq=0.05" --set "Gain Out=0.5")
"$linux_render" "$scratch/input.wav" "$scratch/linux.wav" "${settings[@]}" --plugin "$linux_bundle" >/dev/null
wine "$windows_render" "$(windows_path "$scratch/input.wav")" "$(windows_path "$scratch/windows.wav")" \
    "${settings[@]}" --plugin "$(windows_path "$windows_bundle")"
compare_renders "$scratch/windows.wav" "the Windows render"

# --- The Standalone's editor on screen ----------------------------------------------------------
capture_window() { # output.png command...
    local output=$1
    shift
    "$@" >/dev/null 2>&1 &
    local program=$!
    # A window may be made and remade while the program starts: wait until one has stood for
    # a few seconds (its first paint and the meters' first ticks), then take that one.
    local status=1 window
    for _ in $(seq 30); do
        sleep 2
        window=$(xdotool search --onlyvisible --name "^$MALLOW_PRODUCT_NAME\$" 2>/dev/null | tail -1) || true
        [[ -n $window ]] || continue
        sleep 3
        if import -window "$window" "$output" 2>/dev/null; then
            status=0
            break
        fi
    done
    ((status == 0)) || echo "no window named $MALLOW_PRODUCT_NAME could be captured for $*" >&2
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    return $status
}
step "The Standalone's editor"
# The captures stay in the build folder, to be looked at.
captures=$build_dir/standalone-captures
mkdir -p "$scratch/linux-home" "$captures"
capture_window "$captures/linux.png" env HOME="$scratch/linux-home" "$linux_standalone"
capture_window "$captures/windows.png" wine "$windows_standalone"
# Ending the wine loader may leave the program itself behind in the Wine server.
wineserver -k >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true
/usr/bin/python3 scripts/windows/compare_editor.py "$captures/linux.png" "$captures/windows.png"

# --- The installer ------------------------------------------------------------------------------
installer=$build_dir/$MALLOW_PRODUCT_NAME-$MALLOW_VERSION-win64.exe
program_folder="$drive_c/Program Files/$MALLOW_COMPANY_NAME/$MALLOW_PRODUCT_NAME"
vst3_folder="$drive_c/Program Files/Common Files/VST3"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$MALLOW_COMPANY_NAME $MALLOW_PRODUCT_NAME"
step "Installer $installer"
wine "$installer" /S
installed=(
    "$vst3_folder/$MALLOW_PRODUCT_NAME.vst3/Contents/x86_64-win/$MALLOW_PRODUCT_NAME.vst3"
    "$program_folder/$MALLOW_PRODUCT_NAME.exe"
    "$program_folder/mallow-render.exe"
    "$program_folder/licences/COPYING.txt"
    "$program_folder/licences/CanterBold-OFL.txt"
    "$program_folder/licences/InterRegular-OFL.txt"
    "$program_folder/Uninstall.exe"
)
for file in "${installed[@]}"; do
    [[ -f $file ]] || { echo "not installed: $file" >&2; exit 1; }
done
shortcut=$(find "$drive_c" -path '*Start Menu/Programs/*' -name "$MALLOW_PRODUCT_NAME.lnk" | head -1)
[[ -n $shortcut ]] || { echo "no Start-menu entry for the Standalone" >&2; exit 1; }
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 ||
    { echo "Windows does not list the uninstaller ($uninstall_key)" >&2; exit 1; }

# The installed tool finds the installed bundle in the system's VST3 folder by itself.
wine "$program_folder/mallow-render.exe" "$(windows_path "$scratch/input.wav")" \
    "$(windows_path "$scratch/installed.wav")" "${settings[@]}" | tee "$scratch/installed.log"
grep -q "Common Files" "$scratch/installed.log" ||
    { echo "the installed mallow-render did not load the installed bundle" >&2; exit 1; }
compare_renders "$scratch/installed.wav" "the render through the installed bundle"

# The uninstaller copies itself elsewhere and returns at once; wait for it to finish (its
# last step removes the uninstall entry).
wine "$program_folder/Uninstall.exe" /S
for _ in $(seq 60); do
    if [[ ! -e "$program_folder" && ! -e "$vst3_folder/$MALLOW_PRODUCT_NAME.vst3" ]] &&
        ! wine reg query "$uninstall_key" >/dev/null 2>&1; then
        break
    fi
    sleep 1
done
# (The user's own folders are not searched: the Standalone and the tests keep settings there.)
leftovers=$(find "$drive_c/Program Files" "$drive_c/ProgramData" \
    \( -iname "*$MALLOW_PRODUCT_NAME*" -o -iname "$MALLOW_COMPANY_NAME" \) -print)
if [[ -n $leftovers ]]; then
    echo "left after uninstalling:" >&2
    echo "$leftovers" >&2
    exit 1
fi
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    echo "the uninstall entry is still listed" >&2
    exit 1
fi

# --- The zip for copying by hand ----------------------------------------------------------------
step "Bundle zip"
zip_file=$build_dir/$MALLOW_PRODUCT_NAME-$MALLOW_VERSION-win64-vst3.zip
# (Listed whole first: grep -q stopping early would cut the listing's pipe under pipefail.)
zip_listing=$(unzip -l "$zip_file")
grep -q "$MALLOW_PRODUCT_NAME.vst3/Contents/x86_64-win/$MALLOW_PRODUCT_NAME.vst3" <<<"$zip_listing" ||
    { echo "$zip_file lacks the bundle's module" >&2; exit 1; }

echo "Windows build tested under Wine: all checks passed"
