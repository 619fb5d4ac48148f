#!/usr/bin/env bash
# Checks a Windows tree of ktbase as a Windows user gets it: what it holds
# for each kind of client, then two clients built against that tree alone
# through find_package and run under Wine with the tree's DLL beside them:
# the C++ consumer with mingw (the same toolchain as the DLL), and the
# Microsoft-ABI client with clang-cl, which must be handed ktbase.lib.
#
#   windows_consumer.sh --install BUILD_DIR TOOLCHAIN_FILE WINE   a build, installed
#   windows_consumer.sh --tree TREE TOOLCHAIN_FILE WINE           an unpacked zip
# (WINEPREFIX set)
set -euo pipefail
how=$1 from=$2 toolchain=$3 wine=$4
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case "$how" in
  --install) tree=$scratch/prefix; cmake --install "$from" --prefix "$tree" > /dev/null ;;
  --tree) tree=$from ;;
  *) echo "usage: windows_consumer.sh --install BUILD_DIR|--tree TREE TOOLCHAIN_FILE WINE" >&2; exit 2 ;;
esac
for file in bin/ktbase.dll bin/ktbase-info.exe lib/libktbase.dll.a lib/ktbase.lib include/ktbase.h \
            lib/cmake/ktbase/ktbaseConfig.cmake lib/cmake/ktbase/ktbaseConfigVersion.cmake; do
  [ -f "$tree/$file" ] || { echo "not in the tree: $file" >&2; exit 1; }
done
# The tree's programs run on a bare Windows: they import system DLLs only.
objdump=$(sed -n 's/^set(KTBASE_MINGW_TRIPLE \(.*\))$/\1/p' "$toolchain")-objdump
for program in bin/ktbase.dll bin/ktbase-info.exe; do
  imports=$("$objdump" -p "$tree/$program" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|msvcrt.dll|user32.dll|api-ms-win-*) ;;
      *) echo "$program imports $dll, which Windows does not have" >&2; exit 1 ;;
    esac
  done
done
case "$("$objdump" -f "$tree/bin/ktbase.dll")" in
  *pei-x86-64*) processor=x64 ;;
  *) processor=x86 ;;
esac

# A program that hangs under Wine fails here, not at the caller's limit.
run() { timeout 120 "$wine" "$@"; }
cp "$tree/bin/ktbase.dll" "$scratch/"
run "$tree/bin/ktbase-info.exe" --version

# The toolchain confines package searches to the compiler's own root:
# point find_package at the tree directly. The consumer carries its runtime.
cmake -S "$top/tests/consumers/cmake_cxx" -B "$scratch/cxx" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dktbase_DIR="$tree/lib/cmake/ktbase" \
  -DCMAKE_EXE_LINKER_FLAGS=-static > /dev/null
cmake --build "$scratch/cxx" > /dev/null
cp "$scratch/cxx/consumer.exe" "$scratch/"
run "$scratch/consumer.exe"

cmake -S "$top/tests/consumers/msvc_cxx" -B "$scratch/msvc" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/tests/consumers/msvc_cxx/clang-cl.cmake" \
  -DKTBASE_MSVC_PROCESSOR="$processor" -Dktbase_DIR="$tree/lib/cmake/ktbase" > /dev/null
cmake --build "$scratch/msvc" > /dev/null
linked=$(cat "$scratch/msvc/linked.txt")
[ "$linked" = "$tree/lib/ktbase.lib" ] ||
  { echo "the MSVC client was handed $linked, not ktbase.lib" >&2; exit 1; }
cp "$scratch/msvc/msvc_consumer.exe" "$scratch/"
run "$scratch/msvc_consumer.exe"
