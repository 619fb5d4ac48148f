#!/usr/bin/env bash
# Builds the HTML API reference from include/ktbase.h with Doxygen:
#
#   reference.sh [OUTPUT_DIR]    (default build/reference in the repository)
#
# Fails on any warning, so that every declaration keeps its comment and
# every comment stays well formed. The header's comments are the only source.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/reference}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# No page of an earlier run may survive into this one.
rm -rf "$out/html"
"$top/scripts/install-deps.sh" doxygen

header=include/ktbase.h
version=$(sed -n 's/^#define KTBASE_VERSION_STRING "\(.*\)"$/\1/p' "$top/$header")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log

# The Doxyfile names its input from the top of the repository. The XML, for
# the checks below only, goes to the scratch folder. Doxygen's status
# (FAIL_ON_WARNINGS) counts warnings about the header; the log catches any
# other, such as one about the Doxyfile itself.
status=0
{
  cat "$top/docs/Doxyfile"
  echo "GENERATE_XML = YES"
  echo "XML_OUTPUT = $scratch/xml"
  echo "XML_PROGRAMLISTING = NO"
} | (cd "$top" && KTBASE_VERSION=$version KTBASE_REFERENCE_DIR=$out timeout 300 doxygen -) \
  2> "$log" || status=$?

# What Doxygen 1.9.4 lets pass without a warning: an enumerator without a
# note; a member group left open inside a class, whose next members then
# take the first member's comment; and a header whose @file is gone (then
# none of its functions, variables, macros or types is in the reference).
awk -v header="$header" '
  /<enumvalue /   { name = ""; noted = 0 }
  /<name>/        { sub(/.*<name>/, ""); sub(/<\/name>.*/, ""); name = $0 }
  /<para>/        { noted = 1 }
  /<\/enumvalue>/ { if (!noted) print header ": enumerator " name " is not documented." }
' "$scratch/xml/ktbase_8h.xml" >> "$log" 2>&1 || true
(cd "$top" && awk '
  /@\{/ { if (open) print FILENAME ":" FNR ": @{ inside the group opened at line " open
          open = FNR }
  /@\}/ { if (!open) print FILENAME ":" FNR ": @} with no group open"
          open = 0 }
  END   { if (open) print FILENAME ":" open ": this group is never closed" }
' "$header") >> "$log"
[ -f "$out/html/ktbase_8h.html" ] ||
  echo "$header: the file is not documented (its comment has no @file)." >> "$log"

if [ "$status" -ne 0 ] || [ -s "$log" ]; then
  cat "$log" >&2
  echo "reference: failed (doxygen status $status); fix what is named above" >&2
  exit 1
fi
echo "reference: $out/html/index.html"
