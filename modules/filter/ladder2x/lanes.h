// The 2x ladder family's steps sample by sample: "*Mgd", "Mg*". Written over
// the sample type T, so that the modes' routines (T = float) and many
// channels side by side (T = dsp::Lanes<float, W>) run the same operations in
// the same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// "*Mgd": loop gain resScale * Res; the fourth stage is bent by y4^3 Res / 6,
// its only nonlinearity.
struct Mgd {
    static constexpr float OFFSET = 0.00395f;
    template <class T>
    static T feedback(T resScale, T res, T&) {
        return resScale * res;
    }
    template <class T>
    static T loopInput(const TanhTable&, T t) {
        return t;
    }
    template <class T>
    static T output(T& y4, T res) {
        y4 = y4 - (((y4 * y4) * y4) * res) * T(0.16666667f);
        return y4;
    }
};

// "Mg*": the loop input saturated to 4 tanh(t / 4); loop gain 0.935 Res
// resScale.
struct Mg {
    static constexpr float OFFSET = 0.0009f;
    template <class T>
    static T feedback(T resScale, T res, T& resScaled) {
        resScaled = res * T(0.935f);
        return resScaled * resScale;
    }
    template <class T>
    static T loopInput(const TanhTable& tanhTable, T t) {
        return saturateTanh4(tanhTable, t);
    }
    template <class T>
    static T output(T& y4, T) {
        return y4;
    }
};

// The coefficient step at `cutoff` and the mode's limited `res` into `c`
// (LadderCoefficients, or its fields over lanes): pole coefficient and
// resonance scale read at Cutoff minus the variant's offset, limited to
// 0 .. top.
template <class Variant, class T, class Coefficients>
inline void ladder2xStep(const PitchTable& poles, const PitchTable& scales, float top, T cutoff,
                         T res, Coefficients& c) {
    c.cutoffNorm = limitPosition(cutoff - T(Variant::OFFSET), 0.0f, top);
    setPole(poles, c.cutoffNorm, c.k, c.p);
    c.resScale = scales.at(c.cutoffNorm);
    c.feedback = Variant::feedback(c.resScale, res, c.resScaled);
}

// One sub-sample v at twice the rate: the loop input from v and the fourth
// stage's previous output, the four stages, the variant's output.
template <class Variant, class T, class Stages>
inline T ladder2xCore(const TanhTable& tanhTable, Stages& ladder, T& ladderIn, T v, T feedback, T k,
                      T p, T res) {
    ladderIn = Variant::loopInput(tanhTable, v - feedback * ladder.out[3]);
    ladder.template run<4>(ladderIn, k, p);
    return Variant::output(ladder.out[3], res);
}

}  // namespace zq::filter
