// The pole family's high-pass stages sample by sample, one-pole stages tuned
// by "ohp-pitch": "HP" runs four of them on the input limited to -2 .. 2, a
// band-pass three or four on the core's tap. Written over the sample type T,
// so that the modes' routines (T = float) and many channels side by side
// (T = dsp::Lanes<float, W>) run the same operations in the same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// The coefficient step: Cutoff limited to bottom .. top is the position of
// the pole. Over its own sample type C, so that channels sharing Cutoff and
// their watch can take one scalar step for all their lanes.
template <class C>
void highpassStep(const PitchTable& poles, C cutoff, float bottom, float top, C& k, C& p) {
    setPole(poles, limitPosition(cutoff, bottom, top), k, p);
}

// A band-pass's step: its high-pass stages sit at the core's position
// (already limited to 0 .. the band-pass top), raised to bottom.
template <class T>
void bandpassHighpassStep(const PitchTable& poles, T position, float bottom, T& k, T& p) {
    setPole(poles, dsp::select(position < T(bottom), T(bottom), position), k, p);
}

template <class T>
struct HighpassCascade {
    T k;  // pole coefficient of the stages
    T p;  // their input coefficient, (k + 1) / 2
    HighpassStateOf<T> hp;

    void step(const PitchTable& poles, T cutoff, float bottom, float top) {
        highpassStep(poles, cutoff, bottom, top, k, p);
    }
    // The first Stages stages on x as it comes.
    template <int Stages>
    T stages(T x) {
        hp.in = x;
        return hp.template run<Stages, highpass>(x, k, p);
    }
    // "HP"'s sample.
    T tick(T in) { return stages<4>(limit(in, -2.0f, 2.0f)); }
};

}  // namespace zq::filter
