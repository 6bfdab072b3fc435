#!/usr/bin/env bash
# `cmake --install` into scratch prefixes, checked file by file.
# Usage: InstallTest.sh CASE BUILD_DIR CMAKE BUILT_VST3_BUNDLE BUILT_LV2_BUNDLE
#   layout        a prefix gets exactly the tree below, with the built bundles unchanged
#   per-user      a ~/.local prefix puts the bundles in ~/.vst3 and ~/.lv2, replacing old ones
#   desktop-entry the installed desktop entry is valid and names the installed program and icon
set -euo pipefail

# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"

case_name=$1
build_dir=$2
cmake=$3
built_vst3=$4
built_lv2=$5

icon_sizes=(16 24 32 48 64 128 256)

case $case_name in
layout)
    prefix="$scratch/prefix"
    "$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
    expected=(
        bin/mallow
        bin/mallow-render
        "lib/vst3/${product}.vst3/Contents/$multiarch_dir/${product}.so"
        lib/lv2/${product}.lv2/lib${product}.so
        lib/lv2/${product}.lv2/manifest.ttl
        lib/lv2/${product}.lv2/dsp.ttl
        lib/lv2/${product}.lv2/ui.ttl
        share/applications/audio.vantorp.mallow.desktop
        share/man/man1/mallow.1.gz
        share/man/man1/mallow-render.1.gz
        share/doc/mallow/copyright
        share/doc/mallow/changelog.gz
        share/doc/mallow/InterRegular-OFL.txt
        share/doc/mallow/CanterBold-OFL.txt
    )
    for size in "${icon_sizes[@]}"; do
        expected+=("share/icons/hicolor/${size}x${size}/apps/audio.vantorp.mallow.png"
            "share/icons/hicolor/${size}x${size}@2/apps/audio.vantorp.mallow.png")
    done
    printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
    (cd "$prefix" && find . -type f -printf '%P\n' | sort) >"$scratch/installed"
    diff -u "$scratch/expected" "$scratch/installed" || fail "the installed tree differs (- expected, + installed)"

    for program in bin/mallow bin/mallow-render; do
        [[ -x $prefix/$program ]] || fail "$program is not executable"
    done
    # The bundles are the built ones, byte for byte (an install without --strip).
    diff -r "$built_vst3" "$prefix/lib/vst3/${product}.vst3" || fail "the installed VST3 bundle differs from the built one"
    diff -r "$built_lv2" "$prefix/lib/lv2/${product}.lv2" || fail "the installed LV2 bundle differs from the built one"
    # Each theme folder holds a picture of its own pixel size: N, or 2N in the "@2" folder.
    for size in "${icon_sizes[@]}"; do
        for folder in "${size}x${size}:$size" "${size}x${size}@2:$((2 * size))"; do
            icon="$prefix/share/icons/hicolor/${folder%%:*}/apps/audio.vantorp.mallow.png"
            pixels=${folder##*:}
            file "$icon" | grep -q "PNG image data, $pixels x $pixels," ||
                fail "${folder%%:*}: $(file -b "$icon"), expected $pixels x $pixels"
        done
    done
    # Manual pages are well-formed once installed.
    for page in mallow mallow-render; do
        gunzip -c "$prefix/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1" || fail "$page.1.gz has no title line"
        [[ -z $(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null) ]] ||
            fail "man warns about $page.1"
    done
    ;;

per-user)
    # A bundle left from an older version, holding a file the new one lacks.
    mkdir -p "$HOME/.vst3/${product}.vst3/Contents" "$HOME/.lv2/${product}.lv2"
    touch "$HOME/.vst3/${product}.vst3/Contents/left-over" "$HOME/.lv2/${product}.lv2/left-over.ttl"
    # Another plug-in beside it stays.
    mkdir -p "$HOME/.vst3/Other.vst3"
    "$cmake" --install "$build_dir" --prefix "$HOME/.local/" >/dev/null

    [[ -f "$HOME/.vst3/${product}.vst3/Contents/$multiarch_dir/${product}.so" ]] || fail "no VST3 bundle in ~/.vst3"
    [[ -f "$HOME/.lv2/${product}.lv2/manifest.ttl" ]] || fail "no LV2 bundle in ~/.lv2"
    [[ ! -e "$HOME/.vst3/${product}.vst3/Contents/left-over" ]] || fail "the old VST3 bundle's file is still there"
    [[ ! -e "$HOME/.lv2/${product}.lv2/left-over.ttl" ]] || fail "the old LV2 bundle's file is still there"
    [[ -d "$HOME/.vst3/Other.vst3" ]] || fail "another plug-in in ~/.vst3 was removed"
    [[ ! -e "$HOME/.local/lib" ]] || fail "bundles also went below ~/.local/lib, where no host looks"
    [[ -x "$HOME/.local/bin/mallow" && -x "$HOME/.local/bin/mallow-render" ]] || fail "programs not in ~/.local/bin"
    [[ -f "$HOME/.local/share/applications/audio.vantorp.mallow.desktop" ]] || fail "no desktop entry in ~/.local/share"

    # Any other prefix keeps the bundles below it, even one inside the home.
    "$cmake" --install "$build_dir" --prefix "$HOME/opt" >/dev/null
    [[ -f "$HOME/opt/lib/vst3/${product}.vst3/Contents/$multiarch_dir/${product}.so" ]] || fail "no VST3 bundle below ~/opt"
    ;;

desktop-entry)
    prefix="$scratch/prefix"
    "$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
    entry="$prefix/share/applications/audio.vantorp.mallow.desktop"
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    value() { sed -n "s/^$1=//p" "$entry"; }
    exec_program=$(value Exec | awk '{print $1}')
    [[ -x $prefix/bin/$exec_program ]] || fail "Exec names $exec_program, which is not installed in bin"
    icon=$(value Icon)
    for size in "${icon_sizes[@]}"; do
        [[ -f $prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png ]] || fail "Icon $icon has no ${size}x${size} picture"
    done
    # The Standalone window's class is the product name: the desktop ties the window to it.
    [[ $(value StartupWMClass) == Mallow ]] || fail "StartupWMClass is $(value StartupWMClass)"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
