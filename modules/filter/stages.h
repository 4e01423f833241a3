// Per-sample building blocks shared by the mode routines, and the one rule for
// control values that are not numbers.
//
// All arithmetic is float32 in exactly the written order.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>

#include "filter.h"
#include "res_ranges.h"

namespace zq::filter {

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
// The same per lane, the two tests as selects in the same order.
template <class S, int W>
inline dsp::Lanes<S, W> limitPosition(dsp::Lanes<S, W> v, float lo, float hi) {
    using L = dsp::Lanes<S, W>;
    return dsp::select(v > L(hi), L(hi), dsp::select(!(v >= L(lo)), L(lo), v));
}

// The one rule for a state that is not usable (dsp/state_check.h), applied by
// every routine after its block, once: a NaN or an infinity that has reached
// a recursive state would stay there until the next reset and leave the
// filter silent, latched or frozen, and an absurd finite value would hold the
// output far off for minutes. So when `stateIsUsable` is false (the routine
// checked the state it carries over) the filter starts over exactly as its
// reset makes it, and the next sample computes new coefficients. A usable
// state is left as it is: no output bit changes.
inline void restartUnlessUsable(Module& m, bool stateIsUsable) {
    if (!stateIsUsable) m.resetFilter();
}

// A one-pole stage's coefficient k read from `poles` at position c, and its
// input coefficient p = (k + 1) / 2.
template <class Table, class T>
inline void setPole(const Table& poles, T c, T& k, T& p) {
    k = poles.at(c);
    p = (k + T(1.0f)) * T(0.5f);
}

// Saturators built on "oMg_Tanh" (entry i holds tanh(i / 10000 - 1): entry 0
// tanh(-1), entry 20000 tanh(1)). Their arguments are loop signals: a NaN
// passes the limit, and the table read takes its position to entry 0.

// 4 tanh(t / 4): t limited to -4 .. 4, read at t / 4 + 1 (per lane for
// lanes).
template <class T>
inline T saturateTanh4(const TanhTable& tanhTable, T t) {
    return tanhTable.at(limit(t, -4.0f, 4.0f) * T(0.25f) + T(1.0f)) * T(4.0f);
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

enum class SvResponse { low, high, band, reject };

// The chosen output of a state-variable stage after its step.
template <SvResponse Resp, class T>
T svResponse(const SvStageOf<T>& s) {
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
// With lanes, each lane reads its own entry.
template <class T>
inline T svCapFrequency(T f, const SvTable& caps, T r) {
    const T cap =
        dsp::gather(caps.data, dsp::truncate(limitPosition(r, 0.0f, 1.0f) * T(10000.0f)), 0);
    return dsp::select(f > cap, cap, f);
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
        : in(m.inBuf + start),
          cutoff(m.cutoffBuf + start),
          res(m.resBuf + start),
          svfPoles(m.svfPolesBuf + start),
          out(m.outBuf + start) {}
};

// --- The loop every mode routine runs ----------------------------------------

// The controls whose change runs a routine's coefficient step.
enum class Follow {
    cutoff,        // Cutoff only: Res is never read
    cutoffAndRes,  // either; both are taken (ControlWatch::take)
    resApart,      // either, and a part of the step follows Res alone
                   // (ControlWatch::takeChangedRes): the step is told
};

// One sample as a routine's step and tick see it.
struct Sample {
    float in;
    float cutoff;
    float res;  // Res of the last coefficient step (ControlWatch::resLast) in
                // the mode's range (resOf): this sample's Res, except that an
                // equal one (-0 after +0) keeps the one the coefficients were
                // made from
    float svfPoles;
};

// --- The mode protocol: what runSamples and runMode need of a routine R -----
// One concept per piece, so that a routine lacking one fails to compile with
// one error that names the piece.

// R::Family: the family whose state it runs on.
template <class R>
concept NamesItsFamily = requires {
    typename R::Family;
};

// R r(family): its tables, coefficients and state copied from its own family,
// and from nothing else: a routine cannot be made from the Module.
template <class R>
concept LoadsFromFamily = NamesItsFamily<R> && std::constructible_from<R, typename R::Family&> &&
    !std::constructible_from<R, Module&>;

// R::FOLLOWS: the controls whose change runs its step.
template <class R>
concept FollowsControls = requires {
    { R::FOLLOWS } -> std::convertible_to<Follow>;
};

// r.step(s), or r.step(s, resChanged) for Follow::resApart.
template <class R>
concept StepsOnChange = FollowsControls<R> &&
    (R::FOLLOWS == Follow::resApart
         ? requires(R r, const Sample& s, bool resChanged) { r.step(s, resChanged); }
         : requires(R r, const Sample& s) { r.step(s); });

// r.tick(s): one sample, Out.
template <class R>
concept TicksSample = requires(R r, const Sample& s) {
    { r.tick(s) } -> std::same_as<float>;
};

// r.store(family): coefficients and state back to its family, from a const
// routine.
template <class R>
concept StoresBack = NamesItsFamily<R> && requires(const R r, typename R::Family& f) {
    r.store(f);
};

// R::isUsable(family): the state it carried over, as stored back.
template <class R>
concept ChecksState = NamesItsFamily<R> && requires(const typename R::Family& f) {
    { R::isUsable(f) } -> std::same_as<bool>;
};

template <class R>
concept ModeRoutine = LoadsFromFamily<R> && FollowsControls<R> && StepsOnChange<R> &&
    TicksSample<R> && StoresBack<R> && ChecksState<R>;

// Res as mode M's coefficient step and ticks take it: limited to the mode's
// range (res_ranges.h), or as it stands where the mode has none.
template <Mode M, class T = float>
inline T resOf(T res) {
    constexpr ResRange range = resRangeOf(M);
    if constexpr (range.limits()) return limitPosition(res, range.low, range.high);
    return res;
}

// Runs samples start .. start + count - 1 of mode routine R (ModeRoutine)
// for mode M: R r(family) loads the locals from R's family, r.step runs only
// when a followed control changed, r.tick gives each sample's Out, r.store
// writes back.
// Step and tick see Res limited to M's range (resOf), taken once per step.
// The routine and the watch stay locals for the whole block (so the compiler
// keeps them in registers); the state check then runs once, on the stored
// state (runMode). runSamples is the loop without the check, for a routine
// that runs a block in parts.
//
// The samples after a step run in an inner loop whose only exit, besides the
// block's end, is a change of a followed control: with controls held, the
// loop the processor runs is the tick and one compare, laid out in one piece
// (the hint keeps the compiler from placing it elsewhere), and the step's
// code stays out of it.
template <ModeRoutine R, Mode M>
void runSamples(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    ControlWatch watch = m.watch;
    auto& family = m.family<typename R::Family>();
    R r(family);

    const auto followedChanged = [&](int32_t i) {
        if constexpr (R::FOLLOWS == Follow::cutoff)
            return io.cutoff[i] != watch.cutoffLast;
        else
            return watch.changed(io.cutoff[i], io.res[i]);
    };

    int32_t i = 0;
    bool changed = count > 0 && followedChanged(0);  // at sample i
    float res = resOf<M>(watch.resLast);             // the same until the next step
    while (i < count) {
        if (changed) {
            const Sample s{io.in[i], io.cutoff[i], io.res[i], io.svfPoles[i]};
            if constexpr (R::FOLLOWS == Follow::cutoff) {
                watch.cutoffLast = s.cutoff;
                r.step(Sample{s.in, s.cutoff, res, s.svfPoles});
            } else if constexpr (R::FOLLOWS == Follow::resApart) {
                const bool resChanged = watch.takeChangedRes(s.cutoff, s.res);
                res = resOf<M>(watch.resLast);
                r.step(Sample{s.in, s.cutoff, res, s.svfPoles}, resChanged);
            } else {
                watch.take(s.cutoff, s.res);
                res = resOf<M>(watch.resLast);
                r.step(Sample{s.in, s.cutoff, res, s.svfPoles});
            }
        }
        do {
            io.out[i] = r.tick(Sample{io.in[i], io.cutoff[i], res, io.svfPoles[i]});
            ++i;
        } while (__builtin_expect(i < count && !(changed = followedChanged(i)), 1));
    }

    m.watch = watch;
    r.store(family);
}

template <ModeRoutine R, Mode M>
void runMode(Module& m, int32_t start, int32_t count) {
    runSamples<R, M>(m, start, count);
    restartUnlessUsable(m, R::isUsable(m.family<typename R::Family>()));
}

// --- Locals that several routines share ---------------------------------------

// The bilinear ladder's coefficients and state, of a family F that keeps them
// as `coefs` and `ladder`.
struct LadderLocals {
    LadderCoefficients c;
    LadderState ladder;

    template <class F>
    explicit LadderLocals(F& f) : c(f.coefs), ladder(f.ladder) {}
    template <class F>
    void store(F& f) const {
        f.coefs = c;
        f.ladder = ladder;
    }
    template <class F>
    static bool isUsable(const F& f) {
        return f.ladder.isUsable();
    }
};

// The oversampler of factor N of a family F that keeps it as `frame2x` or
// `frame4x`.
template <int N, class F>
auto& oversamplerOf(F& f) {
    if constexpr (N == 2)
        return f.frame2x;
    else
        return f.frame4x;
}

// The oversampling frame of factor N: its constant coefficients and its
// state.
template <int N>
struct Frame {
    const dsp::LowpassCoefs<typename OversamplingState<N>::Sample> coefs;
    OversamplingState<N> over;

    template <class F>
    explicit Frame(F& f) : coefs(oversamplerOf<N>(f).coefs), over(oversamplerOf<N>(f).state) {}

    // One input sample x through `core` at N times the rate.
    template <class Core>
    float run(float x, Core&& core) {
        return over.run(coefs, x, core);
    }
    template <class F>
    void store(F& f) const {
        oversamplerOf<N>(f).state = over;
    }
    template <class F>
    static bool isUsable(const F& f) {
        return oversamplerOf<N>(f).state.isUsable();
    }
};

// A routine's shared locals (Base) with the oversampling frame of factor N
// beside them.
template <class Base, int N>
struct Oversampled : Base {
    Frame<N> frame;

    template <class F, class... BaseArgs>
    explicit Oversampled(F& f, BaseArgs... args) : Base(f, args...), frame(f) {}
    template <class F>
    void store(F& f) const {
        Base::store(f);
        frame.store(f);
    }
    template <class F>
    static bool isUsable(const F& f) {
        return Base::isUsable(f) && Frame<N>::isUsable(f);
    }
};

}  // namespace zq::filter
