// The pole filters at the base rate (modes.cpp): a resonant core of three
// bilinear stages tuned by "ok0_18_b"/"or0_18_b", tapped at 18, 12 or 6 dB
// per octave, with or without a cascade of high-pass stages after the tap;
// "HP" is that cascade alone, "--" the plain input.
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct PoleFamily {
    // Cutoff's table positions, each at most 1.039.
    struct Limits {
        float lowpass;         // highest of the low-pass modes
        float bandpass;        // highest of the band-pass modes: both parts stable
        float highpass;        // highest of "HP"
        float highpassBottom;  // lowest of the high-pass stages ("HP", band-passes): at least 0
    };

    PoleTable poles;     // "ok0_18_b"
    PoleTable scales;    // "or0_18_b"
    PitchTable hpPoles;  // "ohp-pitch"
    Limits limits;

    LadderState ladder;        // the core: its first three stages
    LadderCoefficients coefs;  // the core's
    HighpassState hp;
    HighpassCoefficients hpCoefs;

    // Takes the tables and finds the limits at this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        hp = {};
    }
};

}  // namespace zq::filter
