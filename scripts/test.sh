#!/usr/bin/env bash
# Sets up a fresh machine, builds with a preset (default: release) and runs
# every test through ctest.
#   scripts/test.sh [release|debug|sanitize]
set -euo pipefail
preset=${1:-release}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j2
