#!/usr/bin/env bash
# Compares the binary interface of a Linux build's libktbase.so with the
# description kept in abi/NAME.abi: the exports, the exported variables'
# types, every layout reachable from them (the processor record, the
# enumerations, the allocator's vtable and its slot order). Any difference
# fails, harmless ones included, until the description is written anew on
# purpose:
#
#   check-abi.sh BUILD_DIR NAME            compare
#   check-abi.sh BUILD_DIR NAME --update   write abi/NAME.abi from the build
#
# A commit that updates a description says why the interface changed.
set -euo pipefail
build=${1:?usage: check-abi.sh BUILD_DIR NAME [--update]}
name=${2:?usage: check-abi.sh BUILD_DIR NAME [--update]}
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" abigail-tools
stored=$top/abi/$name.abi
library=$(readlink -f "$build/libktbase.so")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Only what the exports reach, with no paths or line numbers of this
# machine's, and type ids that do not shift when another type comes or goes.
abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
  --type-id-style hash --out-file "$scratch/built.abi" "$library"
# Without link-time optimisation (clang) each file keeps its source path:
# relative to the tree, wherever the tree is.
sed -i "s|path='$top/|path='|" "$scratch/built.abi"

if [ "${3:-}" = --update ]; then
  cp "$scratch/built.abi" "$stored"
  echo "wrote $stored: commit it with the reason the interface changed"
  exit 0
fi
[ -f "$stored" ] || { echo "no stored description $stored (check-abi.sh $build $name --update)" >&2; exit 1; }
# abidiff explains a change; the text catches what it leaves out, such as
# the order of pure virtual slots. Both come from this machine's abidw.
status=0
abidiff --harmless "$stored" "$scratch/built.abi" > "$scratch/report" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$stored" "$scratch/built.abi"; then
  cat "$scratch/report" >&2
  diff -u "$stored" "$scratch/built.abi" >&2 || true
  echo "$name: the binary interface differs from $stored (abidiff status $status)." >&2
  echo "If the change is meant: scripts/check-abi.sh $build $name --update, and say why in the commit." >&2
  exit 1
fi
echo "$name: the binary interface matches $stored"
