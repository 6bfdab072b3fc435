#!/usr/bin/env bash
# Builds Mallow against JUCE as its developers ship it, a source checkout with its bundled
# codec and image libraries (the way macOS and Windows developers get it), in its own build
# folder, runs the whole test suite there on a virtual X display, and checks that nothing
# links the system's copies of the libraries JUCE bundles.
# Usage: scripts/test-upstream-juce.sh [JUCE_CHECKOUT [BUILD_FOLDER]]
#   JUCE_CHECKOUT  JUCE 7.0.5 source tree (default ../shared/juce-7.0.5, from the repository)
#   BUILD_FOLDER   default build-upstream-juce
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh --packages-only

juce_dir=${1:-../shared/juce-7.0.5}
build_dir=${2:-build-upstream-juce}

if [[ ! -f "$juce_dir/modules/juce_core/juce_core.h" ]]; then
    echo "No JUCE checkout at $juce_dir" >&2
    exit 1
fi
juce_dir=$(cd "$juce_dir" && pwd)

configure=(cmake -S . -B "$build_dir" -DMALLOW_JUCE_DIR="$juce_dir")
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
fi
"${configure[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

# JUCE's own copies are compiled in; a system copy linked beside them would mean the build
# took the Debian route for this JUCE.
system_copies='lib(FLAC|vorbis|vorbisenc|vorbisfile|ogg|png[0-9]*|jpeg|z)\.so'
linked=0
while IFS= read -r -d '' binary; do
    [[ $(head -c 4 "$binary" | od -An -c | tr -d ' ') == '177ELF' ]] || continue
    if needed=$(readelf -d "$binary" | grep NEEDED | grep -E "\[$system_copies"); then
        echo "$binary links system copies of JUCE's bundled libraries:" >&2
        echo "$needed" >&2
        linked=1
    fi
done < <(find "$build_dir" -type f \( -name '*.so' -o -perm -u=x \) -not -path '*/CMakeFiles/*' -print0)
if ((linked)); then
    exit 1
fi

xvfb-run -a --server-args="-screen 0 1920x1080x24" \
    ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600
