// The bilinear ladder family's steps sample by sample: "NoRes", "LoM", "Hq"
// and "HqM". Written over the sample type T, so that the modes' routines
// (T = float) and many channels side by side (T = dsp::Lanes<float, W>) run
// the same operations in the same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// Cutoff limited to 0 .. top is the table position; k is read from "ok0-pitch"
// there.
template <class T>
inline void ladderCutoffStep(const PitchTable& poles, T cutoff, float top, T& position, T& k,
                             T& p) {
    position = limitPosition(cutoff, 0.0f, top);
    setPole(poles, position, k, p);
}

// "LoM": loop gain Res 0.171 times the resonance scale.
template <class T>
inline T lowerFeedback(T resScale, T res) {
    return (res * T(0.171f)) * resScale;
}

// "LoM"'s loop input: In / (Res + 1) - y4 * feedback, with y4 of the previous
// sample, limited to -2 .. 2.
template <class T>
inline T lowerLoopInput(T in, T res, T feedback, T y4) {
    return limit(in / (res + T(1.0f)) - y4 * feedback, -2.0f, 2.0f);
}

// Above |x| = 0.5 the loop input is bent by x^3 / 6 * depth.
template <class T>
inline T softSaturate(T x, T depth) {
    return dsp::select(dsp::absolute(x) > T(0.5f), x - (((x * x) * x) * T(0.16666667f)) * depth, x);
}

// "Hq": the resonant cascade's loop input limited to -15 .. 15; the two
// cascades mixed 85 : 15 while Res > 0.
struct Hq {
    static constexpr float LOOP_LIMIT = 15.0f;
    template <class T>
    static T feedback(T resScale, T res) {
        return (resScale * res) * T(0.9f);
    }
    template <class T>
    static T plainInput(T x) {
        return x;
    }
    template <class T>
    static T mix(T resonant, T plain, T res) {
        return dsp::select(res > T(0.0f), (resonant - plain) * T(0.15f) + plain, plain);
    }
};

// "HqM": both inputs limited to -1.5 .. 1.5 and a Res-weighted mix,
// Out = (3.2 Res y4 + z4) / (2 Res + 1).
struct HqM {
    static constexpr float LOOP_LIMIT = 1.5f;
    template <class T>
    static T feedback(T resScale, T res) {
        return (res * T(0.74f)) * resScale;
    }
    template <class T>
    static T plainInput(T x) {
        return limit(x, -1.5f, 1.5f);
    }
    template <class T>
    static T mix(T resonant, T plain, T res) {
        return ((res * resonant) * T(3.2f) + plain) / (res * T(2.0f) + T(1.0f));
    }
};

// The twin cascades' resonant loop input, formed from the unlimited input:
// In - feedback y4, limited to the variant's range, then bent by Res 0.015.
template <class Variant, class T>
inline T twinLoopInput(T in, T res, T feedback, T y4) {
    return softSaturate(limit(in - feedback * y4, -Variant::LOOP_LIMIT, Variant::LOOP_LIMIT),
                        res * T(0.015f));
}

// The resonant cascade runs only while Res > 0; otherwise it stands still and
// keeps its values.
template <class T>
inline auto twinResonates(T res) {
    return res > T(0.0f);
}

}  // namespace zq::filter
