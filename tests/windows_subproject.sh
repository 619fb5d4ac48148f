#!/usr/bin/env bash
# ktbase as a subproject of a Windows client, the two ways a Windows user
# may try it:
# - with mingw-w64 (the DLL's own toolchain): the client builds ktbase in
#   its tree, finds ktbase.dll beside its program in its own runtime output
#   folder and in its install, and runs under Wine from both;
# - with a Microsoft-ABI compiler (clang-cl): configuring stops with a
#   message that sends the user to mingw-w64 or the zip's package.
#
#   windows_subproject.sh TOOLCHAIN_FILE WINE   (WINEPREFIX set)
set -euo pipefail
toolchain=$1 wine=$2
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run() { timeout 120 "$wine" "$@"; }

# The client carries its own C++ runtime (-static), as a mingw program that
# ships without mingw's DLLs must.
cmake -S "$top/tests/consumers/subproject" -B "$scratch/mingw" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DKTBASE_HOW=add_subdirectory -DKTBASE_SOURCE="$top" > "$scratch/log" 2>&1 ||
  { cat "$scratch/log" >&2; exit 1; }
cmake --build "$scratch/mingw" > "$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
[ -f "$scratch/mingw/parent-bin/ktbase.dll" ] ||
  { echo "ktbase.dll is not beside the client's program in parent-bin" >&2; exit 1; }
run "$scratch/mingw/parent-bin/consumer.exe"
cmake --install "$scratch/mingw" --prefix "$scratch/installed" > /dev/null
run "$scratch/installed/bin/consumer.exe"

processor=x64
case "$toolchain" in *i686*) processor=x86 ;; esac
if cmake -S "$top/tests/consumers/subproject" -B "$scratch/msvc" -G Ninja \
     -DCMAKE_TOOLCHAIN_FILE="$top/tests/consumers/msvc_cxx/clang-cl.cmake" \
     -DKTBASE_MSVC_PROCESSOR="$processor" -DKTBASE_HOW=add_subdirectory \
     -DKTBASE_SOURCE="$top" > "$scratch/log" 2>&1; then
  echo "ktbase configured as a subproject of a Microsoft-ABI client" >&2; exit 1
fi
# CMake wraps the message's lines: compare it as one line.
tr -s ' \n' ' ' < "$scratch/log" > "$scratch/message"
grep -q "ktbase builds on Windows with mingw-w64 only" "$scratch/message" &&
  grep -q "Dktbase_DIR=<the zip's folder>/lib/cmake/ktbase" "$scratch/message" ||
  { cat "$scratch/log" >&2; echo "configuring with clang-cl did not say to use mingw-w64" >&2; exit 1; }
echo "Windows subproject ($processor): the mingw client ran; clang-cl was sent to the zip"
