#!/usr/bin/env bash
# Builds the library and every test, with warnings as errors, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev binutils gdb
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
