#!/usr/bin/env bash
# Writes the release archives out/packages/zq-modules-<version>-<platform>.zip,
# each with the five .sem files, INSTALL.txt (where to put them) and
# SHA256SUMS:
#   scripts/package.sh [PLATFORM ...]
# PLATFORM is linux-x86_64 (preset release), linux-i386 (i386), windows-x86
# or windows-x64; all four by default. Each platform's modules are built, and
# before its archive is written the files going into it pass the export
# check (on Windows also: only system DLLs imported) and the golden hashes,
# through ctest (the Windows ones under Wine). A platform that fails leaves
# no archive and makes the script exit non-zero. On a kernel without 32-bit
# emulation the windows-x86 archive is not written (its checks cannot run;
# the script says so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

version=$(sed -n 's/^project(zq-modules VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
modules=(zq-lpf-over zq-rivu4 zq-ring zq-rivid zq-zuvi)
platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(linux-x86_64 linux-i386 windows-x86 windows-x64)

preset_of() {
  case "$1" in
    linux-x86_64) echo release ;;
    linux-i386) echo i386 ;;
    windows-x86 | windows-x64) echo "$1" ;;
    *)
      echo "package.sh: unknown platform $1; use linux-x86_64, linux-i386, windows-x86 or windows-x64" >&2
      return 2
      ;;
  esac
}

install_text() {
  case "$1" in
    linux-x86_64) host="a 64-bit x86 Linux host" ;;
    linux-i386) host="a 32-bit x86 Linux host (or a 32-bit host on 64-bit Linux)" ;;
    windows-x86) host="a 32-bit Windows host (also on 64-bit Windows)" ;;
    windows-x64) host="a 64-bit Windows host" ;;
  esac
  cat <<TEXT
ZQ modules $version for $host

Copy the five .sem files into the folder where your host looks for its
modules (plug-ins of this kind are .sem files; see your host's settings for
the folder), then restart the host or let it scan again. Keep the file names.
Each file is complete in itself: it needs no other file beside it.

  zq-lpf-over.sem  "ZQ-LPF over"   36-mode resonant filter
  zq-rivu4.sem     "ZQ-RIVU4"      waveshaping distortion
  zq-ring.sem      "ZQ-VUVA ZQPM"  ring modulator
  zq-rivid.sem     "ZQ RivID"      constant-power panner
  zq-zuvi.sem      "ZQ ZuvI"       crossfade with a multiplied input

A host's address width decides the package: a 32-bit host loads only the
32-bit files, a 64-bit host only the 64-bit ones. Every package computes the
same output, bit for bit. SHA256SUMS lists each file's checksum
(sha256sum -c SHA256SUMS).
TEXT
}

mkdir -p out/packages
status=0
for platform in "${platforms[@]}"; do
  preset=$(preset_of "$platform")
  case "$preset" in
    i386) bash scripts/install-deps.sh --i386 ;;
    windows-*) bash scripts/install-deps.sh --windows ;;
    *) bash scripts/install-deps.sh ;;
  esac
  if [ "$platform" = windows-x86 ] && ! bash scripts/i386-exec.sh --native >/dev/null; then
    echo "package.sh: windows-x86: no archive: its golden hashes run under Wine's 32-bit half," \
      "which needs a kernel that runs 32-bit programs (this one has no 32-bit emulation)" >&2
    continue
  fi
  case "$preset" in
    i386) bash scripts/i386-exec.sh >/dev/null ;;
    windows-*) bash scripts/wine-run.sh --init ;;
  esac
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${modules[@]}" zq_golden_tests
  if ! ctest --preset "$preset" -j2 -R '^exports\.|^GoldenHashes\.' >"out/packages/$platform.check.log" 2>&1; then
    echo "package.sh: $platform: the modules failed their checks; no archive (see out/packages/$platform.check.log)" >&2
    status=1
    continue
  fi
  name=zq-modules-$version-$platform
  work=$(mktemp -d)
  mkdir "$work/$name"
  for m in "${modules[@]}"; do cp "build/$preset/modules/$m.sem" "$work/$name/"; done
  install_text "$platform" >"$work/$name/INSTALL.txt"
  (cd "$work/$name" && sha256sum ./*.sem INSTALL.txt | sed 's| \./| |' >SHA256SUMS)
  (cd "$work" && zip -q -X -r "$name.zip" "$name")
  mv "$work/$name.zip" "out/packages/$name.zip.tmp"
  mv "out/packages/$name.zip.tmp" "out/packages/$name.zip"
  rm -rf "$work"
  echo "package.sh: out/packages/$name.zip"
done
exit $status
