#!/usr/bin/env bash
# Builds and runs two clients against one Linux tree of ktbase alone: one in
# C through pkg-config, one in C++ through find_package.
#
#   linux_consumer.sh PREFIX LIBDIR [TOOLCHAIN_FILE]
# LIBDIR is the library folder under PREFIX (lib, or lib/x86_64-linux-gnu in
# a Debian tree). With the i386 toolchain, the C client is built -m32 too;
# with the aarch64 one, by clang for aarch64, and both run under the
# emulator (scripts/enable-aarch64-exec.sh).
set -euo pipefail
prefix=$1 libdir=$prefix/$2 toolchain=${3:-}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

compiler=(cc)
case "$toolchain" in
  *i386*) compiler=(cc -m32) ;;
  *aarch64*) compiler=(clang-14 --target=aarch64-linux-gnu -fuse-ld=lld) ;;
esac
# This tree's .pc file only, none of the system's.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=
"${compiler[@]}" $(pkg-config --cflags ktbase) -std=c99 -Wall -Werror \
  "$top/tests/consumers/pkgconfig_c/main.c" -o "$scratch/c-consumer" \
  $(pkg-config --libs ktbase) -Wl,-rpath,"$libdir"
"$scratch/c-consumer"

cmake -S "$top/tests/consumers/cmake_cxx" -B "$scratch/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} > /dev/null
cmake --build "$scratch/cxx" > /dev/null
"$scratch/cxx/consumer"
