#!/usr/bin/env bash
# Sets up a fresh machine and builds the modules, zqhost and the benchmarks
# with the release preset.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
