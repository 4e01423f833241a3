#!/usr/bin/env bash
# Renders every example with the release build and with a build for this
# processor (-march=native) and checks that the files are identical: the
# modules' output bits may not depend on the instruction set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
for preset in release native; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target examples
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# render NAME ARGS...: renders ARGS with both builds and compares the files.
render() {
  local name=$1
  shift
  for preset in release native; do
    "build/$preset/bin/zqhost" render "$@" -q -o "$work/$name.$preset.wav"
  done
  if cmp -s "$work/$name.release.wav" "$work/$name.native.wav"; then
    echo "check-march: $name: identical"
  else
    echo "check-march: $name: output differs between release and -march=native" >&2
    status=1
  fi
}

for patch in examples/*.json; do
  render "$(basename "$patch" .json)" "$patch"
done
# Every filter mode and every distortion routine with moving controls.
for mode in $(seq 0 35); do
  render "filter-mode-$mode" -m zq-lpf-over In=saw:110 Mode="$mode" Cutoff=lfo:3,amp=0.4,offset=0.5 \
    Res=lfo:0.7,amp=0.5,offset=0.5 "SVF Poles"=lfo:0.3,amp=0.5,offset=0.5 -d 0.5
done
for shape in 0 1 2 3; do
  for over in 0 1 2; do
    render "distortion-$shape-$over" -m zq-rivu4 In=sine:220 Shape="$shape" over="$over" \
      Distortion=lfo:2,amp=0.5,offset=0.5 "Boost in"=2 "Boost out"=1 Level=1 Gain=1 -d 0.5
  done
done
exit $status
