#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds and runs two clients
# against that tree alone: one in C through pkg-config, one in C++ through
# find_package. Then builds and runs the C++ client with ktbase inside its
# own tree, once through add_subdirectory of this source and once through
# FetchContent of this repository's current commit, and installs it: the
# second time with KTBASE_INSTALL off, which leaves ktbase out.
set -euo pipefail
build=${1:?usage: check-consumers.sh BUILD_DIR}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
"$top/tests/linux_consumer.sh" "$scratch/prefix" lib

# The parent installs its program: with ktbase's library by default, and
# with no file of ktbase's when it sets KTBASE_INSTALL to OFF.
commit=$(git -C "$top" rev-parse HEAD)
for how in add_subdirectory fetchcontent; do
  case $how in
    add_subdirectory) install=ON ;;
    fetchcontent) install=OFF ;;
  esac
  cmake -S "$top/tests/consumers/subproject" -B "$scratch/$how" -G Ninja -DKTBASE_HOW="$how" \
    -DKTBASE_SOURCE="$top" -DKTBASE_GIT_TAG="$commit" -DKTBASE_INSTALL=$install > /dev/null
  cmake --build "$scratch/$how" > /dev/null
  "$scratch/$how/parent-bin/consumer"
  cmake --install "$scratch/$how" --prefix "$scratch/$how-installed" > /dev/null
  installed=$(cd "$scratch/$how-installed" && find . -type f -o -type l | sort)
  if [ $install = ON ]; then
    lib=$(cd "$scratch/$how-installed" && ls -d lib*/libktbase.so.0)
    LD_LIBRARY_PATH="$scratch/$how-installed/$(dirname "$lib")" "$scratch/$how-installed/bin/consumer"
  elif [ "$installed" != ./bin/consumer ]; then
    echo "with KTBASE_INSTALL=OFF the parent installed more than its program:" $installed >&2
    exit 1
  fi
done
