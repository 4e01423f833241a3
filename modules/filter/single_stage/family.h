// One resonant state-variable stage: "LpCS", "HpCS", "BpCS" (modes.cpp).
#pragma once

#include "state.h"
#include "tables.h"

namespace zq::filter {

struct SingleStageFamily {
    struct Limits {
        float top;  // Cutoff's highest table position: at most 0.9
    };

    SvTable volts;  // "ZQ-SV-volt": frequency coefficient
    SvTable caps;   // "ZQ-SV-res": its limit for a given damping
    Limits limits;

    SvCoefficients coefs;  // cutoffNorm, f1 and q1
    SvStage stage;

    // Takes the tables and finds the limit at this sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() { stage = {}; }
};

}  // namespace zq::filter
