// The pole family's resonant core sample by sample: three bilinear stages in
// a loop tuned by "ok0_18_b"/"or0_18_b". Written over the sample type T, so
// that the modes' routines (T = float) and many channels side by side
// (T = dsp::Lanes<float, W>) run the same operations in the same order.
#pragma once

#include "stages.h"

namespace zq::filter {

template <class T>
struct PoleCoreCoefficients {
    T k;         // pole coefficient of the stages
    T p;         // their input coefficient, (k + 1) / 2
    T resScale;  // "or0_18_b" at the position
    T feedback;  // loop gain: Res 0.171 times resScale

    // The coefficient step at Cutoff limited to 0 .. top; returns that
    // position, which a band-pass's high-pass stages take as well.
    T step(const PoleTable& poles, const PoleTable& scales, T cutoff, T res, float top) {
        const T position = limitPosition(cutoff, 0.0f, top);
        setPole(poles, position, k, p);
        resScale = scales.at(position);
        feedback = (res * T(0.171f)) * resScale;
        return position;
    }
};

// The core's input: In raised with the resonance, by (6.65 Res + 1) /
// (Res + 1), less y3 of the previous sample fed back, limited to -2 .. 2.
template <class T>
T poleCoreInput(T in, T res, T feedback, T y3) {
    return limit((((res * T(6.65f)) + T(1.0f)) * in) / (res + T(1.0f)) - feedback * y3, -2.0f,
                 2.0f);
}

// The 12 and 6 dB taps are scaled by (1 - Res / 2).
template <class T>
T poleTapScaled(T y, T res) {
    return (T(1.0f) - res * T(0.5f)) * y;
}

}  // namespace zq::filter
