#!/usr/bin/env bash
# Renders every patch in examples/ into out/<patch>.wav and prints each file
# written. On a fresh machine it first installs the packages the project needs
# and builds zqhost and the modules (release preset, build/release).
# Exits non-zero if any example fails; the others are still rendered.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
cd "$root"

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target examples

mkdir -p out
failed=()
for patch in examples/*.json; do
  name=$(basename "$patch" .json)
  if ! "$build/bin/zqhost" render "$patch" -o "out/$name.wav"; then
    failed+=("$patch")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "render-examples: ${#failed[@]} example(s) failed: ${failed[*]}" >&2
  exit 1
fi
echo "render-examples: every example is in out/"
