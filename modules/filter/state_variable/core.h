// The state-variable family's steps and samples, written over the sample type
// T, so that the modes' routines (T = float) and many channels side by side
// (T = dsp::Lanes<float, W>) run the same operations in the same order.
//
// A coefficient step has a part that follows Cutoff (and Res) alone, over its
// own sample type C, which channels sharing their controls and watches take
// once in scalar code, and a part that also follows each channel's level
// detector.
#pragma once

#include <cstdint>

#include "family.h"
#include "stages.h"

namespace zq::filter {

// The "Rsv" level and make-up factors from their 22-entry tables, read at
// Res * 20 with interpolation. Res is not limited by the algorithm, so the
// position follows the module's rule for table positions: NaN and anything
// below 0 read entry 0, anything above 20 reads entry 20 (weight 0 on entry
// 21). Every Res the tables cover reads unchanged: the last two entries are
// equal, so positions 20 .. 21 give entry 20 either way.
template <class C>
inline void rsvFactors(const float* levels, const float* makeups, C res, C& level, C& makeup) {
    level = dsp::readAt(levels, RSV_TABLE_SIZE, res * C(20.0f));
    makeup = dsp::readAt(makeups, RSV_TABLE_SIZE, res * C(20.0f));
}

// "Sv*": the stages' dampings from Res lowered by the level detector's
// reduction `duck`, and their frequency coefficients f capped for them.
template <SvResponse Resp, class T>
inline void svDampings(SvCoefficientsOf<T>& c, const SvTable& caps, T f, T res, T duck) {
    if constexpr (Resp == SvResponse::reject) {
        // The notch keeps a damping between 0.18 (Res 0) and 0.05 (Res 1).
        const T r = ((res * T(0.13f)) + T(0.82f)) * (T(1.0f) - duck);
        c.q1 = T(1.0f) - r;
        c.q2 = T(1.0f) - r;
        c.f1 = svCapFrequency(f, caps, r);
        c.f2 = c.f1;
    } else {
        // Stage 2 is damped more than stage 1, by r^2.
        const T r = (res * T(0.98f)) * (T(1.0f) - duck);
        const T r2 = r - r * r;
        c.q1 = T(1.0f) - r;
        c.q2 = T(1.0f) - r2;
        c.f1 = svCapFrequency(f, caps, r);
        c.f2 = svCapFrequency(f, caps, r2);
    }
}

// "RsvLp", "RsvHp", "RsvBp": stage 1's damping from Res lowered by `duck`
// and its capped frequency coefficient; stage 2 has damping 1, so its
// coefficient follows Cutoff alone (rsvSecondFrequency).
template <class T>
inline void rsvFirstStage(SvCoefficientsOf<T>& c, const SvTable& caps, T f, T res, T duck) {
    const T r = (res * T(0.996f)) * (T(1.0f) - duck);
    c.q1 = T(1.0f) - r;
    c.f1 = svCapFrequency(f, caps, r);
}
template <class C>
inline C rsvSecondFrequency(const SvTable& caps, C f) {
    return svCapFrequency(f, caps, C(0.0f));
}

// The stages' outputs t1, t2 cross-faded by "SVF Poles".
template <class T>
inline T crossFade(T t1, T t2, T poles) {
    return (t2 - t1) * poles + t1;
}

// One sample of "Sv*": both stages resonate, the second filtering the first
// one's response.
template <SvResponse Resp, class T>
inline T svPairTick(SvPairStateOf<T>& sv, const SvCoefficientsOf<T>& c, T in, T poles) {
    sv.one.run(in, c.f1, c.q1);
    const T t1 = svResponse<Resp>(sv.one);
    sv.two.run(t1, c.f2, c.q2);
    sv.lastOut = crossFade(t1, svResponse<Resp>(sv.two), poles);
    return sv.lastOut;
}

// One sample of "RsvLp", "RsvHp", "RsvBp": stage 1 on a quarter of the input
// with its low-pass state held to -50 .. 50, stage 2 fully damped.
template <SvResponse Resp, class T>
inline T rsvTick(SvPairStateOf<T>& sv, const SvCoefficientsOf<T>& c, T in, T poles) {
    sv.one.runBoundedLow(in * T(0.25f), c.f1, c.q1, 50.0f);
    const T t1 = svResponse<Resp>(sv.one);
    sv.two.run(t1, c.f2, T(1.0f));
    // The detector sees the level before the factor 4 (which undoes the
    // input's 0.25) and before the make-up.
    sv.lastOut = crossFade(t1, svResponse<Resp>(sv.two), poles * T(0.98f)) * c.rsvLevel;
    return (sv.lastOut * T(4.0f)) * c.rsvMakeup;
}

// One sample of "RsvBr": two fully damped notches in series.
template <class T>
inline T doubleNotchTick(SvPairStateOf<T>& sv, const SvCoefficientsOf<T>& c, T in, T poles) {
    sv.one.run(in, c.f1, T(1.0f));
    const T notch1 = sv.one.reject();
    sv.two.run(notch1, c.f2, T(1.0f));
    sv.lastOut = crossFade(notch1, sv.two.reject(), poles);
    return sv.lastOut;
}

}  // namespace zq::filter
