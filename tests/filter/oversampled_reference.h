// The nine oversampled modes written out plainly, one input sample at a time,
// with their own resampling filters (coefficients typed in from the design
// figures), their own table read and their own curves. They share nothing with
// the module but its tables, which are checked on their own. Controls must
// stay inside the ranges the modes' own limits cover (Res 0 .. 1.1 and
// "SVF Poles" 0 .. 1 for the voltage models): this reference has no guard.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mode_rig.h"
#include "reference_lowpass.h"

namespace filter_test {

using zq::test::ReferenceLowpass;
using zq::test::referenceLowpass4x;

// The filter module's 2x set, typed in from its design figures.
inline ReferenceLowpass<float> referenceLowpass2x() {
    // The first row is the numerator, the second the denominator. Their sums, 0.19974 and 0.20355,
    // give a DC gain of 0.98128, and 0.98 times that is GAIN_2X, so a changed coefficient also
    // moves GAIN_2X and perhaps B0_2X.
    return {
        {0.00312097f, 0.01872582f, 0.04681455f, 0.0624194f, 0.04681455f, 0.01872582f, 0.00312097f},
        {1.0f, -2.7638726f, 4.4769044f, -4.6205797f, 3.1924593f, -1.3892148f, 0.3078565f}};
}

// Holds the whole filter state between input samples, so step must see the samples in order,
// starting from a new object for a cleared filter. step renews the coefficients when Cutoff or Res
// changes, then hands frame a core that runs once per sub-sample.
struct OversampledReference {
    const FilterTables& tables;
    Mode mode;
    float sampleRate = 44100.0f;

    // Coefficients
    float cutoffLast = NaN, resLast = NaN;
    float cutoffNorm = 0, k = 0, p = 0, resScale = 0, feedback = 0, resScaled = 0;
    float mgCutoff = 0, mgRes = 0, mgG = 0, mgComp = 0;
    float cutoffTuned = 0, resCurve = 0;
    // State
    float ladderIn = 0;
    float y[5] = {}, x[5] = {};  // stage outputs, previous stage inputs
    float s[4] = {}, mgClipPrev = 0, mgClip = 0, mgOut = 0;
    ReferenceLowpass<float> up2 = referenceLowpass2x(), down2 = referenceLowpass2x();
    ReferenceLowpass<double> up4 = referenceLowpass4x(), down4 = referenceLowpass4x();
    float inPrev = 0;

    // Linear interpolation at 10000 entries per unit: v = 0.49605 gives position 4960.5, half way
    // between entries 4960 and 4961. The cast truncates toward zero and entry n + 1 is read too,
    // so callers limit v to 0 or more and below the table's last entry.
    static float lookup(const float* t, float v) {
        const float pos = v * 10000.0f;
        const int n = static_cast<int>(pos);
        return (t[n + 1] - t[n]) * (pos - static_cast<float>(n)) + t[n];
    }
    // A NaN fails both comparisons and comes back unchanged.
    static float limited(float v, float a, float b) { return v > b ? b : (v < a ? a : v); }
    // Points lie 0.1 apart: v = 0.65 gives m = 6.5, the mean of points 6 and 7.
    static float curve(const float* c, float v) {
        const float m = v * 10.0f;
        const int n = static_cast<int>(m);
        return (c[n + 1] - c[n]) * (m - static_cast<float>(n)) + c[n];
    }

    // Position 1 is the table's centre, hence the + 1. For z = 0.75 the position is 1.5, entry
    // 15000, and the result is 1.5 tanh(0.5), about 0.693.
    float G(float z) const {
        const float c = limited(z, -1.5f, 1.5f);
        return lookup(tables.mgTanh.data, c * 0.6666667f + 1.0f) * 1.5f;
    }
    // The blend uses the unlimited z on purpose: beyond +-1 the weight is 1 and z cancels, leaving
    // the table's end. For z = 2 that is (0.7616 - 2) * 1 + 2 = 0.7616.
    float S(float z) const {
        const float c = limited(z, -1.0f, 1.0f);
        const float t = lookup(tables.mgTanh.data, c + 1.0f);
        return (t - z) * std::fabs(c) + z;
    }
    // Works on t / L and scales back by L at the end. It reads resLast, so step must have stored
    // Res first; at Res 0 the curve drops out and B is just z.
    float W(float t, float L, float invL, float w) const {
        const float z = limited(t, -L, L) * invL;
        const float T = lookup(tables.mgTanh.data, z + 1.0f);
        const float m = z <= 0.0f ? z : 0.0f;
        // For positive z, m is 0 and the bracket is exactly 0, so w has no effect there. At z = -1
        // and w = 1, T2 is -1.7616. The grouping fixes the rounding that the bit comparison
        // depends on.
        const float T2 = ((m + T) - T) * w + T;
        const float A = (T2 - z) * std::fabs(z) + z;
        const float B = (A - z) * resLast + z;
        return B * L;
    }

    // The resampling frame: the straight line from the previous input, the
    // filters around the core, the first sub-sample's result.
    template <class Core>
    float frame(int n, float in, Core core) {
        // With a previous input of 0 and a new one of 1, the sub-samples are 0.5 and 1 at 2x, and
        // 0.25, 0.5, 0.75 and 1 at 4x.
        const float d = (in - inPrev) * (n == 2 ? 0.5f : 0.25f);
        float first = 0.0f;
        for (int j = 1; j <= n; ++j) {
            const float u = static_cast<float>(j) * d + inPrev;
            const float v = n == 2 ? up2.step(u) : up4.step(u);
            const float w = core(v);
            const float o = n == 2 ? down2.step(w) : down4.step(w);
            // The later results are dropped, but their passes must still run, since they advance
            // both resampling filters and the core's state.
            if (j == 1) first = o;
        }
        // Renewed after the loop, because each sub-sample is measured from the old value.
        inPrev = in;
        return first;
    }

    // Four bilinear stages, each renewing its previous input and output.
    void bilinear4(float v) {
        for (int j = 0; j < 4; ++j) {
            // With p = (k + 1) / 2 a constant input settles at a gain of 1, whatever k is. x[j]
            // and y[j] still hold the previous sub-sample here, so they are overwritten
            // afterwards.
            const float out = (x[j] + v) * p - y[j] * k;
            x[j] = v;
            y[j] = out;
            v = out;
        }
    }

    float oneLadder(float v, float (OversampledReference::*F)(float) const) {
        // mgOut is still the previous sub-sample's result, so the loop has one sub-sample of
        // delay.
        const float in = v - ((mgRes * 4.0f) * mgOut) * mgComp;
        // The stages update in place and in order: each is driven by the new value of the one
        // before it and by its own old value.
        s[0] = ((this->*F)(in) - (this->*F)(s[0])) * mgG + s[0];
        s[1] = ((this->*F)(s[0]) - (this->*F)(s[1])) * mgG + s[1];
        s[2] = ((this->*F)(s[1]) - (this->*F)(s[2])) * mgG + s[2];
        s[3] = ((this->*F)(s[2]) - (this->*F)(s[3])) * mgG + s[3];
        mgClip = s[3];
        // The output, which is also the feedback, is the mean of the last two fourth-stage values.
        // From a cleared state the first one is therefore halved.
        mgOut = (mgClipPrev + mgClip) * 0.5f;
        mgClipPrev = mgClip;
        return mgOut;
    }

    float step(float in, float cutoff, float res, float sp) {
        // Both last values start as NaN, which differs from everything, so the first sample always
        // computes the coefficients.
        const bool changed = cutoff != cutoffLast || res != resLast;
        switch (mode) {
        case Mode::MgdOver:
        case Mode::MgOver: {
            if (changed) {
                cutoffLast = cutoff;
                resLast = res;
                if (mode == Mode::MgOver) resScaled = res * 0.935f;
                const float offset = mode == Mode::MgdOver ? 0.00395f : 0.0009f;
                // The offset comes off before limiting, so a Cutoff below it reads entry 0 rather
                // than a negative position.
                cutoffNorm = limited(cutoff - offset, 0.0f, 1.039f);
                k = lookup(tables.ok0_2Pitch.data, cutoffNorm);
                p = (k + 1.0f) * 0.5f;
                resScale = lookup(tables.osloPitch.data, cutoffNorm);
                feedback = mode == Mode::MgdOver ? resScale * resLast : resScaled * resScale;
            }
            if (mode == Mode::MgdOver)
                return frame(2, in, [&](float v) {
                    ladderIn = v - feedback * y[3];
                    bilinear4(ladderIn);
                    // The cubic result is written back to y[3], so it shapes the next feedback and
                    // the fourth stage's own recursion as well as the output. At Res 1, 0.6
                    // becomes 0.6 - 0.216 / 6 = 0.564.
                    y[3] = y[3] - (((y[3] * y[3]) * y[3]) * resLast) * 0.16666667f;
                    return y[3];
                });
            return frame(2, in, [&](float v) {
                const float t = v - y[3] * feedback;
                ladderIn =
                    lookup(tables.mgTanh.data, limited(t, -4.0f, 4.0f) * 0.25f + 1.0f) * 4.0f;
                bilinear4(ladderIn);
                return y[3];
            });
        }
        case Mode::MgL2Over:
        case Mode::MgL3Over:
        case Mode::MgLdOver: {
            const bool twice = mode == Mode::MgL3Over;
            if (changed) {
                cutoffLast = cutoff;
                mgCutoff = cutoff;
                resLast = res;
                mgRes = res * (twice ? 1.05264f : 1.105272f);
                mgCutoff = limited(mgCutoff, 0.0f, 1.05f);
                mgComp = lookup(twice ? tables.okacro.data : tables.okacro4.data, mgCutoff);
                mgG = lookup(twice ? tables.ok2vgo.data : tables.ok2vgo4.data, mgCutoff);
            }
            if (twice)
                return frame(2, in,
                             [&](float v) { return oneLadder(v, &OversampledReference::S); });
            if (mode == Mode::MgL2Over)
                return frame(4, in,
                             [&](float v) { return oneLadder(v, &OversampledReference::G); });
            // Tripling before the frame makes inPrev hold tripled values, so the interpolated line
            // runs between those.
            return frame(4, in * 3.0f,
                         [&](float v) { return oneLadder(v, &OversampledReference::G); }) *
                   0.5f;
        }
        case Mode::LP18Over:
        case Mode::LP18dOver: {
            const bool driven = mode == Mode::LP18dOver;
            if (changed) {
                cutoffLast = cutoff;
                resLast = res;
                if (driven) resScaled = res * 0.2f;
                cutoffNorm = limited(cutoff, 0.0f, 1.039f);
                k = lookup(tables.ok0_18bo.data, cutoffNorm);
                p = (k + 1.0f) * 0.5f;
                resScale = lookup(tables.or0_18bo.data, cutoffNorm);
                feedback = driven ? resScale * resScaled : (resLast * 0.171f) * resScale;
            }
            // Computed for every sample, as it depends on the input. At Res 0.5 the gain is 4.325
            // for "LP18*" and 1.665 * 3 = 4.995 for "LP18d*".
            const float v0 =
                driven ? (resScaled * 6.65f + 1.0f) * (in * 3.0f) : (resLast * 6.65f + 1.0f) * in;
            // Unlike bilinear4, this core leaves x alone until the frame is done: both sub-samples
            // use the stage inputs saved at the end of the previous input sample. Renewing x
            // inside the core would change the second sub-sample.
            float next[3];
            int sub = 0;
            const float out = frame(2, v0, [&](float v) {
                const float t = v / (resLast + 1.0f) - feedback * y[2];
                ladderIn =
                    lookup(tables.mgTanh.data, limited(t, -4.0f, 4.0f) * 0.25f + 1.0f) * 4.0f;
                y[0] = (ladderIn + x[0]) * p - k * y[0];
                y[1] = (y[0] + x[1]) * p - k * y[1];
                y[2] = (y[1] + x[2]) * p - k * y[2];
                // The frame calls the core exactly twice, so next is filled before it is copied to
                // x.
                if (++sub == 2) {
                    next[0] = ladderIn;
                    next[1] = y[0];
                    next[2] = y[1];
                }
                return y[2];
            });
            for (int j = 0; j < 3; ++j) x[j] = next[j];
            return driven ? out * 0.5f : out;
        }
        case Mode::SynthiOver:
        case Mode::Vcs3Over: {
            const bool synthi = mode == Mode::SynthiOver;
            static constexpr float TUNE_A[12] = {-0.001f,    -0.001f,    -0.000907f, -0.000907f,
                                                 -0.000873f, -0.000793f, -0.000633f, -0.000323f,
                                                 0.00015f,   0.000644f,  -0.000317f, -0.000317f};
            static constexpr float TUNE_B[12] = {0.000868f, 0.000868f,  0.000868f,  0.000465f,
                                                 0.000049f, -0.000221f, -0.000334f, -0.000207f,
                                                 0.000185f, 0.000645f,  -0.000317f, -0.000317f};
            static constexpr float OUT[12] = {1, 1, 1, 1, 1, 1, 1.05f, 1.1f, 1.05f, 1, 0.5f, 0.5f};
            // Exactly 44100 Hz takes the lower-rate figures; only rates above it take the others.
            const float highEnd = sampleRate > 44100.0f ? 0.179f : 0.18146f;
            const float fb[12] = {0.174f, 0.174f, 0.174f, 0.174f, 0.174f,  0.173f,
                                  0.172f, 0.171f, 0.17f,  0.17f,  highEnd, highEnd};
            const float gain = sampleRate > 44100.0f ? 0.918f : 0.93f;
            if (changed) {
                cutoffLast = cutoff;
                // resCurve depends on Res alone, so a Cutoff change leaves it. resLast must be set
                // before the feedback below, which uses it.
                if (res != resLast) {
                    resLast = res;
                    resCurve = curve(OUT, res);
                }
                // At 1.054 the curves read points 10 and 11, their last pair.
                const float c = limited(cutoff, 0.0f, 1.054f);
                const float A = curve(TUNE_A, c), B = curve(TUNE_B, c), Gc = curve(fb, c);
                cutoffTuned = ((B - A) * sp + A) + c;
                // At Cutoff 0 and "SVF Poles" 0 the correction of -0.001 would put the table
                // position at -10.
                if (cutoffTuned < 0.0f) cutoffTuned = 0.0f;
                k = lookup(tables.ok0_2Pitch.data, cutoffTuned);
                p = (k + 1.0f) * 0.5f;
                resScale = lookup(tables.oslo1Pitch.data, cutoffTuned);
                feedback = synthi ? ((resScale * resLast) * Gc) * gain : (resScale * resLast) * Gc;
            }
            // Follows sp on every sample, while cutoffTuned moves only with a coefficient step.
            // With sp 0.8 and cutoffTuned 0.5, w is 0.3; below the tuned cutoff it is 0.
            float w = sp - cutoffTuned;
            if (w < 0.0f) w = 0.0f;
            const float out = frame(2, in, [&](float v) {
                if (synthi) {
                    // The feedback extrapolates past the fifth stage: 1.079 y[4] - 0.079 y[3].
                    const float t = v - ((y[4] - y[3]) * 1.079f + y[3]) * feedback;
                    ladderIn = W(t, 1.687f, 0.5927682f, w);
                } else {
                    ladderIn = W(v - y[3] * feedback, 3.38f, 0.29585797f, w);
                }
                y[0] = (ladderIn + x[0]) * p - k * y[0];
                y[1] = (x[1] + y[0]) * p - k * y[1];
                y[2] = (x[2] + y[1]) * p - k * y[2];
                y[3] = (x[3] + y[2]) * p - k * y[3];
                if (synthi) y[4] = (y[3] + x[4]) * p - k * y[4];
                // Here the stage inputs are renewed in every sub-sample, unlike in the 18 dB
                // modes.
                x[0] = ladderIn;
                x[1] = y[0];
                x[2] = y[1];
                x[3] = y[2];
                if (synthi) x[4] = y[3];
                // The output is taken one stage before the last: the final stage, y[4] or y[3],
                // serves only the feedback.
                return synthi ? y[3] : y[2];
            });
            // Applied outside the loop, so it scales the level without changing the resonance; at
            // Res 1 it halves the output.
            return resCurve * out;
        }
        default: return NaN;
        }
    }
};

// For hand figures: the low-frequency gains of one resampling filter (0.98
// times its DC gain; the 2x frame around a core that passes its input has
// gain GAIN_2X^2, the 4x frame GAIN_4X^2), and the 2x filter's first
// coefficient.
inline constexpr double GAIN_2X = 0.961652, GAIN_4X = 1.003793;
inline constexpr double B0_2X = 0.00312097;

// Table read in double, for hand figures.
inline double at(const float* t, double v) {
    // Staying in double keeps the position free of float rounding, so the hand figures do not
    // share the module's error.
    const double pos = v * 10000.0;
    const auto n = static_cast<int>(pos);
    return (t[n + 1] - t[n]) * (pos - n) + t[n];
}

// Each call starts from cleared state, so the result matches only an instance that starts cleared
// too.
inline std::vector<float> referenceOver(const FilterTables& tables, Mode mode, const Controls& s,
                                        float sampleRate = 44100.0f) {
    OversampledReference r{tables, mode, sampleRate};
    std::vector<float> out;
    for (size_t i = 0; i < s.size(); ++i)
        out.push_back(r.step(s.in[i], s.cutoff[i], s.res[i], s.poles[i]));
    return out;
}

}  // namespace filter_test
