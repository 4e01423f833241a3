// The single-stage state-variable modes ("LpCS", "HpCS", "BpCS") written out
// plainly, one sample at a time, for Res inside 0 .. 1. They share nothing
// with the module but its tables.
#pragma once

#include <vector>

#include "mode_rig.h"

namespace filter_test {

// The resonance is Res times this factor.
inline float resonanceFactor(Mode mode) { return mode == Mode::BpCS ? 0.88f : 0.86f; }

struct SingleReference {
    const FilterTables& t;
    Mode mode;

    float cutoffLast = NaN, resLast = NaN;
    float low = 0, band = 0, high = 0, f = 0, q = 0;

    float step(float in, float cutoff, float res) {
        if (cutoff != cutoffLast || res != resLast) {
            cutoffLast = cutoff;
            resLast = res;
            const float c = limited(cutoff, 0.0f, 0.9f);
            const float r = res * resonanceFactor(mode);
            q = 1.0f - r;
            f = lookup(t.svVolt.data, c);
            const float cap = t.svRes.data[static_cast<int>(r * 10000.0f)];
            if (f > cap) f = cap;
        }
        low = band * f + low;
        high = (in - low) - q * band;
        band = high * f + band;
        return mode == Mode::LpCS ? low : mode == Mode::HpCS ? high : band;
    }
};

inline std::vector<float> referenceSingle(const FilterTables& tables, Mode mode,
                                          const Controls& c) {
    SingleReference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < c.size(); ++i) out.push_back(r.step(c.in[i], c.cutoff[i], c.res[i]));
    return out;
}

}  // namespace filter_test
