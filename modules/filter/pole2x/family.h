// The 18 dB pole filter at twice the rate: "LP18*", "LP18d*" (modes.cpp). A
// three-stage cascade with a 4 tanh(t / 4) loop input, on the frequency law
// of the pole family's tables.
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct Pole2xFamily {
    struct Limits {
        float top;  // Cutoff's highest table position: at most 1.039
    };

    PoleTable poles;      // "ok0_18_bo"
    PoleTable scales;     // "or0_18_bo"
    TanhTable tanhTable;  // "oMg_Tanh"
    Limits limits;

    LadderCoefficients coefs;
    LadderState ladder;  // its first three stages
    Oversampler<2> frame2x;

    // Takes the tables, sets the frame's coefficients and finds the limit at
    // this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        frame2x.state = {};
    }
    // The state its modes carry over: the cascade and the frame.
    bool isUsable() const { return ladder.isUsable() && frame2x.state.isUsable(); }
};

}  // namespace zq::filter
