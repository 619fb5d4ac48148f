#!/usr/bin/env bash
# Builds the library and every test, with warnings as errors, and runs them
# on each target. Linux x86-64: the suite, the binary interface against the
# stored one, two clients built against an installed tree and two with
# ktbase as a subproject, the suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the API reference
# (no Doxygen warning), and each fuzz target for a bounded time. Then Linux
# i386 (the suite and its binary interface), and the Windows DLL, i686 and
# x64, under Wine, and Linux aarch64 under qemu's user-mode emulator (the
# suite with and without AddressSanitizer and UndefinedBehaviorSanitizer,
# and its binary interface). Last, every package, each used as a user
# would. Any failure or finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev binutils gdb \
  clang-14 libclang-rt-14-dev pkgconf locales

# Names each test of PRESET that a label in LABELS (a|b) leaves out, with
# the label, and the cases of each test program.
list_left_out() {
  local preset=$1 labels=$2
  ctest --preset "$preset" -N -V -L "$labels" | awk -v left_out="^($labels)\$" '
    /Test command:/ {
      cases = ""
      if (match($0, /--gtest_filter=[^"]*/)) cases = substr($0, RSTART + 15, RLENGTH - 15)
    }
    /^Labels:/ { labels = $0; sub(/^Labels: */, "", labels) }
    /^ *Test +#[0-9]+:/ {
      split(labels, label, " ")
      why = ""
      for (i in label) if (label[i] ~ left_out) why = label[i]
      if (why == "") next
      print "  " $3 " (" why ")"
      n = split(cases, case, ":")
      for (i = 1; i <= n; i++) print "    " case[i]
    }'
}

for preset in ci asan tsan; do
  echo "== Linux x86-64: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = ci ]; then
    scripts/check-abi.sh build/ci linux-x86_64
    scripts/check-consumers.sh build/ci
  fi
done

echo "== API reference"
scripts/reference.sh build/reference

# New inputs go to a scratch directory; the kept corpus in fuzz/corpus is
# only read (it replays as FuzzReplay.* in the suites above). A crash leaves
# its input in build/fuzz: fix the fault, then keep the input in the corpus.
echo "== Linux x86-64: fuzzing"
fuzz_seconds="${KTBASE_FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz
for target in group_table located format; do
  scratch="$(mktemp -d)"
  build/fuzz/fuzz/ktbase_fuzz_"$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" \
    "$scratch" fuzz/corpus/"$target"
  rm -rf "$scratch"
done

echo "== Linux i386"
scripts/install-deps.sh g++-multilib googletest
i386_exec=$(scripts/enable-i386-exec.sh)
cmake --preset i386
cmake --build --preset i386
scripts/check-abi.sh build/i386 linux-i386
if [ "$i386_exec" = native ]; then
  ctest --preset i386
else
  # gdb and ptrace would trace the emulator, not the program.
  echo "32-bit programs run under an emulator here: leaving out the native-debugger tests."
  ctest --preset i386 --label-exclude native-debugger
fi

echo "== Windows i686 (ktbase.dll), tests under Wine"
scripts/install-deps.sh g++-mingw-w64-i686-posix binutils-mingw-w64-i686 llvm-14 lld-14 clang-14
cmake --preset mingw-i686
cmake --build --preset mingw-i686
scripts/install-deps.sh wine wine64 wine32:i386 xvfb xauth
if [ "$i386_exec" = native ]; then
  ctest --preset mingw-i686
else
  # 32-bit Wine starts under qemu-i386 with the prelinked loader. There it
  # runs a program well while no two of its threads run at once and nothing
  # debugs it; the tests that need either are left out, by name.
  scripts/install-deps.sh wine32-preloader:i386
  left_out='concurrent-threads|native-debugger'
  echo "32-bit programs run under an emulator here, which runs no two threads of a Wine"
  echo "program at once and shows a debugger no event. Left out:"
  list_left_out mingw-i686 "$left_out"
  ctest --preset mingw-i686 --label-exclude "$left_out"
fi

# Cross-built by clang over Debian's arm64 cross libraries (Debian's aarch64
# g++ cannot be installed beside g++-multilib), run under qemu-aarch64,
# registered through binfmt so that the programs a test starts run too.
# ThreadSanitizer does not run under the emulator.
scripts/install-deps.sh clang-14 lld-14 llvm-14 libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross \
  libgcc-12-dev-arm64-cross binutils-aarch64-linux-gnu googletest libclang-rt-14-dev:arm64
scripts/enable-aarch64-exec.sh
for preset in aarch64 aarch64-asan; do
  echo "== Linux aarch64: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  if [ "$preset" = aarch64 ]; then
    scripts/check-abi.sh build/aarch64 linux-aarch64
    echo "aarch64 programs run under an emulator here, which no tracer and no gdb can trace."
    echo "Left out:"
    list_left_out aarch64 native-debugger
  fi
  ctest --preset "$preset" --label-exclude native-debugger
done

# wine64 is a 64-bit Linux program: the x64 tests run on every machine. It
# alone (without wine32) makes and runs a 64-bit prefix.
echo "== Windows x64 (ktbase.dll), tests under wine64"
scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 llvm-14 lld-14 clang-14 \
  wine64 xvfb xauth
cmake --preset mingw-x86_64
cmake --build --preset mingw-x86_64
ctest --preset mingw-x86_64

echo "== Packages: Debian for Linux x86-64, i386 and arm64, zips for Windows x86 and x64"
scripts/check-packages.sh
