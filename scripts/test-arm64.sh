#!/usr/bin/env bash
# Cross-builds the framework-free signal core, the literal reference and the core's signal-path
# test for arm64 (tests/arm64) with Debian's aarch64 cross compiler, and runs the test under
# qemu-user on every engine build the emulated processor offers (there: the baseline, which is
# the portable code, and the portable build itself). Installs what it needs on a fresh Debian
# machine. Build folder: build-arm64/ (MALLOW_ARM64_BUILD_DIR changes it).
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++-aarch64-linux-gnu qemu-user googletest)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo_command=()
    ((EUID == 0)) || sudo_command=(sudo)
    "${sudo_command[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_command[@]}" apt-get install -y -q "${missing[@]}"
fi

build_dir=${MALLOW_ARM64_BUILD_DIR:-build-arm64}
cmake -S tests/arm64 -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
    -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64 \
    -DCMAKE_FIND_ROOT_PATH=/usr/aarch64-linux-gnu \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
cmake --build "$build_dir" -j2 --target mallow_core_tests

test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT
HOME=$test_home QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64 "$build_dir/mallow_core_tests" "$@"
