#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds and runs two clients
# against that tree alone: one in C through pkg-config, one in C++ through
# find_package.
set -euo pipefail
build=${1:?usage: check-consumers.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
cc $(pkg-config --cflags ktbase) -std=c99 -Wall -Werror \
  "$top/tests/consumers/pkgconfig_c/main.c" -o "$scratch/c-consumer" \
  $(pkg-config --libs ktbase) -Wl,-rpath,"$scratch/prefix/lib"
"$scratch/c-consumer"

cmake -S "$top/tests/consumers/cmake_cxx" -B "$scratch/cxx" -G Ninja \
  -DCMAKE_PREFIX_PATH="$scratch/prefix" > /dev/null
cmake --build "$scratch/cxx" > /dev/null
"$scratch/cxx/consumer"
