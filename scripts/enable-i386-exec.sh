#!/usr/bin/env bash
# Makes 32-bit x86 programs runnable on this x86-64 Linux host, and says how
# on standard output: "native" when the kernel runs them itself, "emulated"
# when they run under qemu's user-mode emulator through binfmt_misc (some
# sandboxed kernels refuse 32-bit programs). Needs g++-multilib; registering
# the emulator needs root. Changes nothing where the kernel runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
binfmt=/proc/sys/fs/binfmt_misc
# A registered emulator takes 32-bit programs before the kernel's own loader.
if grep -qx enabled "$binfmt/qemu-i386" 2>/dev/null; then
  echo emulated
  exit 0
fi
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void) { return 0; }\n' > "$probe_dir/probe.c"
gcc -m32 "$probe_dir/probe.c" -o "$probe_dir/probe"
if "$probe_dir/probe" 2>/dev/null; then
  echo native
  exit 0
fi

echo "This kernel does not run 32-bit programs: registering qemu-i386 for them." >&2
scripts/install-deps.sh qemu-user-static >&2
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/qemu-i386" ]; then
  # ELF, 32-bit, little-endian, executable or shared object, machine i386.
  # F: the emulator is opened now, so it also serves other mount namespaces.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::${magic}:${mask}:/usr/bin/qemu-i386-static:F" > "$binfmt/register"
fi
echo 1 > "$binfmt/qemu-i386"
"$probe_dir/probe"
echo emulated
