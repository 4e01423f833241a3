// The one-pole ladder family's steps sample by sample: "MgL". Written over
// the sample type T, so that the mode's routine (T = float) and many channels
// side by side (T = dsp::Lanes<float, W>) run the same operations in the
// same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// "MgL"'s resonance factor.
inline constexpr float BASE_RATE_RES_FACTOR = 0.88f;

// The coefficient step: Res times the mode's factor; Cutoff limited to
// 0 .. top is the position of gain and compensation.
template <class T>
inline void onePoleStep(const LadderTable& gains, const LadderTable& compensations, T cutoff, T res,
                        float top, float resFactor, T& scaledRes, T& position, T& comp, T& g) {
    scaledRes = res * T(resFactor);
    position = limitPosition(cutoff, 0.0f, top);
    comp = compensations.at(position);
    g = gains.at(position);
}

// One-pole stage of "MgL": s += g (x - s).
template <class T>
inline T onePole(T x, T s, T g) {
    return (x - s) * g + s;
}

// One sample of "MgL": u = In - 4 Res comp out, with out of the previous
// sample, through the four stages; the fourth is clipped to -2 .. 2 (the
// stage itself keeps the unclipped value) and averaged over two samples, and
// that mean is both Out and the loop source.
template <class T>
inline T baseRateOnePoleTick(T in, T res, T comp, T g, T (&stage)[4], T& clipPrev, T& clip,
                             T& out) {
    const T u = in - ((res * T(4.0f)) * out) * comp;
    stage[0] = onePole(u, stage[0], g);
    stage[1] = onePole(stage[0], stage[1], g);
    stage[2] = onePole(stage[1], stage[2], g);
    stage[3] = onePole(stage[2], stage[3], g);
    clip = limit(stage[3], -2.0f, 2.0f);
    out = (clipPrev + clip) * T(0.5f);
    clipPrev = clip;
    return out;
}

}  // namespace zq::filter
