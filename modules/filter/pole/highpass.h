// "HP" sample by sample: four one-pole high-pass stages tuned by "ohp-pitch",
// on the input limited to -2 .. 2. Written over the sample type T, so that
// the mode's routine (T = float) and many channels side by side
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

template <class T>
struct HighpassCascade {
    T k;  // pole coefficient of the stages
    T p;  // their input coefficient, (k + 1) / 2
    HighpassStateOf<T> hp;

    void step(const PitchTable& poles, T cutoff, float bottom, float top) {
        highpassStep(poles, cutoff, bottom, top, k, p);
    }
    T tick(T in) {
        hp.in = limit(in, -2.0f, 2.0f);
        return hp.template run<4, highpass>(hp.in, k, p);
    }
};

}  // namespace zq::filter
