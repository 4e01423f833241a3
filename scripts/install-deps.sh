#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
# Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev nlohmann-json3-dev
  binutils
  libfftw3-dev gnuplot-nox sox
  pkg-config lv2-dev liblilv-dev lilv-utils sordi lv2file
  faust clang-format
  clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib
)
# Options (any number):
#   --browser  also chromium, for the test that opens the atlas in a browser
#              (it is skipped without it). CI asks for it.
#   --i386     what the i386 preset builds with: gcc's 32-bit multilib and
#              the i386 libraries of the Debian multiarch (the i386
#              architecture is added to dpkg for them), and qemu-i386 for
#              a kernel that runs no 32-bit programs (scripts/i386-exec.sh).
#   --windows  what the windows-x64 and windows-x86 presets build and test
#              with: mingw-w64's -posix compilers and Wine for x64 and x86
#              (wine32 exists only as an i386 package); zip for
#              scripts/package.sh.
need_i386=false
for option in "$@"; do
  case "$option" in
    --browser) packages+=(chromium) ;;
    --i386)
      packages+=(g++-multilib libsndfile1-dev:i386 libfftw3-dev:i386 libgtest-dev:i386
        qemu-user-static)
      need_i386=true
      ;;
    --windows)
      packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 zip)
      need_i386=true
      ;;
    *)
      echo "install-deps.sh: unknown option $option; use --browser, --i386 or --windows" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
