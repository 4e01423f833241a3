#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang, libFuzzer, address and
# undefined-behaviour sanitizers) and runs each for SECONDS (default 10), one
# after another. Each starts from its seeds in fuzz/corpus/ and what earlier
# runs kept in build/fuzz/corpus/<target>. Prints per target the executions
# and the result; exits 1 when any target found a crash, a sanitizer report,
# a leak or a hang (the input is kept in build/fuzz/findings/). Coverage is
# never judged.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    e.g. scripts/fuzz.sh 300 fuzz_patch
set -euo pipefail
seconds=${1:-10}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

bin=build/fuzz/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$bin"/fuzz_*; do targets+=("$(basename "$f")"); done
fi
mkdir -p build/fuzz/findings build/fuzz/logs
failed=0
for t in "${targets[@]}"; do
  # The five module targets share one seed directory.
  seeds=fuzz/corpus/${t#fuzz_}
  case "$t" in fuzz_module_*) seeds=fuzz/corpus/module ;; esac
  work=build/fuzz/corpus/$t
  log=build/fuzz/logs/$t.log
  mkdir -p "$work"
  status=ok
  "$bin/$t" "$work" "$seeds" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$t-" >"$log" 2>&1 || status=FAILED
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-26s %10s executions  %s\n' "$t" "${runs:-?}" "$status"
  if [ "$status" = FAILED ]; then
    failed=1
    grep -m 3 -E 'ERROR|runtime error|deadly signal|timeout|Test unit written' "$log" | sed 's/^/    /'
  fi
done
exit $failed
