#!/usr/bin/env bash
# Makes 64-bit Arm Linux programs runnable on this x86-64 host: registers
# qemu's user-mode emulator for them through binfmt_misc, so that a test
# program that starts another program (a child of its own, the shell of
# popen()) runs it too, not only the ones ctest starts. Installs the
# emulator and the arm64 C and C++ runtimes (multiarch, beside the host's)
# that the programs load. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh qemu-user-static libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 >&2
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  # ELF, 64-bit, little-endian, executable or shared object, machine
  # AArch64 (183). F: the emulator is opened now, so it also serves other
  # mount namespaces.
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-aarch64:M::${magic}:${mask}:/usr/bin/qemu-aarch64-static:F" > "$binfmt/register"
fi
echo 1 > "$binfmt/qemu-aarch64"
