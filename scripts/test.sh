#!/usr/bin/env bash
# Builds the library and every test, with warnings as errors, and runs them;
# then builds two clients against an installed tree and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev binutils gdb pkgconf
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
scripts/check-consumers.sh build/ci
