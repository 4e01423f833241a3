// Per-sample building blocks shared by the mode routines, and the one rule for
// control values that are not numbers.
//
// All arithmetic is float32 in exactly the written order.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <type_traits>

#include "filter.h"

namespace zq::filter {

// v limited to lo .. hi as the algorithms write it: a NaN passes unchanged.
// For signals inside a loop.
inline float limit(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

// A control limited into the range of table positions a mode reads: the
// limit every mode applies to Cutoff (and to any control that selects a table
// entry) before a lookup.
//
// The rule for controls that are not numbers, the same in every mode: a NaN
// counts as the lower limit of the range, like every value below it; +inf and
// -inf, like finite values beyond the range, take the nearest limit. So a NaN
// Cutoff filters as Cutoff 0. Every value inside lo .. hi passes unchanged,
// which keeps in-range results identical to `limit`. (table_read.h guards
// every index again, with the same answer for a NaN: the lowest entry.)
inline float limitPosition(float v, float lo, float hi) {
    if (v > hi) return hi;
    if (!(v >= lo)) return lo;
    return v;
}

// The one rule for a state that is not finite, applied by every routine
// after its block, once: a NaN or an infinity that has reached a recursive
// state would stay there until the next reset and leave the filter silent,
// latched or frozen. So when `stateIsFinite` is false (the routine checked
// the state it carries over) the filter starts over exactly as its reset
// makes it, and the next sample computes new coefficients. A finite state is
// left as it is: no output bit changes.
inline void restartUnlessFinite(Module& m, bool stateIsFinite) {
    if (!stateIsFinite) m.resetFilter();
}

// Cutoff and Res of the last coefficient step, held in locals for a block.
// A step runs only when a control sample differs exactly from the last one
// (a NaN always differs).
struct ControlWatch {
    float cutoffLast, resLast;

    explicit ControlWatch(const Module& m) : cutoffLast(m.cutoffLast), resLast(m.resLast) {}

    void saveTo(Module& m) const {
        m.cutoffLast = cutoffLast;
        m.resLast = resLast;
    }

    bool changed(float cutoff, float res) const { return cutoff != cutoffLast || res != resLast; }

    void take(float cutoff, float res) {
        cutoffLast = cutoff;
        resLast = res;
    }
};

// A one-pole stage's coefficient k read from `poles` at position c, and its
// input coefficient p = (k + 1) / 2.
template <class Table>
inline void setPole(const Table& poles, float c, float& k, float& p) {
    k = poles.at(c);
    p = (k + 1.0f) * 0.5f;
}

// The coefficients of the bilinear-ladder modes, held in locals for a block.
struct LadderCoefficients : ControlWatch {
    float cutoffNorm, k, p, resScale, feedback, resScaled;

    explicit LadderCoefficients(const Module& m)
        : ControlWatch(m), cutoffNorm(m.cutoffNorm), k(m.k), p(m.p), resScale(m.resScale),
          feedback(m.feedback), resScaled(m.resScaled) {}

    void saveTo(Module& m) const {
        ControlWatch::saveTo(m);
        m.cutoffNorm = cutoffNorm;
        m.k = k;
        m.p = p;
        m.resScale = resScale;
        m.feedback = feedback;
        m.resScaled = resScaled;
    }
};

// The coefficients of the one-pole ladders ("MgL" and its oversampled
// kin), held in locals for a block.
struct OnePoleCoefficients : ControlWatch {
    float mgCutoff, mgRes, mgG, mgComp;

    explicit OnePoleCoefficients(const Module& m)
        : ControlWatch(m), mgCutoff(m.mgCutoff), mgRes(m.mgRes), mgG(m.mgG), mgComp(m.mgComp) {}

    void saveTo(Module& m) const {
        ControlWatch::saveTo(m);
        m.mgCutoff = mgCutoff;
        m.mgRes = mgRes;
        m.mgG = mgG;
        m.mgComp = mgComp;
    }

    // The coefficient step: Res times the mode's factor; Cutoff limited to
    // 0 .. top is the position of gain and compensation.
    void update(const LadderTable& gains, const LadderTable& compensations, float cutoff,
                float res, float resFactor, float top) {
        take(cutoff, res);
        mgRes = res * resFactor;
        mgCutoff = limitPosition(cutoff, 0.0f, top);
        mgComp = compensations.at(mgCutoff);
        mgG = gains.at(mgCutoff);
    }
};

// The state of a one-pole ladder: four stages, the fourth's value after the
// mode's clip now and one sample ago, and their mean, the output that also
// drives the loop. Held in locals for a block.
struct OnePoleLadder {
    float s1, s2, s3, s4;
    float clipPrev, clip, out;

    explicit OnePoleLadder(const Module& m)
        : s1(m.mgStage[0]), s2(m.mgStage[1]), s3(m.mgStage[2]), s4(m.mgStage[3]),
          clipPrev(m.mgClipPrev), clip(m.mgClip), out(m.mgOut) {}

    void saveTo(Module& m) const {
        m.mgStage[0] = s1;
        m.mgStage[1] = s2;
        m.mgStage[2] = s3;
        m.mgStage[3] = s4;
        m.mgClipPrev = clipPrev;
        m.mgClip = clip;
        m.mgOut = out;
    }

    bool isFinite() const { return dsp::allFinite(s1, s2, s3, s4, clipPrev, clip, out); }

    // out = the mean of the fourth stage's clipped value now and before.
    float average(float clipped) {
        clip = clipped;
        out = (clipPrev + clip) * 0.5f;
        clipPrev = clip;
        return out;
    }
};

// Bilinear one-pole low-pass p (1 + z^-1) / (1 + k z^-1), p = (k + 1) / 2:
// gain 1 at 0 Hz and 0 at half the rate it runs at.
inline float bilinear(float x, float xPrev, float yPrev, float k, float p) {
    return (xPrev + x) * p - yPrev * k;
}

// One-pole high-pass p (1 - z^-1) / (1 - k z^-1), p = (k + 1) / 2: gain 0 at
// 0 Hz and 1 at half the rate it runs at.
inline float highpass(float x, float xPrev, float yPrev, float k, float p) {
    return (x - xPrev) * p + yPrev * k;
}

// N one-pole stages in series (bilinear low-passes unless another Stage is
// named) sharing k and p, each renewing its memory as it runs, so the next
// stage and the next sample see the new values. Held in locals for a block:
// copied from the Module's fields and back.
template <int N, float (*Stage)(float x, float xPrev, float yPrev, float k, float p) = bilinear>
struct Cascade {
    float out[N];     // previous output of each stage
    float inPrev[N];  // previous input of each stage

    Cascade(const float* outField, const float* inPrevField) {
        for (int j = 0; j < N; ++j) {
            out[j] = outField[j];
            inPrev[j] = inPrevField[j];
        }
    }

    void saveTo(float* outField, float* inPrevField) const {
        for (int j = 0; j < N; ++j) {
            outField[j] = out[j];
            inPrevField[j] = inPrev[j];
        }
    }

    bool isFinite() const {
        return dsp::allFinite(std::span<const float>(out)) &&
               dsp::allFinite(std::span<const float>(inPrev));
    }

    // Runs the stages on x, stage j + 1 on the new output of stage j; returns
    // the last output.
    float run(float x, float k, float p) {
        for (int j = 0; j < N; ++j) {
            const float y = Stage(x, inPrev[j], out[j], k, p);
            inPrev[j] = x;
            out[j] = y;
            x = y;
        }
        return x;
    }
};

// Saturators built on "oMg_Tanh" (entry i holds tanh(i / 10000 - 1): entry 0
// tanh(-1), entry 20000 tanh(1)). Their arguments are loop signals: a NaN
// passes the limit, and the table read takes its position to entry 0.

// 4 tanh(t / 4): t limited to -4 .. 4, read at t / 4 + 1.
inline float saturateTanh4(const TanhTable& tanhTable, float t) {
    return tanhTable.at(limit(t, -4.0f, 4.0f) * 0.25f + 1.0f) * 4.0f;
}

// About 1.5 tanh(z / 1.5), flat beyond |z| = 1.5.
inline float saturateTanh15(const TanhTable& tanhTable, float z) {
    const float c = limit(z, -1.5f, 1.5f);
    return tanhTable.at(c * 0.6666667f + 1.0f) * 1.5f;
}

// z blended toward tanh(z) by |z| while |z| <= 1; beyond, the table's end
// value tanh(+-1).
inline float saturateBlend(const TanhTable& tanhTable, float z) {
    const float c = limit(z, -1.0f, 1.0f);
    const float t = tanhTable.at(c + 1.0f);
    return (t - z) * std::fabs(c) + z;
}

// The voltage models' asymmetric loop saturator with limit L (1 / L given as
// the float constant invL), asymmetry w >= 0 and resonance res:
//   z = (t limited to -L .. L) / L, T = tanh(z),
//   T2 = T pushed toward tanh(z) + z by w on the negative half,
//   A = z blended toward T2 by |z|, B = z blended toward A by res; result B L.
// At res = 0 it is t hard-limited to -L .. L.
inline float saturateVoltage(const TanhTable& tanhTable, float t, float L, float invL, float w,
                             float res) {
    const float z = limit(t, -L, L) * invL;
    const float T = tanhTable.at(z + 1.0f);
    const float m = z <= 0.0f ? z : 0.0f;
    const float T2 = ((m + T) - T) * w + T;
    const float A = (T2 - z) * std::fabs(z) + z;
    const float B = (A - z) * res + z;
    return B * L;
}

// The oversampling frame's filters and previous input, held in locals for a
// block. N = 2 runs the float filters, N = 4 the double ones: a mode of one
// factor never touches the other factor's histories.
template <int N>
struct Oversampler {
    using Sample = std::conditional_t<N == 2, float, double>;
    dsp::LowpassCoefs<Sample> coefs;
    dsp::LowpassState<Sample> up;
    dsp::LowpassState<Sample> down;
    float prev;  // the previous frame input

    explicit Oversampler(const Module& m) : prev(m.inPrev) {
        if constexpr (N == 2) {
            coefs = m.coefs2x;
            up = m.up2x;
            down = m.down2x;
        } else {
            coefs = m.coefs4x;
            up = m.up4x;
            down = m.down4x;
        }
    }

    void saveTo(Module& m) const {
        m.inPrev = prev;
        if constexpr (N == 2) {
            m.up2x = up;
            m.down2x = down;
        } else {
            m.up4x = up;
            m.down4x = down;
        }
    }

    bool isFinite() const {
        return dsp::historyIsFinite(up) && dsp::historyIsFinite(down) && dsp::allFinite(prev);
    }

    // One frame input x through `core` at N times the rate; the downsampled
    // result of the first sub-sample.
    template <class Core>
    float run(float x, Core&& core) {
        return dsp::oversample<N>(coefs, up, down, prev, x, core);
    }
};

// A state-variable stage: two integrators giving low-, band- and high-pass of
// one input at once. f is the frequency coefficient, q the damping (1 = fully
// damped, smaller values resonate). Held in locals for a block.
struct SvStage {
    float low, band, high;

    // low = band f + low; high = (x - low) - q band; band = high f + band,
    // each step with the values just computed.
    void run(float x, float f, float q) {
        low = band * f + low;
        respond(x, f, q);
    }

    // The same step with the new low-pass state held to -bound .. bound
    // before the rest of the step uses it.
    void runBoundedLow(float x, float f, float q, float bound) {
        low = limit(band * f + low, -bound, bound);
        respond(x, f, q);
    }

    float reject() const { return high + low; }

    bool isFinite() const { return dsp::allFinite(low, band, high); }

private:
    void respond(float x, float f, float q) {
        high = (x - low) - q * band;
        band = high * f + band;
    }
};

enum class SvResponse { low, high, band, reject };

// The chosen output of a state-variable stage after its step.
template <SvResponse Resp>
float svResponse(const SvStage& s) {
    if constexpr (Resp == SvResponse::low) return s.low;
    if constexpr (Resp == SvResponse::high) return s.high;
    if constexpr (Resp == SvResponse::band) return s.band;
    if constexpr (Resp == SvResponse::reject) return s.reject();
}

// f, or the limit "ZQ-SV-res" gives for a stage of damping 1 - r if that is
// lower. The limit is entry trunc(r * 10000), read without interpolation.
// r follows from Res, which nothing limits, so it is a table position like
// Cutoff: limitPosition holds it to 0 .. 1 (entries 0 .. 10000). NaN and
// negative r read entry 0, r above 1 entry 10000, and every r whose entry
// lies inside the filled table reads that entry unchanged.
inline float svCapFrequency(float f, const SvTable& caps, float r) {
    const float cap = caps.data[static_cast<int32_t>(limitPosition(r, 0.0f, 1.0f) * 10000.0f)];
    return f > cap ? cap : f;
}

// The pin buffers a routine reads and writes, from sample `start` on. The host
// may pass one buffer for an input and the output, so a routine reads every
// input sample of index i before it writes Out[i].
struct Buffers {
    const float* in;
    const float* cutoff;
    const float* res;
    const float* svfPoles;
    float* out;

    Buffers(const Module& m, int32_t start)
        : in(m.inBuf + start), cutoff(m.cutoffBuf + start), res(m.resBuf + start),
          svfPoles(m.svfPolesBuf + start), out(m.outBuf + start) {}
};

}  // namespace zq::filter
