#!/usr/bin/env bash
# Makes sure this machine runs i386 (32-bit x86) Linux programs, which the
# i386 preset's tests are. A kernel with 32-bit emulation runs them itself;
# one without it (booted with ia32_emulation=off, "cannot execute binary
# file: Exec format error") runs them through qemu-i386-static, registered
# with binfmt_misc (as root). Prints how they run; exits non-zero when they
# cannot run at all.
#   scripts/i386-exec.sh            native or emulated, whichever works
#   scripts/i386-exec.sh --native   exit 1 unless the kernel runs them itself
set -euo pipefail
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' >"$probe/probe.c"
gcc -m32 -o "$probe/probe" "$probe/probe.c"

binfmt=/proc/sys/fs/binfmt_misc
emulated=false
[ -f "$binfmt/qemu-i386" ] && grep -qx enabled "$binfmt/qemu-i386" && emulated=true
if "$probe/probe" 2>/dev/null; then
  if $emulated; then
    echo "i386 programs run through qemu-i386 (the kernel has no 32-bit emulation)"
    [ "${1:-}" = "--native" ] && exit 1
  else
    echo "i386 programs run natively"
  fi
  exit 0
fi
[ "${1:-}" = "--native" ] && exit 1

if [ ! -x /usr/bin/qemu-i386-static ]; then
  echo "i386-exec.sh: this kernel cannot run i386 programs; install qemu-user-static" >&2
  exit 1
fi
[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
# The i386 ELF header (executables and shared objects), as qemu registers it
# on other machines; F: the interpreter is opened now, so it works in any
# mount namespace.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
[ -f "$binfmt/qemu-i386" ] || echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >"$binfmt/register"
echo 1 >"$binfmt/qemu-i386"
if ! "$probe/probe"; then
  echo "i386-exec.sh: i386 programs do not run, even through qemu-i386" >&2
  exit 1
fi
echo "i386 programs run through qemu-i386 (the kernel has no 32-bit emulation)"
