#!/usr/bin/env bash
# Installs a Windows build into a scratch prefix, checks what the tree holds
# for each kind of client, then builds the C++ consumer against that tree
# alone through find_package, with the same toolchain, and runs it under
# Wine with the installed DLL beside it, as a Windows user would.
#
#   windows_consumer.sh BUILD_DIR TOOLCHAIN_FILE WINE   (WINEPREFIX set)
set -euo pipefail
build=$1 toolchain=$2 wine=$3
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" > /dev/null
for file in bin/ktbase.dll lib/libktbase.dll.a lib/ktbase.lib include/ktbase.h \
            lib/cmake/ktbase/ktbaseConfig.cmake; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

# The toolchain confines package searches to the compiler's own root:
# point find_package at the tree directly. The consumer carries its runtime.
cmake -S "$top/tests/consumers/cmake_cxx" -B "$scratch/cxx" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dktbase_DIR="$prefix/lib/cmake/ktbase" \
  -DCMAKE_EXE_LINKER_FLAGS=-static > /dev/null
cmake --build "$scratch/cxx" > /dev/null
cp "$prefix/bin/ktbase.dll" "$scratch/cxx/"
"$wine" "$scratch/cxx/consumer.exe"
