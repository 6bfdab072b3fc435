#!/usr/bin/env bash
# The main job on a fresh machine: builds the plug-in and the render tool (no tests) into
# build-main/, installs the VST3 and LV2 bundles for this user (~/.vst3, ~/.lv2), renders
# the built-in demo clip through the installed VST3 bundle, and says where everything is.
# Usage: scripts/demo.sh [OUT.wav]    (default: mallow-demo.wav in the current folder)
set -euo pipefail

here=$(pwd)
output="${1:-mallow-demo.wav}"
[[ $output == /* ]] || output="$here/$output"

cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/setup.sh --main

# Names and places as this build made them.
# shellcheck source=/dev/null
source "$repo/${MALLOW_BUILD_DIR:-build-main}/mallow-build.sh"
vst3_bundle=$(realpath "$MALLOW_VST3_BUNDLE")
vst3_name=$(basename "$vst3_bundle")
lv2_name=$(basename "$MALLOW_LV2_BUNDLE")

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "${HOME:?}/.vst3/$vst3_name" "${HOME:?}/.lv2/$lv2_name"
cp -R "$vst3_bundle" "$HOME/.vst3/"
cp -R "$MALLOW_LV2_BUNDLE" "$HOME/.lv2/"

"$MALLOW_RENDER" "$output" --plugin "$HOME/.vst3/$vst3_name"

cat <<DONE

$MALLOW_PRODUCT_NAME $MALLOW_VERSION is built and installed for $(id -un):
  VST3 plug-in     $HOME/.vst3/$vst3_name
  LV2 plug-in      $HOME/.lv2/$lv2_name
  Standalone       $MALLOW_STANDALONE
  Render tool      $MALLOW_RENDER
  Demo render      $output
DONE
