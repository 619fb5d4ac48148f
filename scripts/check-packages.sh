#!/usr/bin/env bash
# Makes every package through the package presets (Debian packages for Linux
# x86-64, i386 and arm64, a zip for Windows x86 and one for x64) and uses
# each as a user would, without installing anything system-wide:
# - lintian reports no error on the Debian packages, dbgsym ones included;
# - the Debian packages, unpacked into a scratch root, hold what each part
#   should, and a C client (pkg-config) and a C++ one (find_package) build
#   and run against that tree alone, and so does its ktbase-info;
# - gdb names the library's internal functions, in a backtrace through it
#   and by address, from the dbgsym packages, and cannot from the stripped
#   library alone;
# - each zip, unpacked, holds the DLL, both import libraries, the header and
#   the CMake package, and a mingw client and a Microsoft-ABI one build
#   against it through find_package and run under Wine; gdb names the
#   stripped DLL's internal functions from the .debug file beside it, and
#   the PDB beside it is the one the DLL names, with the same addresses;
# - a mingw client builds ktbase as a subproject and runs under Wine, and a
#   Microsoft-ABI one is told at configure time to use the zip instead.
# 32-bit Wine runs these single-threaded clients under the emulator too, and
# the arm64 clients run under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# dpkg-shlibdeps names the i386 packages' dependencies from the i386
# libraries that they link.
scripts/install-deps.sh cmake ninja-build g++ g++-multilib pkgconf dpkg-dev lintian unzip \
  libc6:i386 libstdc++6:i386 libgcc-s1:i386 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 llvm-14 lld-14 clang-14 wine64 wine32:i386 \
  gdb file
# The same for arm64: its libraries (libc6:arm64 and the rest, multiarch)
# come with the emulator, the cross compiler with the aarch64 build's needs.
scripts/install-deps.sh libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross \
  binutils-aarch64-linux-gnu
scripts/enable-aarch64-exec.sh
i386_exec=$(scripts/enable-i386-exec.sh)
[ "$i386_exec" = native ] || scripts/install-deps.sh wine32-preloader:i386
version=$(sed -n 's/^#define KTBASE_VERSION_STRING "\(.*\)"$/\1/p' include/ktbase.h)
major=${version%%.*}
scratch=$(mktemp -d)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
trap 'WINEPREFIX=$scratch/wineprefix "$wineserver" -k 2>/dev/null; rm -rf "$scratch"' EXIT

for preset in package-deb-amd64 package-deb-i386 package-deb-arm64 package-zip-x86 package-zip-x64; do
  echo "== package: $preset"
  cmake --workflow --preset "$preset" > "$scratch/$preset.log" 2>&1 ||
    { cat "$scratch/$preset.log" >&2; exit 1; }
done

# gdb, on its own files only, under a time limit like every program here.
# gdb's own status says only whether its last command worked: a time-out
# alone fails here.
debug() {
  local status=0
  timeout 120 gdb -nx -batch "$@" 2>&1 || status=$?
  [ "$status" -ne 124 ] || { echo "gdb timed out: $*" >&2; return 1; }
}
# An internal function of the library, which only debug information names.
internal=kt::FormatAndSend

# Where each file belongs, by package; the doc folders hold the rest.
expect_in() {
  local deb=$1; shift
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for file in "$@"; do
    grep -qx "./$file" <<< "$listing" || { echo "$deb lacks $file" >&2; exit 1; }
  done
}

for arch in amd64 i386 arm64; do
  case $arch in
    amd64) multiarch=x86_64-linux-gnu toolchain= ;;
    i386) multiarch=i386-linux-gnu toolchain=$top/cmake/linux-i386.cmake ;;
    arm64) multiarch=aarch64-linux-gnu toolchain=$top/cmake/linux-aarch64.cmake ;;
  esac
  echo "== Debian packages, $arch"
  packages=build/package-deb-$arch/packages
  runtime=$packages/libktbase${major}_${version}_$arch.deb
  dev=$packages/libktbase-dev_${version}_$arch.deb
  tools=$packages/ktbase-tools_${version}_$arch.deb
  lib=usr/lib/$multiarch
  expect_in "$runtime" "$lib/libktbase.so.$major" "$lib/libktbase.so.$version" \
    "usr/share/doc/libktbase$major/copyright" "usr/share/doc/libktbase$major/README"
  expect_in "$dev" usr/include/ktbase.h "$lib/libktbase.so" "$lib/pkgconfig/ktbase.pc" \
    "$lib/cmake/ktbase/ktbaseConfig.cmake" "$lib/cmake/ktbase/ktbaseConfigVersion.cmake" \
    usr/share/doc/libktbase-dev/copyright
  expect_in "$tools" usr/bin/ktbase-info usr/share/doc/ktbase-tools/copyright
  for deb in "$runtime" "$dev" "$tools"; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: not $arch" >&2; exit 1; }
    # Not the host's 32-bit compatibility libraries, nor the cross
    # libraries it was built against: those of the architecture.
    if dpkg-deb -f "$deb" Depends | grep -Eq 'lib32|-i386|-cross'; then
      echo "$deb depends on $(dpkg-deb -f "$deb" Depends)" >&2
      exit 1
    fi
  done
  # cpack names a dbgsym package .ddeb, as Ubuntu does; dpkg, apt and
  # lintian take it as they take a .deb.
  runtime_dbgsym=$packages/libktbase${major}-dbgsym_${version}_$arch.ddeb
  tools_dbgsym=$packages/ktbase-tools-dbgsym_${version}_$arch.ddeb
  for deb in "$runtime_dbgsym" "$tools_dbgsym"; do
    [ "$(dpkg-deb -f "$deb" Section)" = debug ] || { echo "$deb: not in section debug" >&2; exit 1; }
    [ "$(dpkg-deb -f "$deb" Auto-Built-Package)" = debug-symbols ] ||
      { echo "$deb: not marked as debug symbols" >&2; exit 1; }
  done
  [ "$(dpkg-deb -f "$runtime_dbgsym" Depends)" = "libktbase$major (= $version)" ] ||
    { echo "$runtime_dbgsym depends on $(dpkg-deb -f "$runtime_dbgsym" Depends)" >&2; exit 1; }
  lintian --fail-on error "$runtime" "$dev" "$tools" "$runtime_dbgsym" "$tools_dbgsym" \
    > "$scratch/lintian" 2>&1 || { cat "$scratch/lintian" >&2; exit 1; }
  grep -v '^running with root privileges' "$scratch/lintian" || true
  root=$scratch/root-$arch
  for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -x "$deb" "$root"; done
  tests/linux_consumer.sh "$root/usr" "lib/$multiarch" $toolchain
  "$root/usr/bin/ktbase-info" --version
  "$root/usr/bin/ktbase-info" --json | grep -q '"clock_hz": [1-9]' ||
    { echo "the unpacked ktbase-info did not run against the unpacked library" >&2; exit 1; }

  # Symbols. The packaged binaries are stripped; their debug information is
  # found by build id in the dbgsym packages' tree, as Debian's gdb finds it
  # under /usr/lib/debug.
  so=$root/$lib/libktbase.so.$major
  symbols=(-iex "set debug-file-directory $root/usr/lib/debug")
  none=(-iex "set debug-file-directory $scratch/no-symbols")
  file -L "$so" | grep -q ', stripped' || { echo "$so is not stripped" >&2; exit 1; }
  debug "${none[@]}" -ex "info line $internal" "$so" | grep -Eq "No symbol|not defined" ||
    { echo "the stripped library alone names $internal" >&2; exit 1; }
  for deb in "$runtime_dbgsym" "$tools_dbgsym"; do dpkg-deb -x "$deb" "$root"; done
  build_id=$(readelf -n "$so" | sed -n 's/^ *Build ID: //p')
  expect_in "$runtime_dbgsym" "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  debug "${symbols[@]}" -ex "info line $internal" "$so" > "$scratch/gdb"
  grep -q '^Line [0-9]* of ".*dbg/output.cpp"' "$scratch/gdb" ||
    { cat "$scratch/gdb" >&2; echo "gdb found no line of $internal in $runtime_dbgsym" >&2; exit 1; }
  debug "${symbols[@]}" -ex "info line main" "$root/usr/bin/ktbase-info" > "$scratch/gdb"
  # (main's first line may be that of a function inlined there)
  grep -q '^Line [0-9]* of ".*" starts at address .*<main' "$scratch/gdb" ||
    { cat "$scratch/gdb" >&2; echo "gdb found no line of main in $tools_dbgsym" >&2; exit 1; }
  # A backtrace from a client's output function, through the library; a
  # debugger cannot drive a program under the emulator.
  if [ "$arch" = amd64 ] || { [ "$arch" = i386 ] && [ "$i386_exec" = native ]; }; then
    word=()
    [ "$arch" = i386 ] && word=(-m32)
    cc "${word[@]}" -I"$root/usr/include" tests/consumers/pkgconfig_c/main.c -o "$scratch/c-$arch" \
      -L"$root/$lib" -lktbase -Wl,-rpath,"$root/$lib"
    trace=(-ex 'break Keep' -ex run -ex bt "$scratch/c-$arch")
    debug "${none[@]}" "${trace[@]}" > "$scratch/gdb"
    if grep -q "in $internal" "$scratch/gdb"; then
      cat "$scratch/gdb" >&2; echo "the stripped library alone names $internal in a backtrace" >&2
      exit 1
    fi
    debug "${symbols[@]}" "${trace[@]}" > "$scratch/gdb"
    grep -q "^#[0-9].* in $internal (kind=" "$scratch/gdb" ||
      { cat "$scratch/gdb" >&2; echo "the backtrace does not name $internal" >&2; exit 1; }
    echo "Debian symbols ($arch): gdb names $internal, by address and in a backtrace"
  else
    echo "Debian symbols ($arch): gdb names $internal by address (no backtrace under the emulator)"
  fi
done

for arch in x86 x64; do
  case $arch in
    x86) toolchain=$top/cmake/mingw-i686.cmake ;;
    x64) toolchain=$top/cmake/mingw-x86_64.cmake ;;
  esac
  echo "== Windows zip, $arch"
  name=ktbase-$version-windows-$arch
  unzip -q "build/package-zip-$arch/packages/$name.zip" -d "$scratch/zip-$arch"
  for file in README.txt copyright.txt; do
    [ -f "$scratch/zip-$arch/$name/$file" ] || { echo "$name.zip lacks $file" >&2; exit 1; }
  done
  wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || wine=wine
  export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
  [ -d "$WINEPREFIX" ] || timeout 300 bash tests/wine_prefix.sh
  tests/windows_consumer.sh --tree "$scratch/zip-$arch/$name" "$toolchain" "$wine"
  tests/windows_symbols.sh "$scratch/zip-$arch/$name" "$toolchain"
  tests/windows_subproject.sh "$toolchain" "$wine"
done
