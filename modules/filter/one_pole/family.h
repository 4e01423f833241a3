// One-pole ladders: "MgL" at the base rate, "MgL3*" at twice and "MgL2*",
// "MgLd*" at four times the rate (modes.cpp). Four stages y += g (x - y)
// whose mean output drives the resonance loop.
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct OnePoleFamily {
    // Cutoff's highest table position at each rate.
    struct Limits {
        float top;    // "MgL": at most 1.011
        float top2x;  // "MgL3*": at most 1.05
        float top4x;  // "MgL2*", "MgLd*": at most 1.05
    };

    LadderTable gains;            // "ok2vg": stage gain, base rate
    LadderTable compensations;    // "okacr": resonance compensation, base rate
    LadderTable gains2x;          // "ok2vgo"
    LadderTable compensations2x;  // "okacro"
    LadderTable gains4x;          // "ok2vgo4"
    LadderTable compensations4x;  // "okacro4"
    TanhTable tanhTable;          // "oMg_Tanh": the oversampled stages' saturators
    Limits limits;

    OnePoleCoefficients coefs;
    OnePoleLadderState ladder;
    Oversampler<2> frame2x;
    Oversampler<4> frame4x;

    // Takes the tables, sets the frames' coefficients and finds the limits
    // at this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        frame2x.state = {};
        frame4x.state = {};
    }
};

}  // namespace zq::filter
