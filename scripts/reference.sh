#!/usr/bin/env bash
# Builds the HTML API reference from include/ktbase.h with Doxygen:
#
#   reference.sh [OUTPUT_DIR]    (default build/reference in the repository)
#
# Fails on any warning, so that every declaration keeps its comment and
# every comment stays well formed. The header's comments are the only source,
# with docs/reference_main.md for the main page.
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
# Each function and variable of the header has a brief of its own; each
# function a @param for every named parameter, and a @return unless it
# returns nothing. Doxygen's own check (WARN_NO_PARAMDOC) would ask the same
# of MemAlloc's slots, whose pairs share a comment.
awk -v header="$header" '
  /<memberdef kind="(function|variable)"/ {
    member = 1; kind = ($0 ~ /kind="function"/) ? "function" : "variable"
    name = ""; result = ""; brief = ""; returns = 0; in_param = 0; in_brief = 0
    split("", wanted); split("", given)
  }
  !member           { next }
  /<param>/         { in_param = 1 }
  /<\/param>/       { in_param = 0 }
  /<declname>/ && in_param {
    line = $0; sub(/.*<declname>/, "", line); sub(/<\/declname>.*/, "", line); wanted[line] = 1
  }
  /<type>/ && !in_param && result == "" {
    result = $0; gsub(/<[^>]*>/, "", result); gsub(/^ +| +$/, "", result)
    if (result == "") result = "?"
  }
  /<name>/ && name == "" { name = $0; sub(/.*<name>/, "", name); sub(/<\/name>.*/, "", name) }
  /<briefdescription>/   { in_brief = 1 }
  /<\/briefdescription>/ { in_brief = 0 }
  in_brief { text = $0; gsub(/<[^>]*>/, "", text); brief = brief text }
  /<parametername>/ {
    line = $0; sub(/.*<parametername>/, "", line); sub(/<\/parametername>.*/, "", line); given[line] = 1
  }
  /<simplesect kind="return">/ { returns = 1 }
  /<\/memberdef>/ {
    member = 0
    gsub(/^ +| +$/, "", brief)
    if (brief == "") print header ": " kind " " name " has no @brief."
    else if (brief in owner) print header ": " name " has the @brief of " owner[brief] "."
    else owner[brief] = name
    if (kind != "function") next
    for (p in wanted) if (!(p in given)) print header ": " name "(): parameter " p " has no @param."
    if (result != "void" && !returns) print header ": " name "() returns " result " but has no @return."
    if (result == "void" && returns) print header ": " name "() returns nothing but has a @return."
  }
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
