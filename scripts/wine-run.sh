#!/usr/bin/env bash
# Runs a Windows program under Wine, for ctest and test discovery
# (CMAKE_CROSSCOMPILING_EMULATOR of the Windows presets):
#   scripts/wine-run.sh PROGRAM.exe ARGS...
#   scripts/wine-run.sh --init      only make the Wine prefix
# A 64-bit program runs on Wine's 64-bit loader directly, a 32-bit one on
# wine32's. One prefix (64-bit, $ZQ_WINEPREFIX, by default
# ~/.cache/zq-wine) serves every build and worktree. It is made once, under
# a lock: programs started in parallel while a prefix is still being made
# lazily make the Wine server fail ("recvmsg: Connection reset by peer").
# No display, no Wine messages.
set -euo pipefail
export WINEPREFIX=${ZQ_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/zq-wine}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine

ready=$WINEPREFIX.ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      WINELOADER=$wine64 "$wine64" wineboot --init >/dev/null 2>&1
      /usr/lib/wine/wineserver --wait
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ "${1:-}" = "--init" ] && exit 0

program=${1:?usage: wine-run.sh PROGRAM.exe ARGS... | --init}
# The PE header's machine field: 0x8664 for x64, 0x14c for x86.
pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$program" | tr -d ' ')
if [ "$machine" = "8664" ]; then
  WINELOADER=$wine64 exec "$wine64" "$@"
fi
# wine32 under an emulator (qemu-i386) hangs: it needs a kernel that runs
# 32-bit programs itself.
if ! bash "$(dirname "$0")/i386-exec.sh" --native >/dev/null; then
  echo "wine-run.sh: $program is a 32-bit program; Wine runs it only on a kernel with 32-bit emulation" >&2
  exit 1
fi
exec "$wine32" "$@"
