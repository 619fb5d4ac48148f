#!/usr/bin/env bash
# Builds the library alone (no tests, so no GoogleTest) in build/lib and runs
# ktbase-info, which shows what ktbase knows of this machine and process.
# Arguments go to ktbase-info. build/default stays for the presets.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++
cmake -S . -B build/lib -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTBASE_BUILD_TESTS=OFF > /dev/null
cmake --build build/lib
build/lib/examples/ktbase-info "$@"
