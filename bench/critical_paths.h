// The speed limit of every process routine, for the limits benchmark.
//
// Bounds per routine, per input sample:
//  - chain: the loop-carried critical path, the dependent operations that
//    lead from one sample's state to the next (summed over the sub-samples
//    where the routine oversamples). State that feeds other state without a
//    way back is not a cycle: only the longest single cycle counts. An
//    oversampling routine has three cycles in series (upsampling lowpass,
//    core, downsampling lowpass), none feeding an earlier one: `chain` is the
//    core's, `frame` the lowpasses', and the longer of the two counts.
//    A control's coefficient step, which runs only on a change, counts in
//    `opsModulated`, never in a chain: it does not depend on the previous
//    sample's result. (The state-variable modes' loudness detector reads
//    the last output in the step, not in the loop.) A limit whose result
//    the chain goes on with counts as `limit`: the compiler makes its first
//    test a predicted branch and its second a max or min the chain waits
//    for (the "Rsv" loop, written out by hand, ran 1 ns a sample faster
//    without its limit). A limit off the chain costs issue slots only.
//  - issue: every arithmetic operation of one sample (add, sub, mul,
//    compare/select, fabs, convert; "ops") at one per measured
//    independent-op time, plus the divisions at the measured division
//    throughput. A routine that only moves samples counts one op per sample
//    written.
// The limit is the largest of these. Operation counts are read off the code;
// each row says how, in these units:
//  - bilinear or high-pass one-pole stage (filter/state.h): 4 ops (add or
//    sub, mul, mul, sub or add); its input -> output path is add, mul, sub
//    (fadd 2, fmul 1); its own cycle is yPrev * k then the sub (fadd 1, fmul 1);
//  - `at` of a filter table: mul by 10000, then readAt (2 selects, 2
//    conversions, 2 sub, mul, add): 9 ops; on a chain, fmul 1 + table 1;
//  - limit / limitPosition: 2 selects; the change test of Cutoff and Res: 2;
//  - sixth-order lowpass step (dsp/oversampling.h): b0*x0, then per tap
//    j = 1 .. 6 two mul, a sub and an add, then the 0.98 gain: 26 ops. Its
//    cycle is the newest output y[1]: a[1]*y[1] (mul), the sub, then that
//    sum plus acc and 5 more taps added in turn: fmul 1 + fadd 7 a step;
//  - oversampling frame at N per input sample: d = (x - prev) / N 2 ops,
//    then per sub-sample the line point 2, the two lowpass steps 52 (and 4
//    conversions at 4x, where the lowpasses run in double): 110 ops at 2x,
//    234 at 4x; its cycle N lowpass steps: {fadd 14, fmul 2} at 2x, {dadd
//    28, dmul 4} at 4x.
#pragma once

#include <array>
#include <string_view>

namespace zq::bench {

// Dependent operations on a loop-carried path, per input sample.
struct Chain {
    int fadd = 0;   // float add or subtract
    int fmul = 0;   // float multiply
    int fdiv = 0;   // float divide
    int dadd = 0;   // double add or subtract
    int dmul = 0;   // double multiply
    int limit = 0;  // dsp::limit whose result the chain waits for
    int table = 0;  // interpolated table reads whose position depends on the last one
};

struct CriticalPath {
    std::string_view routine;  // as the benchmark names it
    Chain chain;               // the core's longest cycle
    Chain frame;               // the oversampling lowpasses' cycle ({} without oversampling)
    int opsHeld;               // arithmetic operations per sample with the controls held
    int opsModulated;          // the same with a new control value every sample
    int divs;                  // divisions per sample (throughput, not chained)
    std::string_view derivation;
};

// Cycles that recur across the table.
inline constexpr Chain LOWPASS_2X = {.fadd = 14, .fmul = 2};  // 2 x (mul, sub, 6 add)
inline constexpr Chain LOWPASS_4X = {.dadd = 28, .dmul = 4};  // 4 x the same in double
inline constexpr Chain STAGE = {.fadd = 1, .fmul = 1};        // a one-pole stage's own cycle
// The state-variable stage: band -> low = band*f + low (mul, add) -> high =
// (x - low) - q*band (2 sub) -> band = high*f + band (mul, add).
inline constexpr Chain SV_STAGE = {.fadd = 4, .fmul = 2};
inline constexpr Chain SV_STAGE_BOUNDED = {.fadd = 4, .fmul = 2, .limit = 1};  // + the low limit

// One row a routine, laid out by hand: name, chain, frame chain, ops held, ops
// modulated, divisions, derivation.
// clang-format off
inline constexpr std::array CRITICAL_PATHS = {
    // --- distortion: the shaper has no state; oversampled, only the frame cycles.
    // Shaper 30 ops: NaN test, sign, fabs, clamp 4, two reads of 9, soft
    // blend 3 ((a - h)*soft + h), mix 5 ((m*d)*(b*s - x) + x).
    CriticalPath{"distortion/None", {}, {}, 4, 4, 1,
                 "no state: ((in*bi)*lv)*g is 3 mul, /bo 1 div, the zero test 1 select"},
    CriticalPath{"distortion/Sine", {}, {}, 34, 34, 1,
                 "no state: 2 mul in, shaper 30, /bo 1 div, *g and the zero test 2"},
    CriticalPath{"distortion/-Exp", {}, {}, 34, 34, 1, "as Sine, another table"},
    CriticalPath{"distortion/Tanh", {}, {}, 34, 34, 1, "as Sine, another table"},
    CriticalPath{"distortion/Sine/x2", {}, LOWPASS_2X, 175, 175, 1,
                 "frame 2x only: 2 x (fmul + 7 fadd); in*bi 1, frame 110, 2 x (v*lv 1 + shaper "
                 "30), output 2 + 1 div"},
    CriticalPath{"distortion/-Exp/x2", {}, LOWPASS_2X, 175, 175, 1, "as Sine/x2"},
    CriticalPath{"distortion/Tanh/x2", {}, LOWPASS_2X, 175, 175, 1, "as Sine/x2"},
    CriticalPath{"distortion/Sine/x4", {}, LOWPASS_4X, 361, 361, 1,
                 "frame 4x only: 4 x (dmul + 7 dadd); in*bi 1, frame 234, 4 x 31, output 2"},
    CriticalPath{"distortion/-Exp/x4", {}, LOWPASS_4X, 361, 361, 1, "as Sine/x4"},
    CriticalPath{"distortion/Tanh/x4", {}, LOWPASS_4X, 361, 361, 1, "as Sine/x4"},
    CriticalPath{"distortion/idleRoutine", {}, {}, 1, 1, 0, "writes 0: 1 store"},

    // --- ring, panner, mixer
    CriticalPath{"ring/processRing", {.fadd = 2, .fmul = 1}, {}, 46, 70, 0,
                 "each one-pole s=(s-x)*c+x and allpass y=(x-y')*k+x' is its own cycle: sub, "
                 "mul, add; 9 of them at 3 ops, 3 flushes at 2, 2 limited products at 5, 1 add, "
                 "1 sub, 1 EQ compare (modulated: + 2 tone reads of 12)"},
    CriticalPath{"ring/processSilent", {}, {}, 1, 1, 0, "writes 0: 1 store"},
    CriticalPath{"panner/processMono", {}, {}, 7, 21, 0,
                 "no chain (gains change only on a new Pan): 1 compare, 2 mul in, (r+l)*lv 2, 2 "
                 "gains (modulated: + clamp 2, mul, 2 conversions, sub, 2 reads of 4)"},
    CriticalPath{"panner/processStereo", {}, {}, 11, 25, 0,
                 "no chain: 1 compare, 2 mul in, 4 mul + 2 add for the pair, 2 mul for Level "
                 "(modulated as Mono)"},
    CriticalPath{"panner/idleRoutine", {}, {}, 2, 2, 0, "writes 0 to both outputs: 2 stores"},
    CriticalPath{"mixer/processMix", {}, {}, 5, 5, 0, "no state: g*x, -x, m+0.5, *w, +x"},
    CriticalPath{"mixer/processFinish", {}, {}, 5, 5, 0, "processMix and a countdown per call"},

    // --- filter, base rate. Bilinear ladder (filter/ladder/) and "MgL" (filter/one_pole/).
    CriticalPath{"filter/NoRes", STAGE, {}, 17, 30, 0,
                 "4 stages, no loop: each stage's own cycle; Cutoff test 1 + 4 x 4 (modulated: "
                 "+ limitPosition 2, setPole: at 9, (k+1)*0.5 2)"},
    CriticalPath{"filter/LoM", {.fadd = 9, .fmul = 5, .limit = 1}, {}, 23, 47, 1,
                 "y4 -> *feedback, sub, limit, 4 x (add, mul, sub) -> y4; test 2, x/(res+1) 1 + "
                 "1 div, mul, sub, limit 2, stages 16 (modulated: + limitPosition 2, setPole 11, "
                 "scale at 9, feedback 2)"},
    CriticalPath{"filter/Hq", {.fadd = 10, .fmul = 9, .limit = 1}, {}, 51, 75, 0,
                 "resonant y4 -> *feedback, sub, limit, bend x - ((x*x*x)*c)*depth (4 mul, "
                 "sub; taken above 0.5), 4 stages -> y4; test 2, plain stages 16, res > 0 1, "
                 "resonant: mul, sub, limit 2, depth 1, fabs, compare, bend 5, stages 16, mix "
                 "4 (modulated: + limitPosition 2, setPole 11, scale at 9, feedback 2)"},
    CriticalPath{"filter/HqM", {.fadd = 10, .fmul = 9, .limit = 1}, {}, 54, 78, 1,
                 "as Hq; + plain input limit 2, mix ((r*y)*3.2 + z)/(2r + 1) 5 ops and 1 div "
                 "instead of 4"},
    CriticalPath{"filter/MgL", {.fadd = 10, .fmul = 7, .limit = 1}, {}, 22, 43, 0,
                 "out -> *(r*4) (mul), *comp (mul), sub, 4 x ((x - s)*g + s: sub, mul, add), "
                 "clip 2, (prev + clip)*0.5 -> out; test 2, u 4, stages 12, clip 2, mean 2 "
                 "(modulated: + res*factor 1, limitPosition 2, 2 reads of 9)"},

    // --- Pole family (filter/pole/): core y3 -> *feedback, sub, limit,
    // 3 x (add, mul, sub) -> y3; the high-pass stages after the tap have only
    // their own cycles. Core 22 ops + 1 div: test 2, input ((6.65r+1)*x)/(r+1)
    // 4 + div, feedback mul and sub 2, limit 2, 3 stages 12. Taps 12 and 6
    // scale by (1 - r*0.5) 3; "a" runs 4 high-pass stages (16), "b" 3 (12).
    // Modulated: + limitPosition 2, setPole 11, scale at 9, feedback 2; a
    // band-pass + the bottom select 1 and the high-pass setPole 11.
    CriticalPath{"filter/LP18", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 22, 46, 1,
                 "core only"},
    CriticalPath{"filter/BP18a", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 38, 74, 1,
                 "core + 4 high-pass stages 16"},
    CriticalPath{"filter/BP18b", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 34, 70, 1,
                 "core + 3 high-pass stages 12"},
    CriticalPath{"filter/LP12", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 25, 49, 1,
                 "core + tap scale 3"},
    CriticalPath{"filter/BP12a", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 41, 77, 1,
                 "core + 16 + tap scale 3"},
    CriticalPath{"filter/BP12b", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 37, 73, 1,
                 "core + 12 + tap scale 3"},
    CriticalPath{"filter/LP6", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 25, 49, 1,
                 "as LP12, tapped at the first stage"},
    CriticalPath{"filter/BP6a", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 41, 77, 1,
                 "as BP12a"},
    CriticalPath{"filter/BP6b", {.fadd = 7, .fmul = 4, .limit = 1}, {}, 37, 73, 1,
                 "as BP12b"},
    CriticalPath{"filter/HP", STAGE, {}, 20, 33, 0,
                 "4 high-pass stages, no loop: each stage's own cycle (mul, add); test 2, input "
                 "limit 2, stages 16 (modulated: + limitPosition 2, setPole 11)"},
    CriticalPath{"filter/--", {}, {}, 1, 1, 0, "copies In to Out: 1 store"},

    // --- State-variable families (filter/state_variable/, filter/single_stage/): each
    // stage is its own cycle (SV_STAGE, 7 ops); the second stage filters the
    // first's output without a way back.
    CriticalPath{"filter/SvLP", SV_STAGE, {}, 19, 53, 0,
                 "2 stages 14, test 2, mix 3 (modulated: + limitPosition 2, duck 6 (abs 2, sub, "
                 "mul, limit 2), frequency at 9, r 3, r2 = r - r*r 2, q 2, 2 caps of 5)"},
    CriticalPath{"filter/SvHP", SV_STAGE, {}, 19, 53, 0, "as SvLP, the high-pass outputs"},
    CriticalPath{"filter/SvBP", SV_STAGE, {}, 19, 53, 0, "as SvLP, the band-pass outputs"},
    CriticalPath{"filter/SvBR", SV_STAGE, {}, 21, 49, 0,
                 "as SvLP + 2 reject adds (modulated: + limitPosition 2, duck 6, at 9, r ((res*0.13 "
                 "+ 0.82)*(1 - duck)) 4, q 2, one cap 5)"},
    CriticalPath{"filter/LpCS", SV_STAGE, {}, 9, 28, 0,
                 "one stage: test 2 + 7 ops (modulated: + limitPosition 2, r and q 2, frequency "
                 "at 9, cap read and limit 6)"},
    CriticalPath{"filter/HpCS", SV_STAGE, {}, 9, 28, 0, "as LpCS, the high-pass output"},
    CriticalPath{"filter/BpCS", SV_STAGE, {}, 9, 28, 0, "as LpCS, the band-pass output"},
    // "Rsv": stage one's low state limited to +-50, on the stage's cycle;
    // stage two's damping is the constant 1, so q*band folds to band (6 ops).
    // 25 ops: test 2, x*0.25, stage one 9, stage two 6, lastOut ((t2 - t1)*
    // (poles*0.98) + t1)*level 5, *4 *makeup 2. Modulated: + Res test 1, 2
    // factor reads of 9, frequency at and limit 11, duck 6, r 3, q 1, cap f1
    // 5, cap f2 at the constant r = 0 (one load, 1 select).
    CriticalPath{"filter/RsvLp", SV_STAGE_BOUNDED, {}, 25, 71, 0, "the low-pass outputs"},
    CriticalPath{"filter/RsvHp", SV_STAGE_BOUNDED, {}, 25, 71, 0, "the high-pass outputs"},
    CriticalPath{"filter/RsvBp", SV_STAGE_BOUNDED, {}, 25, 71, 0, "the band-pass outputs"},
    CriticalPath{"filter/RsvBr", SV_STAGE, {}, 18, 29, 0,
                 "2 stages of damping 1 at 6, 2 rejects, mix 3, Cutoff test 1 (modulated: + "
                 "limitPosition 2, at 9)"},

    // --- Oversampled (filter/ladder2x/, one_pole/, pole2x/, voltage/); the
    // chains below are the core's, per input sample (N sub-samples).
    CriticalPath{"filter/*Mgd", {.fadd = 20, .fmul = 18}, LOWPASS_2X, 158, 182, 0,
                 "2 x (y4 -> *feedback, sub, 4 stages, bend y4 - (((y4*y4)*y4)*r)*c 4 mul + "
                 "sub -> y4); test 2, frame 110, 2 x (feedback 2, stages 16, bend 5) "
                 "(modulated: + offset sub, limitPosition 2, setPole 11, scale at 9, feedback 1)"},
    CriticalPath{"filter/Mg*", {.fadd = 20, .fmul = 16, .limit = 2, .table = 2}, LOWPASS_2X, 176, 201, 0,
                 "2 x (y4 -> *feedback, sub, 4 tanh(t/4): limit, *0.25, +1, at, *4, 4 stages -> "
                 "y4); test 2, frame 110, 2 x (2 + saturator 14 + 16) (modulated: + 23, "
                 "feedback 2)"},
    // One-pole ladders: out -> (r*4)*out*comp (2 mul), sub, 4 x (F(x), sub,
    // mul g, add s) -> (prev + s4)*0.5 -> out. F = 1.5 tanh(z/1.5): limit,
    // *0.667, +1, at, *1.5 (fmul 3, fadd 1, table 1; 13 ops); F =
    // blend: limit, +1, at, (t - z)*|c| + z (fmul 2, fadd 3, table 1;
    // 16 ops). Per sub-sample: x 4, 4 stages of 2 F + 3, mean 2. Per
    // sample: test 2, in*drive, out*scale. Modulated: + setOnePole 21.
    CriticalPath{"filter/MgL2*", {.fadd = 56, .fmul = 76, .limit = 16, .table = 16}, LOWPASS_4X,
                 726, 747, 0, "4 x (fadd 14, fmul 19, 4 limits, 4 reads); frame 234, 4 x 122"},
    CriticalPath{"filter/MgL3*", {.fadd = 44, .fmul = 30, .limit = 8, .table = 8}, LOWPASS_2X,
                 406, 427, 0, "2 x (fadd 22, fmul 15, 4 limits, 4 reads); frame 110, 2 x 146"},
    CriticalPath{"filter/MgLd*", {.fadd = 56, .fmul = 76, .limit = 16, .table = 16}, LOWPASS_4X,
                 726, 747, 0, "as MgL2*, other drive and output scale"},
    // "LP18*": 2 x (y3 -> *feedback, sub, 4 tanh(t/4) (fmul 3, fadd 1,
    // table), 3 stages -> y3); per sub-sample v/(r+1) (add + 1 div),
    // feedback 2, saturator 14, 3 stages 12.
    CriticalPath{"filter/LP18*", {.fadd = 16, .fmul = 14, .limit = 2, .table = 2}, LOWPASS_2X, 173, 197, 2,
                 "test 2, input 3, frame 110, 2 x 29 (modulated: + limitPosition 2, setPole 11, "
                 "scale at 9, feedback 2)"},
    CriticalPath{"filter/LP18d*", {.fadd = 16, .fmul = 14, .limit = 2, .table = 2}, LOWPASS_2X,
                 175, 199, 2,
                 "as LP18*; input 4, output *0.5 (modulated: + res*0.2, 22, feedback 1)"},
    // Voltage models: y -> *feedback, sub, saturateVoltage (limit, *invL,
    // +1, at, (m + T) - T, *w, +T, (T2 - z)*|z| + z, (A - z)*res + z, *L:
    // fmul 7, fadd 9, table 1; 26 ops), stages -> y. Per sample:
    // test 2, asymmetry 2, *resCurve 1. Modulated: + tuneVoltageModel 67
    // (Res test 1, resCurve 11, limitPosition 2, 3 curves of 9, blend 4,
    // limit 2, setPole 11, scale at 9) and feedback 2 (Synthi 3).
    CriticalPath{"filter/Synthi*", {.fadd = 42, .fmul = 26, .limit = 2, .table = 2}, LOWPASS_2X,
                 217, 287, 0,
                 "2 x (y5 -> (y5 - y4)*1.079 + y4, feedback 2, saturator, 5 stages -> y5); "
                 "frame 110, 2 x (3 + 2 + 26 + 20)"},
    CriticalPath{"filter/Vcs3**", {.fadd = 34, .fmul = 22, .limit = 2, .table = 2}, LOWPASS_2X,
                 203, 272, 0,
                 "2 x (y4 -> feedback 2, saturator, 4 stages -> y4); frame 110, 2 x (2 + 26 + 16)"},
    CriticalPath{"filter/idleRoutine", {}, {}, 1, 1, 0, "writes 0: 1 store"},
};
// clang-format on

}  // namespace zq::bench
