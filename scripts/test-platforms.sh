#!/usr/bin/env bash
# The other platforms' checks that CI runs: i386 Linux builds its modules and
# the frame, host, shared-table, golden-hash and many-channel tests and runs
# them as 32-bit programs (through qemu-i386 where the kernel has no 32-bit
# emulation), so the 32-bit record layouts and every output bit are proven
# there; Windows x64 and x86 build their modules and the many-channel library
# and check each DLL's export and import tables.
# `scripts/test.sh i386|windows-x64|windows-x86` builds and runs a platform's
# whole suite (on Windows under Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh --i386 --windows
bash scripts/i386-exec.sh

# The test suites of the five test programs built below.
suites='Dispatcher|EventEntry|ModuleRecordFields|Pin|PinState|PinWalk|SetProcess|SharedTableRequest'
suites+='|Exports|Instance|ListText|LoadErrors|SharedTables|GoldenHashes'
suites+='|IdleRoutine|SharedTablePolicy|WithoutHostTables|Modules/WithoutHostTables'
suites+='|Routines/Multichannel|MultichannelFilter'
cmake --preset i386 >/dev/null
cmake --build --preset i386 --target zq_frame_tests zq_host_tests zq_table_policy_tests \
  zq_golden_tests zq_multichannel_tests zqhost
ctest --preset i386 -j2 -R "^(($suites)\.|exports\.)"

for preset in windows-x64 windows-x86; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target zq-lpf-over zq-rivu4 zq-ring zq-rivid zq-zuvi \
    zq_multichannel
  ctest --preset "$preset" -j2 -R '^exports\.'
done
