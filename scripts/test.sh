#!/usr/bin/env bash
# Builds the library and every test, with warnings as errors, and runs them;
# then builds two clients against an installed tree and runs those; then the
# whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and each fuzz target
# for a bounded time. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh cmake ninja-build g++ libgtest-dev libgmock-dev binutils gdb \
  clang-14 libclang-rt-14-dev pkgconf
for preset in ci asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
  if [ "$preset" = ci ]; then scripts/check-consumers.sh build/ci; fi
done

# New inputs go to a scratch directory; the kept corpus in fuzz/corpus is
# only read (it replays as FuzzReplay.* in the suites above). A crash leaves
# its input in build/fuzz: fix the fault, then keep the input in the corpus.
fuzz_seconds="${KTBASE_FUZZ_SECONDS:-60}"
cmake --preset fuzz
cmake --build --preset fuzz
for target in group_table located; do
  scratch="$(mktemp -d)"
  build/fuzz/fuzz/ktbase_fuzz_"$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/$target-" \
    "$scratch" fuzz/corpus/"$target"
  rm -rf "$scratch"
done
