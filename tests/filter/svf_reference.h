// The state-variable family ("SvLP" .. "SvBR", "RsvLp" .. "RsvBr") written
// out plainly, one sample at a time, for Res inside 0 .. 1. It shares
// nothing with the module but its tables.
#pragma once

#include <vector>

#include "mode_rig.h"

namespace filter_test {

inline bool isRsv(Mode mode) {
    return mode == Mode::RsvLp || mode == Mode::RsvHp || mode == Mode::RsvBp || mode == Mode::RsvBr;
}

// The output a mode takes from a stage: its low, high or band response, or
// (the notch modes) high + low. T is a sample or a complex response.
template <class T>
T modeOutput(Mode mode, T low, T band, T high) {
    // The default takes in the notch modes SvBR and RsvBr, where the sum high + low cancels at the
    // cutoff and passes both sides of it.
    switch (mode) {
    case Mode::SvLP:
    case Mode::RsvLp: return low;
    case Mode::SvHP:
    case Mode::RsvHp: return high;
    case Mode::SvBP:
    case Mode::RsvBp: return band;
    default: return high + low;
    }
}

// The "Rsv" factors per 0.05 of Res, as the module's documentation lists them.
inline constexpr float LEVELS[22] = {1, 1, 1, 1, 1, 1, 1,     1,    1,     1,      1,
                                     1, 1, 1, 1, 1, 1, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
inline constexpr float MAKEUPS[22] = {1, 1, 1, 1, 1, 1, 1, 1, 1,    1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1.5f, 2, 2};

struct SvReference {
    const FilterTables& t;
    Mode mode;

    // NaN compares unequal to everything, so the first sample always computes the coefficients.
    float cutoffLast = NaN, resLast = NaN;
    float low1 = 0, band1 = 0, high1 = 0, low2 = 0, band2 = 0, high2 = 0;
    float f1 = 0, f2 = 0, q1 = 0, q2 = 0, duck = 0, lastOut = 0, level = 0, makeup = 0;

    float pick(float low, float band, float high) const {
        return modeOutput(mode, low, band, high);
    }
    // The index isn't held to the table here: r must lie in 0 .. 1, which gives entries 0 ..
    // 10000.
    float cap(float r) const { return t.svRes.data[static_cast<int>(r * 10000.0f)]; }
    // Turns the previous sample's output into a resonance reduction: |out| up to 1 gives 0, 1.4
    // gives 0.1, and 2 or more gives 0.25. It overwrites lastOut with its magnitude, which is
    // harmless because the step stores a new one before it ends.
    void detectLoudness() {
        if (lastOut < 0.0f) lastOut = -lastOut;
        duck = limited((lastOut - 1.0f) * 0.25f, 0.0f, 0.25f);
    }

    // Runs two stages in series, the second fed by the first one's chosen output, and cross-fades
    // between them. Coefficients, and with them the loudness reduction, are renewed just when
    // Cutoff or Res changes.
    float stepSv(float in, float cutoff, float res, float poles) {
        if (cutoff != cutoffLast || res != resLast) {
            cutoffLast = cutoff;
            resLast = res;
            const float c = limited(cutoff, 0.0f, 1.0f);
            detectLoudness();
            const float f = lookup(t.svVolt.data, c);
            f1 = f;
            f2 = f;
            if (mode == Mode::SvBR) {
                const float r = ((res * 0.13f) + 0.82f) * (1.0f - duck);
                q1 = 1.0f - r;
                q2 = 1.0f - r;
                if (f1 > cap(r)) f1 = cap(r);
                f2 = f1;
            } else {
                const float r = (res * 0.98f) * (1.0f - duck);
                q1 = 1.0f - r;
                // The second stage gets the weaker resonance r - r * r, at most 0.25: r = 0.5
                // gives q1 = 0.5 but q2 = 0.75.
                q2 = 1.0f - (r - r * r);
                if (f1 > cap(r)) f1 = cap(r);
                if (f2 > cap(r - r * r)) f2 = cap(r - r * r);
            }
        }
        // The order matters: low takes the band of the previous sample, high the new low and the
        // old band, and band the new high. Swapping lines changes the response.
        low1 = band1 * f1 + low1;
        high1 = (in - low1) - q1 * band1;
        band1 = high1 * f1 + band1;
        const float t1 = pick(low1, band1, high1);
        low2 = band2 * f2 + low2;
        high2 = (t1 - low2) - q2 * band2;
        band2 = high2 * f2 + band2;
        const float t2 = pick(low2, band2, high2);
        lastOut = (t2 - t1) * poles + t1;
        return lastOut;
    }

    float stepRsv(float in, float cutoff, float res, float poles) {
        if (cutoff != cutoffLast || res != resLast) {
            cutoffLast = cutoff;
            // Level and make-up depend on Res alone, so a Cutoff change leaves them as they are.
            if (res != resLast) {
                resLast = res;
                const float pos = res * 20.0f;
                const int j = static_cast<int>(pos);
                const float w = pos - static_cast<float>(j);
                level = (LEVELS[j + 1] - LEVELS[j]) * w + LEVELS[j];
                makeup = (MAKEUPS[j + 1] - MAKEUPS[j]) * w + MAKEUPS[j];
            }
            const float f = lookup(t.svVolt.data, limited(cutoff, 0.0f, 1.0f));
            f1 = f;
            f2 = f;
            detectLoudness();
            const float r = (res * 0.996f) * (1.0f - duck);
            q1 = 1.0f - r;
            if (f1 > cap(r)) f1 = cap(r);
            // The second stage has a fixed damping of 1, that is r = 0, so its frequency is capped
            // by entry 0.
            if (f2 > t.svRes.data[0]) f2 = t.svRes.data[0];
        }
        low1 = limited(band1 * f1 + low1, -50.0f, 50.0f);
        // The input is quartered here and the factor 4 comes back on return. lastOut is stored
        // before that, so the loudness detector sees the smaller signal.
        high1 = ((in * 0.25f) - low1) - q1 * band1;
        band1 = high1 * f1 + band1;
        const float t1 = pick(low1, band1, high1);
        low2 = band2 * f2 + low2;
        high2 = (t1 - low2) - band2;
        band2 = high2 * f2 + band2;
        const float t2 = pick(low2, band2, high2);
        lastOut = ((t2 - t1) * (poles * 0.98f) + t1) * level;
        return (lastOut * 4.0f) * makeup;
    }

    // Res isn't read: both stages have damping 1, and there is neither a cap from svRes nor a
    // loudness reduction. Cutoff is held to 0.93 instead of 1.
    float stepRsvBr(float in, float cutoff, float poles) {
        if (cutoff != cutoffLast) {
            cutoffLast = cutoff;
            f1 = lookup(t.svVolt.data, limited(cutoff, 0.0f, 0.93f));
            f2 = f1;
        }
        low1 = f1 * band1 + low1;
        high1 = (in - low1) - band1;
        band1 = f1 * high1 + band1;
        const float notch1 = high1 + low1;
        low2 = band2 * f2 + low2;
        high2 = (notch1 - low2) - band2;
        band2 = high2 * f2 + band2;
        const float notch2 = low2 + high2;
        lastOut = (notch2 - notch1) * poles + notch1;
        return lastOut;
    }

    float step(float in, float cutoff, float res, float poles) {
        // Must come before the isRsv test, which is true for RsvBr too.
        if (mode == Mode::RsvBr) return stepRsvBr(in, cutoff, poles);
        if (isRsv(mode)) return stepRsv(in, cutoff, res, poles);
        return stepSv(in, cutoff, res, poles);
    }
};

inline std::vector<float> referenceSv(const FilterTables& tables, Mode mode, const Controls& c) {
    // One instance runs through all samples, so filter state and coefficients carry over from each
    // to the next. It refers to the tables without copying them.
    SvReference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < c.size(); ++i)
        out.push_back(r.step(c.in[i], c.cutoff[i], c.res[i], c.poles[i]));
    return out;
}

}  // namespace filter_test
