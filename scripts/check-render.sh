#!/usr/bin/env bash
# Renders every example patch with the x86-64 Linux zqhost (release preset)
# and with the i386 one, and checks that the files are
# identical, byte for byte: the whole render path (signals, patch engine,
# modules, WAV writer) gives the same bits there.
#   scripts/check-render.sh
# Both builds must exist (scripts/test.sh release, scripts/test.sh i386).
set -euo pipefail
preset=i386
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
other=(build/i386/bin/zqhost)
work=$(mktemp -d "$root/build/check-render.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
for patch in examples/*.json; do
  name=$(basename "$patch" .json)
  build/release/bin/zqhost render "$patch" -q -o "$work/$name.linux-x86_64.wav"
  "${other[@]}" render "$patch" -q -o "$work/$name.$preset.wav"
  if cmp -s "$work/$name.linux-x86_64.wav" "$work/$name.$preset.wav"; then
    echo "check-render: $name: identical on $preset"
  else
    echo "check-render: $name: $preset renders other bits than x86-64 Linux" >&2
    status=1
  fi
done
exit $status
