// The voltage models at twice the rate: "Synthi*" (five stages) and
// "Vcs3**" (four) (modes.cpp). The bilinear ladder with an asymmetric,
// Res-dependent loop saturator; tuning, loop gain and output gain follow
// per-instance curves.
#pragma once

#include <cstdint>

#include "state.h"
#include "tables.h"

namespace zq::filter {

inline constexpr int32_t CURVE_SIZE = 12;  // the per-instance curves, one entry per 0.1

struct VoltageFamily {
    struct Limits {
        float top;  // the tuned position's highest: at most 1.055
    };

    PitchTable poles;     // "ok0_2-pitch"
    PitchTable scales;    // "oslo1-pitch"
    TanhTable tanhTable;  // "oMg_Tanh"
    Limits limits;

    // Constants set in open.
    float synthiGain;              // loop gain factor of "Synthi*", chosen by the sample rate
    float tuneCurveA[CURVE_SIZE];  // cutoff correction at "SVF Poles" = 0
    float tuneCurveB[CURVE_SIZE];  // cutoff correction at "SVF Poles" = 1
    float fbCurve[CURVE_SIZE];     // loop gain factor per cutoff
    float outCurve[CURVE_SIZE];    // output gain per Res

    LadderCoefficients coefs;
    LadderState ladder;
    Oversampler<2> frame2x;

    // Takes the tables, sets the frame's coefficients and the curves and
    // finds the limit at this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        frame2x.state = {};
    }
};

}  // namespace zq::filter
