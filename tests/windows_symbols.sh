#!/usr/bin/env bash
# Checks the debug information that a Windows tree of ktbase ships beside
# its stripped binaries:
# - NAME.debug, which gdb finds through the binary's debug link: it names an
#   internal function and its source line, which the binary alone cannot;
# - NAME.pdb, which the binary's CodeView record names (same GUID and age),
#   holding the same function at the same address as a public symbol.
#
#   windows_symbols.sh TREE TOOLCHAIN_FILE
set -euo pipefail
tree=$1 toolchain=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
objdump=$(sed -n 's/^set(KTBASE_MINGW_TRIPLE \(.*\))$/\1/p' "$toolchain")-objdump
debug() {
  local status=0
  timeout 120 gdb -nx -batch "$@" 2>&1 || status=$?
  [ "$status" -ne 124 ] || { echo "gdb timed out: $*" >&2; return 1; }
}

# check BINARY FUNCTION LINKAGE_NAME SOURCE
check() {
  local binary=$tree/bin/$1 function=$2 linkage=$3 source=$4
  [ -f "$binary.debug" ] || { echo "not in the tree: bin/$1.debug" >&2; exit 1; }
  if "$objdump" -h "$binary" | grep -q ' \.debug_'; then
    echo "bin/$1 is not stripped of its debug information" >&2; exit 1
  fi
  mkdir -p "$scratch/alone"
  cp "$binary" "$scratch/alone/"
  debug -ex "info line $function" "$scratch/alone/$1" | grep -Eq "No symbol|not defined" ||
    { echo "bin/$1 alone names $function" >&2; exit 1; }

  debug -ex "info line $function" "$binary" > "$scratch/gdb"
  grep -q "^Line [0-9]* of \".*$source\" starts at address 0x[0-9a-f]* <$linkage" "$scratch/gdb" ||
    { cat "$scratch/gdb" >&2; echo "gdb found no line of $function in bin/$1.debug" >&2; exit 1; }
  local address text
  address=$(sed -n 's/.* starts at address \(0x[0-9a-f]*\) .*/\1/p' "$scratch/gdb")
  # The PDB counts from the start of section 1, the code.
  text=$("$objdump" -h "$binary" | awk '$1 == "0" { print "0x" $4 }')
  [ "$("$objdump" -h "$binary" | awk '$1 == "0" { print $2 }')" = .text ] ||
    { echo "bin/$1: section 1 is not .text" >&2; exit 1; }

  local pdb=${binary%.*}.pdb
  [ -f "$pdb" ] || { echo "not in the tree: bin/$(basename "$pdb")" >&2; exit 1; }
  llvm-readobj-14 --coff-debug-directory "$binary" > "$scratch/record"
  grep -q "PDBFileName: $(basename "$pdb")\$" "$scratch/record" ||
    { cat "$scratch/record" >&2; echo "bin/$1 does not name its PDB" >&2; exit 1; }
  # The record's GUID bytes, in the order that the PDB's summary prints them.
  local bytes guid age
  read -ra bytes <<< "$(sed -n 's/.*PDBGUID: (\(.*\))/\1/p' "$scratch/record")"
  guid="${bytes[3]}${bytes[2]}${bytes[1]}${bytes[0]}-${bytes[5]}${bytes[4]}-${bytes[7]}${bytes[6]}"
  guid+="-${bytes[8]}${bytes[9]}-${bytes[10]}${bytes[11]}${bytes[12]}${bytes[13]}${bytes[14]}${bytes[15]}"
  age=$(sed -n 's/.*PDBAge: //p' "$scratch/record")
  llvm-pdbutil-14 dump --summary --publics "$pdb" > "$scratch/pdb"
  grep -q "GUID: {$guid}" "$scratch/pdb" && grep -q "^ *Age: $age\$" "$scratch/pdb" ||
    { echo "bin/$(basename "$pdb") is not the PDB that bin/$1 names ({$guid}, age $age)" >&2; exit 1; }
  # On x86 a public name has the C prefix, an underscore, before it.
  grep -A1 "\`_\{0,1\}$linkage\`" "$scratch/pdb" |
    grep -q "flags = function, addr = 0001:$((address - text))\$" ||
    { grep -A1 "$linkage\`" "$scratch/pdb" >&2 || true
      echo "bin/$(basename "$pdb") has no $linkage at 0001:$((address - text))" >&2; exit 1; }
}

check ktbase.dll kt::FormatAndSend _ZN2kt13FormatAndSendE9DbgType_tPKcPc dbg/output.cpp
# main's first line may be that of a function inlined there.
check ktbase-info.exe main main ''
echo "Windows symbols: gdb reads bin/*.debug, and each binary names its PDB"
