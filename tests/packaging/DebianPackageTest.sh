#!/usr/bin/env bash
# The Debian package as a user meets it: built by CPack from the build tree, listed, checked
# by lintian, unpacked into a scratch folder and used from there.
# Usage: DebianPackageTest.sh CASE BUILD_DIR CPACK BUILT_VST3_BUNDLE
#   build     makes BUILD_DIR/package-test/mallow_VERSION_<arch>.deb (the other cases use it)
#   contents  the file list and the control fields
#   lintian   lintian finds no error and no warning
#   render    the unpacked mallow-render renders a WAV file through the unpacked VST3 bundle
set -euo pipefail

# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
version=${MALLOW_VERSION:?set by CTest from the identity block}

case_name=$1
build_dir=$(cd "$2" && pwd)
cpack=$3
built_bundle=${4:-}

arch=$(dpkg --print-architecture)
package_dir="$build_dir/package-test"
deb="$package_dir/mallow_${version}_${arch}.deb"

need_package() {
    [[ -f $deb ]] || fail "$deb is missing: the build case makes it"
}

case $case_name in
build)
    rm -rf "$package_dir"
    "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$package_dir"
    [[ -f $deb ]] || fail "CPack did not write $deb"
    ;;

contents)
    need_package
    dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | sort >"$scratch/listing"
    cat "$scratch/listing"
    expected=(
        /usr/bin/mallow
        /usr/bin/mallow-render
        "/usr/lib/vst3/${product}.vst3/Contents/$multiarch_dir/${product}.so"
        /usr/lib/lv2/${product}.lv2/lib${product}.so
        /usr/lib/lv2/${product}.lv2/manifest.ttl
        /usr/lib/lv2/${product}.lv2/dsp.ttl
        /usr/share/applications/audio.vantorp.mallow.desktop
        /usr/share/icons/hicolor/48x48/apps/audio.vantorp.mallow.png
        /usr/share/icons/hicolor/48x48@2/apps/audio.vantorp.mallow.png
        /usr/share/man/man1/mallow.1.gz
        /usr/share/man/man1/mallow-render.1.gz
        /usr/share/doc/mallow/copyright
        /usr/share/doc/mallow/changelog.gz
        /usr/share/doc/mallow/InterRegular-OFL.txt
        /usr/share/doc/mallow/CanterBold-OFL.txt
    )
    for path in "${expected[@]}"; do
        grep -qxF "$path" "$scratch/listing" || fail "the package lacks $path"
    done
    outside=$(grep -v '^/usr\(/\|$\)' "$scratch/listing" | grep -vx '/\|\.' || true)
    [[ -z $outside ]] || fail "files outside /usr: $outside"
    # The build tree also holds the tests, the benchmark and the picture tools: none ships.
    if grep -E 'test|bench|snapshot|contactsheet|gtest|\.a$|\.h$' "$scratch/listing"; then
        fail "the package carries build-only files"
    fi

    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == mallow ]] || fail "Package: $(field Package)"
    [[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
    [[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
    [[ $(field Maintainer) == "$MALLOW_COMPANY_NAME <$MALLOW_COMPANY_EMAIL>" ]] || fail "Maintainer: $(field Maintainer)"
    [[ $(field Section) == sound ]] || fail "Section: $(field Section)"
    # Worked out from the binaries: the C library, ALSA for the Standalone program's audio,
    # FreeType for the editor's text. A hand-written list would not be held to them.
    depends=$(field Depends)
    sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" >"$scratch/depends"
    for library in libc6 libstdc++6 libasound2 libfreetype6; do
        grep -qxF "$library" "$scratch/depends" || fail "Depends lacks $library: $depends"
    done
    description=$(field Description)
    [[ $(head -n1 <<<"$description") == "three-band saturation effect (VST3, LV2 and standalone)" ]] ||
        fail "short description: $(head -n1 <<<"$description")"
    (($(wc -l <<<"$description") >= 5)) || fail "the long description is missing"

    # The copyright file is in Debian's machine-readable form and names the product's and
    # the fonts' licences; the changelog parses and is for this version.
    dpkg-deb -x "$deb" "$scratch/root"
    copyright="$scratch/root/usr/share/doc/mallow/copyright"
    [[ $(head -n1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
        fail "copyright is not in the machine-readable format"
    grep -qx "License: GPL-3" "$copyright" || fail "copyright does not name GPL-3"
    grep -qx "License: OFL-1.1" "$copyright" || fail "copyright does not name OFL-1.1"
    gunzip -c "$scratch/root/usr/share/doc/mallow/changelog.gz" >"$scratch/changelog"
    changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
    [[ $changelog_version == "$version" ]] || fail "changelog version $changelog_version"

    # Stripped, as lintian expects, yet still loadable: the render case loads them.
    for binary in usr/bin/mallow usr/bin/mallow-render "usr/lib/vst3/${product}.vst3/Contents/$multiarch_dir/${product}.so" \
        usr/lib/lv2/${product}.lv2/lib${product}.so; do
        file "$scratch/root/$binary" | grep -q ", stripped" || fail "$binary is not stripped"
    done
    ;;

lintian)
    need_package
    # --fail-on warning too: a warning the package must live with gets an override and a
    # reason beside the packaging code, never silence here.
    lintian --fail-on error,warning --no-tag-display-limit "$deb"
    ;;

render)
    need_package
    dpkg-deb -x "$deb" "$scratch/root"
    # One second of a 440 Hz sine at half scale, stereo, 16-bit, 44.1 kHz.
    /usr/bin/python3 - "$scratch/in.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    frames = bytearray()
    for n in range(44100):
        v = round(16383 * math.sin(2 * math.pi * 440 * n / 44100))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
EOF
    render="$scratch/root/usr/bin/mallow-render"
    bundle="$scratch/root/usr/lib/vst3/${product}.vst3"
    "$render" "$scratch/in.wav" "$scratch/out.wav" --plugin "$bundle" | tee "$scratch/log"
    grep -qF "$bundle" "$scratch/log" || fail "mallow-render did not say it loaded $bundle"
    [[ -s $scratch/out.wav ]] || fail "no output file"
    # Same format and length, different samples: the effect ran.
    /usr/bin/python3 - "$scratch/in.wav" "$scratch/out.wav" <<'EOF'
import sys, wave
with wave.open(sys.argv[1]) as a, wave.open(sys.argv[2]) as b:
    shape_in, shape_out = a.getparams()[:4], b.getparams()[:4]
    assert shape_in == shape_out, f"format or length changed: {shape_in} -> {shape_out}"
    assert a.readframes(a.getnframes()) != b.readframes(b.getnframes()), "output samples equal the input"
EOF
    # The packaged bundle (relinked, stripped, copied) sounds exactly like the built one.
    "$render" "$scratch/in.wav" "$scratch/built.wav" --plugin "$built_bundle" >/dev/null
    cmp "$scratch/out.wav" "$scratch/built.wav" || fail "the packaged bundle renders differently from the built one"
    ;;

*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
