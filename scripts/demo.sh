#!/usr/bin/env bash
# Builds the library and runs ktbase-info, the demo client: what ktbase
# knows of this machine and process. Arguments go to ktbase-info.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++
cmake --preset default -DKTBASE_BUILD_TESTS=OFF > /dev/null
cmake --build --preset default --target ktbase-info ktbase_demo
build/default/examples/ktbase-info "$@"
