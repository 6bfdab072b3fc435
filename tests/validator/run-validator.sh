#!/usr/bin/env bash
# Runs Steinberg's validator with its extended test set (-e) on a VST3 bundle and passes when
# every test passes but the known one: the validator's program-list test asks each program for
# a non-empty name, and the plug-in has one program, with an empty name, as hosts have always
# stored it. Any other failure, a test that cannot be set up or torn down, a crash, or a run
# that reports no result fails.
# Usage: run-validator.sh VALIDATOR BUNDLE [EMULATOR...]
#   EMULATOR  what runs VALIDATOR (wine, for a Windows build); the bundle path is then given
#             in the emulator's own form.
set -uo pipefail

validator=$1
bundle=$2
shift 2
emulator=("$@")

if [[ ! -x $validator && ! -f $validator ]]; then
    echo "no validator at $validator" >&2
    exit 1
fi
if [[ ! -d $bundle ]]; then
    echo "no bundle at $bundle" >&2
    exit 1
fi
bundle=$(cd "$bundle" && pwd -P) # the validator takes the folder by its plain name

target=$bundle
if ((${#emulator[@]} > 0)) && [[ $(basename "${emulator[0]}") == wine* ]]; then
    target=$(winepath -w "$bundle" 2>/dev/null) || target=$bundle
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"${emulator[@]}" "$validator" -e "$target" >"$log" 2>&1
status=$?

# The tests that failed, by name: a "[name: description]" line opens each test, and
# "[XXXXXXX Failed]" or "Failed to setup test!" / "Failed to teardown test!" closes a failed one.
mapfile -t failed < <(awk '
    /^\[XXXXXXX Failed\]/ || /^Failed to (setup|teardown) test!/ { print current; next }
    /^\[Succeeded\]/ { next }
    /^\[[^]]+\]$/ { current = substr($0, 2, length($0) - 2); sub(/:.*/, "", current) }
' "$log" | sort -u)
result=$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -1)

known='Scan Programs'
unexpected=()
for name in "${failed[@]}"; do
    [[ -z $name ]] && continue
    [[ $name == "$known" ]] && continue
    unexpected+=("$name")
done

echo "validator on $target: ${result:-no result line}"
if [[ -z $result ]] || ((${#unexpected[@]} > 0)) || grep -q '^Error:' "$log"; then
    cat "$log"
    echo "unexpected failures: ${unexpected[*]:-none listed} (validator exit status $status)" >&2
    exit 1
fi
if ((${#failed[@]} > 0)); then
    echo "known failure only: ${failed[*]}"
fi
