#!/usr/bin/env bash
# Checks the hosted CI workflows in .github/workflows against GitHub's workflow schema with
# action-validator (from the npm registry, at a fixed version, installed into
# build-workflow-check/), so that a broken workflow file fails here before it reaches a
# hosted runner. Installs Node.js and npm on a fresh Debian machine if they are missing.
set -euo pipefail

cd "$(dirname "$0")/.."

if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    sudo_command=()
    ((EUID == 0)) || sudo_command=(sudo)
    "${sudo_command[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_command[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

tool_dir=build-workflow-check
validator=$tool_dir/node_modules/.bin/action-validator
if [[ ! -x $validator ]]; then
    mkdir -p "$tool_dir"
    npm install --prefix "$tool_dir" --no-audit --no-fund --silent \
        @action-validator/cli@0.6.0 @action-validator/core@0.6.0
fi

status=0
for workflow in .github/workflows/*.yml; do
    if "$validator" "$workflow"; then
        echo "$workflow: valid"
    else
        echo "$workflow: does not match the workflow schema" >&2
        status=1
    fi
done
exit $status
