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

artefacts="$repo/build-main/Mallow_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/Mallow.vst3" "$HOME/.lv2/Mallow.lv2"
cp -R "$artefacts/VST3/Mallow.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/Mallow.lv2" "$HOME/.lv2/"

render="$repo/build-main/tools/render/mallow-render"
"$render" "$output" --plugin "$HOME/.vst3/Mallow.vst3"

cat <<DONE

Mallow is built and installed for $(id -un):
  VST3 plug-in     $HOME/.vst3/Mallow.vst3
  LV2 plug-in      $HOME/.lv2/Mallow.lv2
  Standalone       $artefacts/Standalone/Mallow
  Render tool      $render
  Demo render      $output
DONE
