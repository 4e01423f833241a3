#!/usr/bin/env bash
# Builds the module atlas: one HTML page, out/atlas/index.html, with pictures
# measured from the real modules by zqhost plot: the response of all 36
# filter modes at three resonances, the distortion's curves and its alias
# spectra at 1x, 2x and 4x, the ring modulator and the panner's law.
#
#   scripts/atlas.sh [--zqhost PATH] [--out DIR] [--jobs N]
#
# Without --zqhost it first installs what the project needs and builds
# zqhost and the modules (release preset). The page appears only once every
# picture is drawn; on any failure the previous atlas stays as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zqhost=
out=$root/out/atlas
jobs=2
while [ $# -gt 0 ]; do
  case $1 in
    --zqhost) zqhost=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "atlas: unknown argument '$1'; usage: scripts/atlas.sh [--zqhost PATH] [--out DIR] [--jobs N]" >&2
       exit 2 ;;
  esac
done

if [ -z "$zqhost" ]; then
  cd "$root"
  bash scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target examples
  zqhost=$root/build/release/bin/zqhost
fi

mkdir -p "$(dirname "$out")"
work=$(mktemp -d "$(dirname "$out")/.atlas.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The filter's modes as its "Mode" pin lists them, by number.
modes=('*Mgd' NoRes 'Mg*' MgL 'MgL2*' 'MgL3*' 'LP18*' Hq HqM LoM LP18 BP18a BP18b LP12 BP12a BP12b LP6
       BP6a BP6b HP -- 'MgLd*' 'LP18d*' SvLP SvHP SvBP SvBR LpCS HpCS BpCS RsvLp RsvHp RsvBp RsvBr
       'Synthi*' 'Vcs3**')

# Every picture: its file name, then the zqhost plot arguments, one per line
# of a job file, run $jobs at a time.
plots=()
add() { plots+=("$(printf '%q ' "$@")"); }

for i in "${!modes[@]}"; do
  add "$(printf 'mode-%02d.png' "$i")" response -m zq-lpf-over "Mode=$i" --vary Res=0,0.4,0.8 \
    --title "Mode $i: ${modes[$i]} (Cutoff 0.5)"
done
shaping=('Boost in=1' 'Boost out=1' Level=1 Gain=1)
for shape in Sine -Exp Tanh; do
  add "curve-${shape#-}.png" transfer -m zq-rivu4 "Shape=$shape" "${shaping[@]}" --range -1.5..1.5 \
    --vary Distortion=0.25,0.5,1 --vary Soft=0,1 --points 121 --hold 5ms \
    --title "ZQ-RIVU4 Shape=$shape: static curve"
done
for over in off x2 x4; do
  add "alias-$over.png" spectrum -m zq-rivu4 Shape=Tanh Distortion=1 "${shaping[@]}" "over=$over" \
    --freq 5kHz --level 0.8 --title "ZQ-RIVU4 Tanh, over=$over: 5 kHz sine at 0.8, 48 kHz"
done
add ring-spectrum.png spectrum -m zq-ring --in 'In#0' 'In#1=sine:150,amp=0.5' --freq 1kHz \
  --title "ZQ-VUVA ZQPM: 1 kHz sine (0.5) times 150 Hz sine (0.5)"
add ring-eq.png response -m zq-ring --in 'In#0' 'In#1=1' --vary EQ=0.25,0.4,0.5,0.6,0.75 \
  --title "ZQ-VUVA ZQPM: the EQ (second input held at 1)"
add pan-mono.png transfer -m zq-rivid 'In L=1' 'Mul L=1' Level=1 --in Pan --out 'PAN OutL' \
  --out 'PAN OutR' --range 0..1 --points 101 --hold 1ms --title "ZQ RivID: pan law (mono, In L = 1)"
add pan-stereo.png transfer -m zq-rivid 'In L=1' 'Mul L=1' 'In R=0' Stereo=Stereo Level=1 --in Pan \
  --out 'PAN OutL' --out 'PAN OutR' --range 0..1 --points 101 --hold 1ms \
  --title "ZQ RivID: stereo mode, left input only"

export ZQHOST_BIN=$zqhost ATLAS_WORK=$work
draw() {
  eval "set -- $1"
  local file=$1
  shift
  "$ZQHOST_BIN" plot "$@" --size 640x400 -q -o "$ATLAS_WORK/$file" ||
    { echo "atlas: $file failed: zqhost plot $*" >&2; return 1; }
}
export -f draw
printf '%s\0' "${plots[@]}" | xargs -0 -n1 -P "$jobs" bash -c 'draw "$1"' draw

# The page.
figure() { printf '<figure><img src="%s" alt="%s" width="640" height="400"><figcaption>%s</figcaption></figure>\n' "$1" "$2" "$2"; }
{
  cat <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>ZQ modules: atlas</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(480px, 1fr)); gap: 1em; }
figure { margin: 0; }
img { width: 100%; height: auto; border: 1px solid #ccc; }
figcaption { font-size: 0.9em; color: #555; }
</style>
</head>
<body>
<h1>ZQ modules: atlas</h1>
<p>Every picture is measured from the real modules by <code>zqhost plot</code> at 48 kHz (scripts/atlas.sh).
Gains in dB; levels in sample units (1.0 = full scale = 10 V).</p>
<h2>ZQ-LPF over: the 36 modes at Res 0, 0.4 and 0.8</h2>
<p>Cutoff 0.5, an impulse of 0.1 (the small-signal response); the legend gives each curve's measured
-3 dB point, peak or dip.</p>
<div class="grid">
EOF
  for i in "${!modes[@]}"; do figure "$(printf 'mode-%02d.png' "$i")" "Mode $i: ${modes[$i]}"; done
  cat <<'EOF'
</div>
<h2>ZQ-RIVU4: the shaping curves</h2>
<p>Static input-to-output curves at Distortion 0.25, 0.5 and 1, Soft 0 and 1 (Boost in, Boost out, Level and Gain at 1).</p>
<div class="grid">
EOF
  for shape in Sine Exp Tanh; do figure "curve-$shape.png" "Shape $([ $shape = Exp ] && echo -Exp || echo $shape)"; done
  cat <<'EOF'
</div>
<h2>ZQ-RIVU4: aliasing at 1x, 2x and 4x oversampling</h2>
<p>A 5 kHz sine through the Tanh curve at 48 kHz; harmonics above 24 kHz fold back. The legend gives the distance from the fundamental to the strongest alias.</p>
<div class="grid">
EOF
  for over in off x2 x4; do figure "alias-$over.png" "over=$over"; done
  cat <<'EOF'
</div>
<h2>ZQ-VUVA ZQPM: the ring modulator</h2>
<div class="grid">
EOF
  figure ring-spectrum.png "1 kHz times 150 Hz: the sum and difference tones"
  figure ring-eq.png "The EQ control, with the second input held at 1"
  cat <<'EOF'
</div>
<h2>ZQ RivID: the pan law</h2>
<div class="grid">
EOF
  figure pan-mono.png "Mono: the two gains over Pan (constant power)"
  figure pan-stereo.png "Stereo: the left input's share of each output over Pan"
  cat <<'EOF'
</div>
</body>
</html>
EOF
} >"$work/index.html"

# Only now does the new atlas replace the old one.
rm -rf "$out.old"
[ ! -e "$out" ] || mv "$out" "$out.old"
mv "$work" "$out"
rm -rf "$out.old"
trap - EXIT
echo "atlas: $out/index.html ($(ls "$out"/*.png | wc -l) pictures)"
