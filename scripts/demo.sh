#!/usr/bin/env bash
# Builds the library and runs the demo client.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++
cmake --preset default -DKTBASE_BUILD_TESTS=OFF
cmake --build --preset default --target ktbase_demo
build/default/examples/ktbase_demo
