// The bilinear ladder at twice the rate with a resonance loop: "*Mgd", "Mg*"
// (modes.cpp).
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct Ladder2xFamily {
    struct Limits {
        float top;  // the shifted Cutoff's highest table position: at most 1.039
    };

    PitchTable poles;     // "ok0_2-pitch"
    PitchTable scales;    // "oslo-pitch"
    TanhTable tanhTable;  // "oMg_Tanh": the loop saturator of "Mg*"
    Limits limits;

    LadderCoefficients coefs;
    LadderState ladder;
    Oversampler<2> frame2x;

    // Takes the tables, sets the frame's coefficients and finds the limit at
    // this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        frame2x.state = {};
    }
};

}  // namespace zq::filter
