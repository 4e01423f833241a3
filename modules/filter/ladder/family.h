// The bilinear ladder at the base rate: "NoRes", "LoM", "Hq", "HqM" (modes.cpp).
// Four bilinear stages in series, read from "ok0-pitch"; "Hq" and "HqM" run
// a plain cascade beside the resonant one.
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct LadderFamily {
    struct Limits {
        float top;  // Cutoff's highest table position: at most 0.99
    };

    PitchTable poles;        // "ok0-pitch"
    PitchTable twinScales;   // "os0-pitch": resonance scale of "Hq", "HqM"
    PitchTable lowerScales;  // "osloo1-pitch": resonance scale of "LoM"
    Limits limits;

    LadderState ladder;
    LadderCoefficients coefs;
    PlainCascadeState plain;

    // Takes the tables and finds the limits at this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() {
        ladder = {};
        plain = {};
    }
};

}  // namespace zq::filter
