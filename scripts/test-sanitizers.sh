#!/usr/bin/env bash
# Runs the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), then the concurrency test built with ThreadSanitizer (build-tsan/). Any
# sanitizer report fails the run. Usage: scripts/test-sanitizers.sh [asan|tsan]...
set -euo pipefail

cd "$(dirname "$0")/.."
scripts/setup.sh --packages-only

suppressions="$PWD/scripts/sanitizers"
jobs=(asan tsan)
if (($# > 0)); then
    jobs=("$@")
fi

# With debug information ccache would key every entry by the build folder's path; the
# line tables are worth less than reusing entries from another clone.
export CCACHE_NOHASHDIR=1

# Line tables are enough for readable reports; -O1 keeps the instrumented build quick.
configure() {
    local folder=$1 sanitizers=$2
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        "-DMALLOW_SANITIZERS=$sanitizers" >/dev/null
}

run_tests() {
    xvfb-run -a --server-args="-screen 0 1920x1080x24" \
        ctest --test-dir "$1" --output-on-failure -j2 --timeout 1200 "${@:2}"
}

for job in "${jobs[@]}"; do
    case $job in
    asan)
        configure build-asan address,undefined
        cmake --build build-asan -j"$(nproc)"
        export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
        run_tests build-asan
        unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
        ;;
    tsan)
        configure build-tsan thread
        cmake --build build-tsan -j"$(nproc)" --target mallow_concurrency_tests
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
        run_tests build-tsan -R ConcurrencyTest
        unset TSAN_OPTIONS
        ;;
    *)
        echo "unknown sanitizer job '$job' (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
