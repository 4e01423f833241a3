#!/usr/bin/env bash
# Builds the benchmarks and runs each routine's limit benchmark, the Faust
# peers and the host overhead once, briefly: it fails when the bench does not
# build or crashes, never on a timing (timings on a shared CI machine mean
# nothing; the golden hashes run in ctest).
#   scripts/bench-smoke.sh [preset]   (default: release)
set -euo pipefail
preset=${1:-release}
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target zq_bench
"build/$preset/bench/zq_bench" \
  --benchmark_filter='BM_Calibration|BM_Kernel|BM_Limit/.*/block:64/held|BM_Peer|BM_HostOverhead' \
  --benchmark_min_time=0.01 >/dev/null
echo "bench smoke run: ok"
