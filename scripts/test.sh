#!/usr/bin/env bash
# Sets up a fresh machine, builds with a preset (default: release) and runs
# every test through ctest.
#   scripts/test.sh [release|debug|sanitize|i386|windows-x64|windows-x86]
# i386 runs its tests as 32-bit programs (through qemu-i386 where the kernel
# has no 32-bit emulation: scripts/i386-exec.sh); the Windows presets run
# theirs under Wine. Wine's 32-bit half needs a kernel that runs 32-bit
# programs itself: without one, windows-x86 builds its modules and checks
# their export and import tables only, and says so.
set -euo pipefail
preset=${1:-release}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
case "$preset" in
  i386)
    bash scripts/install-deps.sh --i386
    bash scripts/i386-exec.sh
    ;;
  windows-*)
    bash scripts/install-deps.sh --windows
    bash scripts/wine-run.sh --init
    ;;
  *) bash scripts/install-deps.sh ;;
esac
cmake --preset "$preset" >/dev/null
if [ "$preset" = windows-x86 ] && ! bash scripts/i386-exec.sh --native >/dev/null; then
  cmake --build --preset "$preset" --target zq-lpf-over zq-rivu4 zq-ring zq-rivid zq-zuvi
  ctest --preset "$preset" -j2 -R '^exports\.'
  echo "test.sh: windows-x86: only the export and import tables were checked; the tests under" \
    "Wine need a kernel that runs 32-bit programs (this one has no 32-bit emulation)" >&2
  exit 0
fi
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
