// The range of Res each mode works with: one row per mode, with the reason.
//
// A control voltage that overshoots is ordinary in a patch (an LFO on Res
// above 10 V, a CV below 0), and beyond some Res every resonant mode rings
// without bound or scales its output without bound. So each mode's Res is
// limited to the range in which that mode's output stays bounded, where its
// coefficient step takes Res (runSamples), never per sample. Cutoff needs no
// row: every mode already holds it to its table range, lowered where the
// sample rate needs it (PositionLimits), and inside these ranges of Res every
// mode stays bounded over the whole of that range.
//
// Each range was measured in two passes, at 8, 11.025, 22.05, 44.1, 96 and
// 192 kHz with an input of noise and a 440 Hz sine at 0.5 each. First the
// edge: Cutoff from -0.1 to 1.1 in steps of 0.1, "SVF Poles" 0 and 1, each
// Res held 16384 samples from a reset, bisected from 1 upward and from 0
// downward to where some render reaches 100 or keeps growing ("held" below).
// Then, from that edge, both ends were drawn in toward 0 .. 1 in steps of 5 %
// until Cutoff and Res sweeping through -10 .. 100 (each against every value
// of the other, sweeping on between them, at three speeds) peaked below 80 at
// every rate ("swept"): a sweep meets states a reset never does. Every range
// holds 0 .. 1, so a Res inside the pin's range renders as it always did, and
// so does any Res inside the range; a Res beyond it renders as the nearest
// end. A NaN counts as the lower end, by the module's one rule for limits
// (limitPosition).
#pragma once

#include <limits>

#include "modes.h"

namespace zq::filter {

struct ResRange {
    float low, high;

    // Whether the mode limits Res at all.
    constexpr bool limits() const {
        return low != -std::numeric_limits<float>::infinity() ||
               high != std::numeric_limits<float>::infinity();
    }
};

struct ResRangeRow {
    Mode mode;
    ResRange range;
};

// No limit on that side.
inline constexpr float NONE = std::numeric_limits<float>::infinity();
// Any finite Res below 0 (a NaN counts as this).
inline constexpr float ANY_BELOW = std::numeric_limits<float>::lowest();
// Just above -1: modes that divide by Res + 1 give 0 / 0 for a silent input
// at -1 exactly.
inline constexpr float ABOVE_MINUS_ONE = -0.99999994f;

// Indexed by "Mode" value.
inline constexpr ResRangeRow resRanges[MODE_COUNT] = {
    // The fourth stage's cubic bend y4 - y4^3 Res / 6 turns into growth below
    // 0, and above Res once y4 passes sqrt(12 / Res): held 1.588, swept 1.435.
    {Mode::MgdOver, {0.0f, 1.4f}},
    // Res is not read.
    {Mode::NoRes, {-NONE, NONE}},
    // Bounded for every Res: the loop input is saturated to 4 tanh(t / 4).
    {Mode::MgOver, {-NONE, NONE}},
    // Bounded for every Res: the loop source is clipped to -2 .. 2 and the
    // one-pole stages only average their input.
    {Mode::MgL, {-NONE, NONE}},
    // Bounded for every Res: every stage compares saturated values.
    {Mode::MgL2Over, {-NONE, NONE}},
    {Mode::MgL3Over, {-NONE, NONE}},
    // Bounded for every Res: the loop input is saturated (at Res -1 a silent
    // input gives 0 / 0 there, which the saturator's table read takes to its
    // first entry).
    {Mode::LP18Over, {-NONE, NONE}},
    // Below 0 the resonant cascade stands still; above 45 (held 45.6, at 192
    // kHz; swept the same) the bent loop input drives the output beyond 100.
    {Mode::Hq, {ANY_BELOW, 45.0f}},
    // The mix divides by 2 Res + 1 and weights the resonant part by Res:
    // held -0.494 .. 2585, swept -0.4693 .. 2455.
    {Mode::HqM, {-0.46f, 2400.0f}},
    // The input is divided by Res + 1: at -1 a silent input gives 0 / 0;
    // bounded on either side.
    {Mode::LoM, {ABOVE_MINUS_ONE, NONE}},
    // The pole family divides its input by Res + 1 (0 / 0 at -1 for a silent
    // input); the 18 dB taps are bounded on either side of -1.
    {Mode::LP18, {ABOVE_MINUS_ONE, NONE}},
    {Mode::BP18a, {ABOVE_MINUS_ONE, NONE}},
    {Mode::BP18b, {ABOVE_MINUS_ONE, NONE}},
    // The 12 and 6 dB taps are also scaled by 1 - Res / 2, which takes the
    // output beyond 100 held above 60.3, 62.6, 62.4, 72.4, 74.8 and 74.7;
    // swept 48.4, 50.3, 50.1, 58.1, 60.0 and 59.96.
    {Mode::LP12, {ABOVE_MINUS_ONE, 48.0f}},
    {Mode::BP12a, {ABOVE_MINUS_ONE, 50.0f}},
    {Mode::BP12b, {ABOVE_MINUS_ONE, 50.0f}},
    {Mode::LP6, {ABOVE_MINUS_ONE, 58.0f}},
    {Mode::BP6a, {ABOVE_MINUS_ONE, 60.0f}},
    {Mode::BP6b, {ABOVE_MINUS_ONE, 59.0f}},
    // Res is not read.
    {Mode::HP, {-NONE, NONE}},
    {Mode::Through, {-NONE, NONE}},
    // Bounded for every Res: every stage compares saturated values.
    {Mode::MgLdOver, {-NONE, NONE}},
    // As "LP18*".
    {Mode::LP18dOver, {-NONE, NONE}},
    // Damping 1 - 0.98 Res: it vanishes at Res 1.02 and the stages ring
    // without bound (held 1.015); below -0.7 (held -0.704, at the top
    // Cutoff) the overdamped stages leave their stable range. "SvBP" swept
    // -0.636 .. 1.0135.
    {Mode::SvLP, {-0.7f, 1.01f}},
    {Mode::SvHP, {-0.7f, 1.01f}},
    {Mode::SvBP, {-0.63f, 1.013f}},
    // The notch's damping 0.18 - 0.13 Res vanishes at 1.385 (held 1.387);
    // far below 0 (held -14.57) the stages are overdamped out of their stable
    // range. Swept -13.84 .. 1.368.
    {Mode::SvBR, {-13.8f, 1.36f}},
    // One stage of damping 1 - 0.86 Res (0.88 for "BpCS"): held -1.364 ..
    // 1.157 and -1.334 .. 1.13, swept -1.296 .. 1.149 and -1.267 .. 1.1235.
    {Mode::LpCS, {-1.29f, 1.14f}},
    {Mode::HpCS, {-1.29f, 1.14f}},
    {Mode::BpCS, {-1.26f, 1.12f}},
    // Damping 1 - 0.996 Res in the first stage: held -1.178 .. 1.057 (the
    // high-pass 1.004, so 1); swept the same.
    {Mode::RsvLp, {-1.17f, 1.05f}},
    {Mode::RsvHp, {-1.17f, 1.0f}},
    {Mode::RsvBp, {-1.17f, 1.05f}},
    // Res is not read.
    {Mode::RsvBr, {-NONE, NONE}},
    // Res blends the loop saturator away from its limit: held -82.4 .. 167.7,
    // both ends at 192 kHz.
    {Mode::SynthiOver, {-82.0f, 160.0f}},
    // The same: held -38.4 .. 91.0.
    {Mode::Vcs3Over, {-38.0f, 90.0f}},
};

// Row i is mode i; every range holds the pin's range 0 .. 1, and a limited
// range has a number for its lower end, where a NaN goes.
constexpr bool resRangesHold() {
    for (int32_t i = 0; i < MODE_COUNT; ++i) {
        const ResRange r = resRanges[i].range;
        if (modeValue(resRanges[i].mode) != i || !(r.low <= 0.0f) || !(r.high >= 1.0f))
            return false;
        if (r.limits() && r.low == -NONE) return false;
    }
    return true;
}
static_assert(resRangesHold(), "resRanges: row i must hold mode i and a range around 0 .. 1");

constexpr ResRange resRangeOf(Mode mode) { return resRanges[modeValue(mode)].range; }

}  // namespace zq::filter
