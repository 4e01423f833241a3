// The speed limit of every process routine, for the limits benchmark.
//
// Two bounds per routine, per input sample:
//  - chain: the loop-carried critical path, the dependent operations that
//    lead from one sample's state to the next (summed over the sub-samples
//    where the routine oversamples). State that feeds other state without a
//    way back is not a cycle: only the longest single cycle counts.
//  - issue: every arithmetic operation of one sample (add, sub, mul,
//    compare/select, convert; "ops") at one per measured independent-op
//    time, plus the divisions at the measured division throughput.
// The limit is the larger of the two. Operation counts are read off the
// code; each row says how. A routine whose control steps a coefficient only
// on change counts that step in `opsModulated`, never in the chain, because
// the step does not depend on the previous sample's result.
#pragma once

#include <array>
#include <string_view>

namespace zq::bench {

// Dependent operations on the loop-carried path, per input sample.
struct Chain {
    int fadd = 0;   // float add or subtract
    int fmul = 0;   // float multiply
    int fdiv = 0;   // float divide
    int dadd = 0;   // double add or subtract
    int dmul = 0;   // double multiply
    int table = 0;  // interpolated table reads whose position depends on the last one
};

struct CriticalPath {
    std::string_view routine;  // as the benchmark names it
    Chain chain;
    int opsHeld;       // arithmetic operations per sample with the controls held
    int opsModulated;  // the same with a new control value every sample
    int divs;          // divisions per sample (throughput, not chained)
    std::string_view derivation;
};

// x2: 2 sub-samples, each through the float lowpass whose output history
// y[1] enters acc last: b1*x1 - a1*y1 (mul, sub), + acc (add); the 4x frame
// is the same in double. A lowpass step is 26 ops (b0*x0, then per tap j = 1
// .. 6 two mul, a sub and an add, then the 0.98 gain), the line point 2, the
// shaper 31 (4 for
// NaN, sign, |x| and clamp, two table reads of 9, 5 for the soft blend and 5
// for the mix, 1 for Level), 4 conversions at 4x.
inline constexpr std::array<CriticalPath, 17> CRITICAL_PATHS = {{
    {"distortion/None", {}, 4, 4, 1,
     "no state: ((in*bi)*lv)*g is 3 mul, /bo 1 div, the zero test 1 select"},
    {"distortion/Sine", {}, 34, 34, 1,
     "no state: 2 mul in, shaper 31 (see above), /bo 1 div, *g and the zero test 2"},
    {"distortion/-Exp", {}, 34, 34, 1, "as Sine, another table"},
    {"distortion/Tanh", {}, 34, 34, 1, "as Sine, another table"},
    {"distortion/Sine/x2", {2, 4, 0, 0, 0, 0}, 175, 175, 1,
     "2 x (fmul + 2 fadd) on the lowpass output; 2 x (2 + 26 + 31 + 26) + 5 ops"},
    {"distortion/-Exp/x2", {2, 4, 0, 0, 0, 0}, 175, 175, 1, "as Sine/x2"},
    {"distortion/Tanh/x2", {2, 4, 0, 0, 0, 0}, 175, 175, 1, "as Sine/x2"},
    {"distortion/Sine/x4", {0, 0, 0, 8, 4, 0}, 361, 361, 1,
     "4 x (dmul + 2 dadd), the lowpass in double; 4 x (2 + 26 + 31 + 26 + 4) + 5 ops"},
    {"distortion/-Exp/x4", {0, 0, 0, 8, 4, 0}, 361, 361, 1, "as Sine/x4"},
    {"distortion/Tanh/x4", {0, 0, 0, 8, 4, 0}, 361, 361, 1, "as Sine/x4"},
    {"ring/processRing", {2, 1, 0, 0, 0, 0}, 46, 70, 0,
     "each one-pole s=(s-x)*c+x and allpass y=(x-y')*k+x' is its own cycle: sub, mul, add; "
     "9 of them at 3 ops, 3 flushes at 2, 2 limited products at 5, 1 add, 1 sub, 1 EQ compare "
     "(modulated: + 2 tone reads of 12)"},
    {"panner/processMono", {}, 7, 21, 0,
     "no chain (gains change only on a new Pan): 1 compare, 2 mul in, (r+l)*lv 2, 2 gains "
     "(modulated: + clamp 2, mul, 2 conversions, sub, 2 reads of 4)"},
    {"panner/processStereo", {}, 11, 25, 0,
     "no chain: 1 compare, 2 mul in, 4 mul + 2 add for the pair, 2 mul for Level (modulated "
     "as Mono)"},
    {"mixer/processMix", {}, 5, 5, 0, "no state: g*x, -x, m+0.5, *w, +x"},
    {"filter/LpCS", {4, 2, 0, 0, 0, 0}, 9, 28, 0,
     "band -> low = band*f + low (mul, add) -> high = (x - low) - q*band (2 sub) -> band = "
     "high*f + band (mul, add); 2 change compares + 7 ops (modulated: + 2 limits, r and q 2, "
     "frequency read 9, cap read and limit 6)"},
    {"filter/HpCS", {4, 2, 0, 0, 0, 0}, 9, 28, 0, "as LpCS, the high-pass output"},
    {"filter/BpCS", {4, 2, 0, 0, 0, 0}, 9, 28, 0, "as LpCS, the band-pass output"},
}};

}  // namespace zq::bench
