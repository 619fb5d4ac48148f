#!/usr/bin/env bash
# Makes every package through the package presets (Debian packages for Linux
# x86-64, i386 and arm64, a zip for Windows x86 and one for x64) and uses
# each as a user would, without installing anything system-wide:
# - lintian reports no error on the Debian packages;
# - the Debian packages, unpacked into a scratch root, hold what each part
#   should, and a C client (pkg-config) and a C++ one (find_package) build
#   and run against that tree alone, and so does its ktbase-info;
# - each zip, unpacked, holds the DLL, both import libraries, the header and
#   the CMake package, and a mingw client and a Microsoft-ABI one build
#   against it through find_package and run under Wine.
# 32-bit Wine runs these single-threaded clients under the emulator too, and
# the arm64 clients run under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# dpkg-shlibdeps names the i386 packages' dependencies from the i386
# libraries that they link.
scripts/install-deps.sh cmake ninja-build g++ g++-multilib pkgconf dpkg-dev lintian unzip \
  libc6:i386 libstdc++6:i386 libgcc-s1:i386 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 llvm-14 lld-14 clang-14 wine64 wine32:i386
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
  lintian --fail-on error "$runtime" "$dev" "$tools" > "$scratch/lintian" 2>&1 ||
    { cat "$scratch/lintian" >&2; exit 1; }
  grep -v '^running with root privileges' "$scratch/lintian" || true
  root=$scratch/root-$arch
  for deb in "$runtime" "$dev" "$tools"; do dpkg-deb -x "$deb" "$root"; done
  tests/linux_consumer.sh "$root/usr" "lib/$multiarch" $toolchain
  "$root/usr/bin/ktbase-info" --version
  "$root/usr/bin/ktbase-info" --json | grep -q '"clock_hz": [1-9]' ||
    { echo "the unpacked ktbase-info did not run against the unpacked library" >&2; exit 1; }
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
done
