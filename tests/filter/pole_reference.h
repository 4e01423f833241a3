// The pole-filter family ("LP18" .. "BP6b", "HP", "--") written out plainly,
// one sample at a time. It shares nothing with the module but its tables.
#pragma once

#include <vector>

#include "mode_rig.h"

namespace filter_test {

// Which core stage a mode outputs, how many high-pass stages follow, and
// whether the output is scaled by (1 - Res / 2).
struct PoleShape {
    Mode mode;
    // Counts from 1, so `step` reads `y[tap - 1]`; 0 is only valid for a mode that returns before
    // that read.
    int tap;
    int highpassStages;
    bool scaled;
};

inline constexpr PoleShape POLE_SHAPES[] = {
    {Mode::LP18, 3, 0, false}, {Mode::BP18a, 3, 4, false}, {Mode::BP18b, 3, 3, false},
    {Mode::LP12, 2, 0, true},  {Mode::BP12a, 2, 4, true},  {Mode::BP12b, 2, 3, true},
    {Mode::LP6, 1, 0, true},   {Mode::BP6a, 1, 4, true},   {Mode::BP6b, 1, 3, true},
};

inline PoleShape shapeOf(Mode mode) {
    for (const PoleShape& s : POLE_SHAPES)
        if (s.mode == mode) return s;
    // "--" would land here too, but `step` returns its input before asking for a shape.
    return {mode, 0, 4, false};  // "HP": the high-pass cascade alone
}

struct PoleReference {
    const FilterTables& t;
    Mode mode;

    // NaN compares unequal to everything, so the first `step` always computes the coefficients.
    float cutoffLast = NaN, resLast = NaN;
    float k = 0, p = 0, resScale = 0, feedback = 0, hpK = 0, hpP = 0;
    float y[3] = {}, yInPrev[3] = {};
    float h[4] = {}, hInPrev[4] = {};

    // Filters `v` in place, each stage feeding the next. `h[j]` and `hInPrev[j]` still hold the
    // previous sample when `stage` is computed, so they are overwritten only afterwards. With
    // `count` 3, index 3 keeps its state.
    void highpassStages(float& v, int count) {
        for (int j = 0; j < count; ++j) {
            const float stage = (v - hInPrev[j]) * hpP + h[j] * hpK;
            hInPrev[j] = v;
            h[j] = stage;
            v = stage;
        }
    }

    float step(float in, float cutoff, float res) {
        if (mode == Mode::Through) return in;
        const PoleShape shape = shapeOf(mode);
        if (cutoff != cutoffLast || res != resLast) {
            cutoffLast = cutoff;
            resLast = res;
            const float c = limited(cutoff, 0.0f, 1.039f);
            if (mode != Mode::HP) {
                k = lookup(t.ok0_18b.data, c);
                p = (k + 1.0f) * 0.5f;
                resScale = lookup(t.or0_18b.data, c);
            }
            if (shape.highpassStages > 0) {
                hpK = lookup(t.ohpPitch.data, c);
                hpP = (hpK + 1.0f) * 0.5f;
            }
            feedback = (resLast * 0.171f) * resScale;
        }
        if (mode == Mode::HP) {
            float v = limited(in, -2.0f, 2.0f);
            highpassStages(v, 4);
            return v;
        }
        // `y[2]` is still the third stage's output from the previous sample, whichever tap the
        // mode outputs, so the loop has one sample of delay. With In 0.2, Res 1 and cleared state,
        // x = 7.65 * 0.2 / 2 = 0.765.
        float x = (((resLast * 6.65f) + 1.0f) * in) / (resLast + 1.0f) - feedback * y[2];
        x = limited(x, -2.0f, 2.0f);
        for (int j = 0; j < 3; ++j) {
            const float stage = (yInPrev[j] + x) * p - y[j] * k;
            yInPrev[j] = x;
            y[j] = stage;
            x = stage;
        }
        // A copy, so the high-pass stages and the scaling never reach the loop's own state.
        float v = y[shape.tap - 1];
        highpassStages(v, shape.highpassStages);
        // Res 0.5 gives a factor of 0.75. Scaling last keeps the high-pass state unscaled when Res
        // moves.
        if (shape.scaled) v = (1.0f - resLast * 0.5f) * v;
        return v;
    }
};

// One `PoleReference` runs through the whole signal, so state carries from sample to sample, and
// each call starts cleared.
inline std::vector<float> referencePole(const FilterTables& tables, Mode mode, const Controls& c) {
    PoleReference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < c.size(); ++i) out.push_back(r.step(c.in[i], c.cutoff[i], c.res[i]));
    return out;
}

}  // namespace filter_test
