#!/usr/bin/env bash
# Builds the library and every test, with warnings as errors, and runs them
# on each target: Linux x86-64, Linux i386, and the Windows DLL under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev binutils gdb

echo "== Linux x86-64"
cmake --preset ci
cmake --build --preset ci
ctest --preset ci

echo "== Linux i386"
scripts/install-deps.sh g++-multilib googletest
i386_exec=$(scripts/enable-i386-exec.sh)
cmake --preset i386
cmake --build --preset i386
if [ "$i386_exec" = native ]; then
  ctest --preset i386
else
  # gdb and ptrace would trace the emulator, not the program.
  echo "32-bit programs run under an emulator here: leaving out the native-debugger tests."
  ctest --preset i386 --label-exclude native-debugger
fi

echo "== Windows i686 (ktbase.dll), tests under Wine"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root: dpkg --add-architecture i386" >&2; exit 1; }
  dpkg --add-architecture i386
  apt-get update
fi
scripts/install-deps.sh g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine64 wine32:i386 \
  xvfb xauth
cmake --preset mingw-i686
cmake --build --preset mingw-i686
if [ "$i386_exec" = native ]; then
  ctest --preset mingw-i686
else
  # Wine's 32-bit loader is a 32-bit program too. Under qemu-i386 its threads
  # lose their connection to the Wine server ("write: Bad file descriptor")
  # and crash, so the cases that start threads are left out there.
  echo "Wine runs under an emulator here: leaving out the tests that start threads."
  GTEST_FILTER="-RunClockTest.Concurrent*:AllocLockTest.*:ThreadIdTest.*"
  GTEST_FILTER+=":ThreadNameTest.NamingAnotherLiveThreadRaisesNothingEither"
  GTEST_FILTER+=":ThreadNameTest.TheDescriptionShowsTheNameGivenFromAnotherThread"
  GTEST_FILTER+=":GroupTableTest.LookupsDuringInsertionsSeeEveryEarlierLevel"
  export GTEST_FILTER
  ctest --preset mingw-i686 --label-exclude wine-threads
fi
