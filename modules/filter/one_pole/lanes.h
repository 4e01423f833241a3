// The one-pole ladder family's steps sample by sample: "MgL" and the
// sub-sample of "MgL2*", "MgL3*", "MgLd*". Written over
// the sample type T, so that the mode's routine (T = float) and many channels
// side by side (T = dsp::Lanes<float, W>) run the same operations in the
// same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// "MgL"'s resonance factor.
inline constexpr float BASE_RATE_RES_FACTOR = 0.88f;

// The oversampled ladders' constants: the resonance factor, and the drive
// into the frame and the scale of its result.
struct OversampledOnePoleConstants {
    float resFactor;
    float drive;
    float outScale;
};
inline constexpr OversampledOnePoleConstants MGL2_CONSTANTS = {1.105272f, 1.0f, 1.0f};
// "MgL2*" driven three times harder, at half the output level.
inline constexpr OversampledOnePoleConstants MGLD_CONSTANTS = {1.105272f, 3.0f, 0.5f};
inline constexpr OversampledOnePoleConstants MGL3_CONSTANTS = {1.05264f, 1.0f, 1.0f};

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

// One sub-sample of the oversampled ladders on the frame's value v: every
// stage moves by g toward its saturated input from its own saturated value,
// s += g (F(x) - F(s)), with x = v - 4 Res comp out and out of the previous
// sub-sample. The fourth stage is not clipped (unlike "MgL"): the mean of its
// last two values is both the result and the loop source. F is the mode's
// saturator over T (stages.h).
template <class T, class Saturate>
inline T oversampledOnePoleTick(T v, T res, T comp, T g, T (&stage)[4], T& clipPrev, T& clip,
                                T& out, Saturate&& F) {
    const T x = v - ((res * T(4.0f)) * out) * comp;
    stage[0] = (F(x) - F(stage[0])) * g + stage[0];
    stage[1] = (F(stage[0]) - F(stage[1])) * g + stage[1];
    stage[2] = (F(stage[1]) - F(stage[2])) * g + stage[2];
    stage[3] = (F(stage[2]) - F(stage[3])) * g + stage[3];
    clip = stage[3];
    out = (clipPrev + clip) * T(0.5f);
    clipPrev = clip;
    return out;
}

}  // namespace zq::filter
