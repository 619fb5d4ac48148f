#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds and runs two clients
# against that tree alone: one in C through pkg-config, one in C++ through
# find_package. Then builds and runs the C++ client with ktbase inside its
# own tree, once through add_subdirectory of this source and once through
# FetchContent of this repository's current commit.
set -euo pipefail
build=${1:?usage: check-consumers.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
"$top/tests/linux_consumer.sh" "$scratch/prefix" lib

commit=$(git -C "$top" rev-parse HEAD)
for how in add_subdirectory fetchcontent; do
  cmake -S "$top/tests/consumers/subproject" -B "$scratch/$how" -G Ninja -DKTBASE_HOW="$how" \
    -DKTBASE_SOURCE="$top" -DKTBASE_GIT_TAG="$commit" > /dev/null
  cmake --build "$scratch/$how" > /dev/null
  "$scratch/$how/parent-bin/consumer"
done
