#!/usr/bin/env bash
# Sets up a fresh machine, builds with a preset (default: release) and runs
# every test through ctest.
#   scripts/test.sh [release|debug|sanitize|i386|windows-x64]
# i386 runs its tests as 32-bit programs (through qemu-i386 where the kernel
# has no 32-bit emulation: scripts/i386-exec.sh); windows-x64 runs its tests
# under Wine.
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
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
