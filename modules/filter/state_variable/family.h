// Two state-variable stages in series: "SvLP", "SvHP", "SvBP", "SvBR",
// "RsvLp", "RsvHp", "RsvBp", "RsvBr" (modes.cpp).
#pragma once

#include <cstdint>

#include "state.h"
#include "tables.h"

namespace zq::filter {

inline constexpr int32_t RSV_TABLE_SIZE = 22;  // the "Rsv" level tables, one entry per 0.05 of Res

struct StateVariableFamily {
    // Cutoff's highest table positions.
    struct Limits {
        float top;    // "Sv*", "RsvLp" .. "RsvBp": at most 1.0
        float notch;  // "RsvBr": at most 0.93
    };

    SvTable volts;  // "ZQ-SV-volt": frequency coefficient
    SvTable caps;   // "ZQ-SV-res": its limit for a given damping
    Limits limits;

    // Constants set in open: the "Rsv" factors per Res.
    float rsvLevelTable[RSV_TABLE_SIZE];
    float rsvMakeupTable[RSV_TABLE_SIZE];

    SvCoefficients coefs;
    SvPairState sv;

    // Takes the tables, sets the "Rsv" factors and finds the limits at this
    // sample rate.
    void open(const FilterTables& tables, float sampleRate);
    void reset() { sv = {}; }
};

}  // namespace zq::filter
