// The single-stage modes' step and sample, written over the sample type T,
// so that the modes' routines (T = float) and many channels side by side
// (T = dsp::Lanes<float, W>) run the same operations in the same order. The
// step follows Cutoff and Res alone: channels sharing their controls and
// watches take it once in scalar code.
#pragma once

#include "stages.h"

namespace zq::filter {

// Res times this is the stage's resonance r: 0.86 for the low- and
// high-pass, 0.88 for the band-pass.
constexpr float singleStageResFactor(SvResponse response) {
    return response == SvResponse::band ? 0.88f : 0.86f;
}

// The stage's damping 1 - r, r = Res times `factor`, and its frequency
// coefficient at Cutoff limited to 0 .. top, capped for that damping.
template <class C>
inline void singleStageStep(SvCoefficientsOf<C>& c, const SvTable& volts, const SvTable& caps,
                            float top, float factor, C cutoff, C res) {
    c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
    const C r = res * C(factor);
    c.q1 = C(1.0f) - r;
    c.f1 = svCapFrequency(volts.at(c.cutoffNorm), caps, r);
}

// One sample: the stage's chosen response.
template <SvResponse Resp, class T>
inline T singleStageTick(SvStageOf<T>& one, const SvCoefficientsOf<T>& c, T in) {
    one.run(in, c.f1, c.q1);
    return svResponse<Resp>(one);
}

}  // namespace zq::filter
