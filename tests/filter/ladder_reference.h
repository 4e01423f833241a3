// "NoRes", "MgL", "Hq", "HqM" and "LoM" written out plainly, one sample at a
// time. They share nothing with the module but its tables (checked on their
// own).
#pragma once

#include <cmath>
#include <vector>

#include "mode_rig.h"

namespace filter_test {

// Filter state carries over from one step() to the next, so use a new object for each run and feed
// it samples in order. The tables are held by reference and must outlive it.
struct LadderReference {
    const FilterTables& tables;
    Mode mode;

    // NaN compares unequal to everything, so the first step always computes the coefficients, even
    // when cutoff and resonance are 0.
    float cutoffLast = NaN, resLast = NaN;
    float cutoffNorm = 0, k = 0, p = 0, resScale = 0, feedback = 0;
    float y[4] = {}, yPrevIn[4] = {};  // resonant cascade
    float z[4] = {}, zPrevIn[4] = {};  // plain cascade
    float mgCutoff = 0, mgRes = 0, mgG = 0, mgComp = 0;
    float s[4] = {}, mgClipPrev = 0, mgClip = 0, mgOut = 0;

    // Four one-pole stages in series. As p is (k + 1) / 2, a constant input settles at the same
    // constant output.
    void stages(float* out, float* prevIn, float x) const {
        for (int j = 0; j < 4; ++j) {
            const float stage = (prevIn[j] + x) * p - out[j] * k;
            // The old input has to be used before it is overwritten; the new output then feeds the
            // next stage within the same sample.
            prevIn[j] = x;
            out[j] = stage;
            x = stage;
        }
    }
    static float saturate(float v, float res) {
        // For v = 2 and res = 1 the cubic takes off 8 / 6 * 0.015 = 0.02, giving 1.98. Values up
        // to 0.5 pass unchanged.
        if (std::fabs(v) > 0.5f) v = v - (((v * v) * v) * 0.16666667f) * (res * 0.015f);
        return v;
    }
    // A null scaleTable leaves resScale as it was; NoRes passes null because it has no feedback.
    void poles(float cutoff, const float* scaleTable) {
        cutoffNorm = limited(cutoff, 0.0f, 0.99f);
        k = lookup(tables.ok0Pitch.data, cutoffNorm);
        p = (k + 1.0f) * 0.5f;
        if (scaleTable != nullptr) resScale = lookup(scaleTable, cutoffNorm);
    }

    float step(float in, float cutoff, float res) {
        switch (mode) {
        case Mode::NoRes:
            if (cutoff != cutoffLast) {
                cutoffLast = cutoff;
                poles(cutoff, nullptr);
            }
            stages(y, yPrevIn, in);
            return y[3];
        case Mode::LoM:
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.osloo1Pitch.data);
                feedback = (resLast * 0.171f) * resScale;
            }
            // The argument is computed before stages() runs, so y[3] is still the previous
            // sample's output.
            stages(y, yPrevIn, limited(in / (resLast + 1.0f) - y[3] * feedback, -2.0f, 2.0f));
            return y[3];
        case Mode::Hq: {
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.os0Pitch.data);
                feedback = (resScale * resLast) * 0.9f;
            }
            // At zero resonance the resonant cascade stands still and keeps its state, while the
            // plain one runs on every sample.
            if (resLast > 0.0f) {
                const float v = limited(in - feedback * y[3], -15.0f, 15.0f);
                stages(y, yPrevIn, saturate(v, resLast));
            }
            stages(z, zPrevIn, in);
            return resLast > 0.0f ? (y[3] - z[3]) * 0.15f + z[3] : z[3];
        }
        case Mode::HqM:
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.os0Pitch.data);
                feedback = (resLast * 0.74f) * resScale;
            }
            stages(z, zPrevIn, limited(in, -1.5f, 1.5f));
            if (resLast > 0.0f) {
                const float v = limited(in - feedback * y[3], -1.5f, 1.5f);
                stages(y, yPrevIn, saturate(v, resLast));
            }
            // At resLast = 0 this is z[3] alone; at 1 it is (3.2 * y[3] + z[3]) / 3.
            return ((resLast * y[3]) * 3.2f + z[3]) / (resLast * 2.0f + 1.0f);
        case Mode::MgL: {
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                mgCutoff = cutoff;
                resLast = res;
                mgRes = res * 0.88f;
                mgCutoff = limited(mgCutoff, 0.0f, 1.011f);
                mgComp = lookup(tables.okacr.data, mgCutoff);
                mgG = lookup(tables.ok2vg.data, mgCutoff);
            }
            // mgOut is the previous sample's output, so the feedback is one sample late. Full
            // resonance gives a factor of 3.52 before mgComp.
            const float u = in - ((mgRes * 4.0f) * mgOut) * mgComp;
            s[0] = (u - s[0]) * mgG + s[0];
            s[1] = (s[0] - s[1]) * mgG + s[1];
            s[2] = (s[1] - s[2]) * mgG + s[2];
            s[3] = (s[2] - s[3]) * mgG + s[3];
            // Only the output and feedback path is clipped; s[3] itself keeps its unclipped value.
            mgClip = limited(s[3], -2.0f, 2.0f);
            mgOut = (mgClipPrev + mgClip) * 0.5f;
            mgClipPrev = mgClip;
            return mgOut;
        }
        // NaN equals nothing, so a mode without a reference here cannot match by accident.
        default: return NaN;
        }
    }
};

inline std::vector<float> referenceLadder(const FilterTables& tables, Mode mode,
                                          const Controls& s) {
    LadderReference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < s.size(); ++i) out.push_back(r.step(s.in[i], s.cutoff[i], s.res[i]));
    return out;
}

}  // namespace filter_test
