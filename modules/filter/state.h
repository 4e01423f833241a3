// The pieces of state and coefficients the families of modes are built from,
// plain structs, with the per-sample steps that move that state. Each family
// (its folder's family.h) holds the pieces it runs on; no piece is shared
// between families.
//
// Contract: a routine copies its family's pieces into locals at the start of
// a block, runs on the locals and copies them back at the end (so the
// compiler keeps them in registers); a reset assigns `{}` to every state
// struct of every family and to the ControlWatch, so no field can be left
// out, and leaves the coefficients for the next step, which the watch forces,
// to renew. The state check (isUsable) runs on the pieces stored back, never
// on the locals: taking a local's address would keep it out of registers.
//
// All arithmetic is float32 in exactly the written order.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "limit.h"
#include "oversampling.h"
#include "state_check.h"

namespace zq::filter {

// Every mode limits its signals with the modules' one limit.
using dsp::limit;

// The stages below and their histories are written over the sample type T:
// float for one channel, dsp::Lanes<float, W> for W channels side by side.

// Bilinear one-pole low-pass p (1 + z^-1) / (1 + k z^-1), p = (k + 1) / 2:
// gain 1 at 0 Hz and 0 at half the rate it runs at.
template <class T>
inline T bilinear(T x, T xPrev, T yPrev, T k, T p) {
    return (xPrev + x) * p - yPrev * k;
}

// One-pole high-pass p (1 - z^-1) / (1 - k z^-1), p = (k + 1) / 2: gain 0 at
// 0 Hz and 1 at half the rate it runs at.
template <class T>
inline T highpass(T x, T xPrev, T yPrev, T k, T p) {
    return (x - xPrev) * p + yPrev * k;
}

template <class T>
using StageFunctionOf = T (*)(T x, T xPrev, T yPrev, T k, T p);
using StageFunction = StageFunctionOf<float>;

// Cutoff and Res of the last coefficient step, shared by every mode. A step
// runs only when a control sample differs exactly from the last one; a NaN
// always differs, so after a reset the next sample computes new coefficients.
struct ControlWatch {
    float cutoffLast = std::numeric_limits<float>::quiet_NaN();
    float resLast = std::numeric_limits<float>::quiet_NaN();

    bool changed(float cutoff, float res) const { return cutoff != cutoffLast || res != resLast; }

    void take(float cutoff, float res) {
        cutoffLast = cutoff;
        resLast = res;
    }

    // take for a step with a part that follows Res alone: Res is taken only
    // where it differs from the last (a -0 after a +0 keeps the +0); true
    // when it did.
    bool takeChangedRes(float cutoff, float res) {
        cutoffLast = cutoff;
        if (res == resLast) return false;
        resLast = res;
        return true;
    }
};

// The histories of N one-pole stages in series: each stage's previous output
// and previous input.
template <int N, class T = float>
struct StageHistory {
    T out[N];
    T inPrev[N];

    // Runs the first Count stages (bilinear low-passes unless another Stage
    // is named) on x, sharing k and p, stage j + 1 on the new output of stage
    // j, each renewing its memory as it runs; returns the last output.
    template <int Count = N, StageFunctionOf<T> Stage = bilinear<T>>
    T run(T x, T k, T p) {
        static_assert(Count <= N);
        for (int j = 0; j < Count; ++j) {
            const T y = Stage(x, inPrev[j], out[j], k, p);
            inPrev[j] = x;
            out[j] = y;
            x = y;
        }
        return x;
    }

    // The first Count stages as a history of their own, for a mode that runs
    // only those, and their way back.
    template <int Count>
    StageHistory<Count> head() const {
        static_assert(Count <= N);
        StageHistory<Count> h;
        for (int j = 0; j < Count; ++j) {
            h.out[j] = out[j];
            h.inPrev[j] = inPrev[j];
        }
        return h;
    }

    template <int Count>
    void setHead(const StageHistory<Count>& h) {
        static_assert(Count <= N);
        for (int j = 0; j < Count; ++j) {
            out[j] = h.out[j];
            inPrev[j] = h.inPrev[j];
        }
    }

    // `in`, where a family keeps one, is the first stage's previous input
    // again once the stages ran, so the histories cover it.
    bool isUsable() const {
        return dsp::allUsable(std::span<const float>(out)) &&
               dsp::allUsable(std::span<const float>(inPrev));
    }
};

// The first N stages of a StageHistory in the form they settle into once they
// ran: stage j + 1's previous input is stage j's previous output, and `in`
// holds the first stage's previous input. N + 1 values instead of 2 N, so a
// routine with many stages keeps them all in registers. Only for a history
// whose first N stages ran since it was last set (after a mode's first sample
// of a block); the values are copies, so every result stays the same.
template <int N>
struct StageChain {
    float in;
    float out[N];

    template <int M>
    explicit StageChain(const StageHistory<M>& h) : in(h.inPrev[0]) {
        static_assert(N <= M);
        for (int j = 0; j < N; ++j) out[j] = h.out[j];
    }

    // StageHistory::run over all N stages.
    template <StageFunction Stage = bilinear>
    float run(float x, float k, float p) {
        float xPrev = in;
        in = x;
        for (int j = 0; j < N; ++j) {
            const float y = Stage(x, xPrev, out[j], k, p);
            xPrev = out[j];
            out[j] = y;
            x = y;
        }
        return x;
    }

    // Back into the first N stages of h; the others keep theirs.
    template <int M>
    void storeInto(StageHistory<M>& h) const {
        static_assert(N <= M);
        for (int j = 0; j < N; ++j) {
            h.inPrev[j] = j == 0 ? in : out[j - 1];
            h.out[j] = out[j];
        }
    }
};

// --- Bilinear ladder: "NoRes", "LoM", "Hq", "HqM", the pole family's core,
// "*Mgd", "Mg*", "LP18*", "LP18d*", "Synthi*" (five stages), "Vcs3**" ------
struct LadderState : StageHistory<5> {
    float in;  // ladder input after the feedback subtraction
};

struct LadderCoefficients {
    float cutoffNorm;   // Cutoff after the mode's offset and limit: the table position
    float k;            // pole coefficient of the bilinear stages
    float p;            // their input coefficient, (k + 1) / 2
    float resScale;     // resonance scale read at the position
    float feedback;     // resonance loop gain
    float resScaled;    // Res times a mode factor, before it enters feedback
    float cutoffTuned;  // voltage models: corrected table position
    float resCurve;     // voltage models: output gain at the present Res
};

// --- The plain cascade beside the resonant one in "Hq", "HqM" -------------
struct PlainCascadeState : StageHistory<4> {
    float in;  // input of the plain cascade
};

// --- High-pass stages of "HP" and the pole family's band-passes -----------
template <class T = float>
struct HighpassStateOf : StageHistory<4, T> {
    T in;
};
using HighpassState = HighpassStateOf<>;

struct HighpassCoefficients {
    float k;  // pole coefficient of the high-pass stages
    float p;  // their input coefficient, (k + 1) / 2
};

// --- One-pole ladder: "MgL", "MgL2*", "MgL3*", "MgLd*" ---------------------
// Four stages, the fourth's value after the mode's clip now and one sample
// ago, and their mean, the output that also drives the loop.
struct OnePoleLadderState {
    float stage[4];  // the fourth not clipped
    float clipPrev;
    float clip;
    float out;

    bool isUsable() const {
        return dsp::allUsable(std::span<const float>(stage)) && dsp::allUsable(clipPrev, clip, out);
    }
};

struct OnePoleCoefficients {
    float cutoff;  // Cutoff limited: the table position
    float res;     // Res times the mode's resonance factor
    float g;       // stage gain
    float comp;    // resonance compensation
};

// --- State-variable stages: "Sv*", "Rsv*" (two) and "*CS" (one) -------------
// Over the sample type T like the stages above; the many-channel processor
// also holds them with T = one float per lane (an array), where only the
// fields and forEachField serve.

// A state-variable stage: two integrators giving low-, band- and high-pass of
// one input at once. f is the frequency coefficient, q the damping (1 = fully
// damped, smaller values resonate).
template <class T = float>
struct SvStageOf {
    T low, band, high;

    // low = band f + low; high = (x - low) - q band; band = high f + band,
    // each step with the values just computed.
    void run(T x, T f, T q) {
        low = band * f + low;
        respond(x, f, q);
    }

    // The same step with the new low-pass state held to -bound .. bound
    // before the rest of the step uses it.
    void runBoundedLow(T x, T f, T q, float bound) {
        low = limit(band * f + low, -bound, bound);
        respond(x, f, q);
    }

    T reject() const { return high + low; }

    bool isUsable() const { return dsp::allUsable(low, band, high); }

private:
    void respond(T x, T f, T q) {
        high = (x - low) - q * band;
        band = high * f + band;
    }
};
using SvStage = SvStageOf<>;

template <class T = float>
struct SvPairStateOf {
    SvStageOf<T> one, two;
    T duck;     // resonance reduction from the output level
    T lastOut;  // level detector: the last output

    // Both stages and the level detector (the reduction follows from it).
    bool isUsable() const { return one.isUsable() && two.isUsable() && dsp::allUsable(lastOut); }

    // The loudness detector, run only in coefficient steps: the resonance is
    // reduced from when the last output exceeded 1 and fully (by 25 %) at 2.
    T updateDuck() {
        lastOut = dsp::select(lastOut < T(0.0f), -lastOut, lastOut);
        duck = limit((lastOut - T(1.0f)) * T(0.25f), 0.0f, 0.25f);
        return duck;
    }
};
using SvPairState = SvPairStateOf<>;

template <class T = float>
struct SvCoefficientsOf {
    T cutoffNorm;  // Cutoff limited: the table position
    T f1, f2;      // frequency coefficient of each stage
    T q1, q2;      // damping of each stage, 1 = fully damped
    T rsvLevel;    // "Rsv" level factor at the present Res
    T rsvMakeup;   // "Rsv" make-up factor at the present Res
};
using SvCoefficients = SvCoefficientsOf<>;

// f(a's field, b's field) for every field, in the order of declaration: one
// list of the fields for every copy between two forms of a struct.
template <class A, class B, class F>
void forEachField(SvStageOf<A>& a, SvStageOf<B>& b, F&& f) {
    f(a.low, b.low);
    f(a.band, b.band);
    f(a.high, b.high);
}
template <class A, class B, class F>
void forEachField(SvPairStateOf<A>& a, SvPairStateOf<B>& b, F&& f) {
    forEachField(a.one, b.one, f);
    forEachField(a.two, b.two, f);
    f(a.duck, b.duck);
    f(a.lastOut, b.lastOut);
}
template <class A, class B, class F>
void forEachField(SvCoefficientsOf<A>& a, SvCoefficientsOf<B>& b, F&& f) {
    f(a.cutoffNorm, b.cutoffNorm);
    f(a.f1, b.f1);
    f(a.f2, b.f2);
    f(a.q1, b.q1);
    f(a.q2, b.q2);
    f(a.rsvLevel, b.rsvLevel);
    f(a.rsvMakeup, b.rsvMakeup);
}

// --- Oversampling frame at N = 2 (float filters) or 4 (double filters) -----
template <int N>
struct OversamplingState {
    using Sample = std::conditional_t<N == 2, float, double>;
    dsp::LowpassState<Sample> up;
    dsp::LowpassState<Sample> down;
    float prev;  // the previous frame input

    bool isUsable() const {
        return dsp::historyIsUsable(up) && dsp::historyIsUsable(down) && dsp::allUsable(prev);
    }

    // One frame input x through `core` at N times the rate; the downsampled
    // result of the first sub-sample.
    template <class Core>
    float run(const dsp::LowpassCoefs<Sample>& coefs, float x, Core&& core) {
        return dsp::oversample<N>(coefs, up, down, prev, x, core);
    }
};

// The frame as a family keeps it: the resampling filters' coefficients, set
// when the family opens, and their state.
template <int N>
struct Oversampler {
    dsp::LowpassCoefs<typename OversamplingState<N>::Sample> coefs;
    OversamplingState<N> state;
};

}  // namespace zq::filter
