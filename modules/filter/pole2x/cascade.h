// The 2x pole family's steps sample by sample: "LP18*", "LP18d*". Written
// over the sample type T, so that the modes' routines (T = float) and many
// channels side by side (T = dsp::Lanes<float, W>) run the same operations in
// the same order.
#pragma once

#include "stages.h"

namespace zq::filter {

// The coefficients a step sets, as LadderCoefficients names them.
template <class T>
struct Pole2xCoefficients {
    T cutoffNorm;  // Cutoff limited to 0 .. top: the table position
    T k;
    T p;
    T resScale;   // "or0_18_bo" at the position
    T feedback;   // loop gain
    T resScaled;  // "LP18d*": Res 0.2; "LP18*" leaves it as it is

    // The coefficient step at Cutoff and Res. "LP18d*" feeds back resScale
    // times Res 0.2, "LP18*" Res 0.171 times resScale.
    template <bool Driven>
    void step(const PoleTable& poles, const PoleTable& scales, T cutoff, T res, float top) {
        if constexpr (Driven) resScaled = res * T(0.2f);
        cutoffNorm = limitPosition(cutoff, 0.0f, top);
        setPole(poles, cutoffNorm, k, p);
        resScale = scales.at(cutoffNorm);
        if constexpr (Driven) {
            feedback = resScale * resScaled;
        } else {
            feedback = (res * T(0.171f)) * resScale;
        }
    }
};

// The frame input: In raised by 6.65 times the loop's Res weight ("LP18d*":
// In 3 and Res 0.2).
template <bool Driven, class T>
inline T pole2xFrameInput(T in, T res, T resScaled) {
    if constexpr (Driven) {
        return (resScaled * T(6.65f) + T(1.0f)) * (in * T(3.0f));
    } else {
        return (res * T(6.65f) + T(1.0f)) * in;
    }
}

// "LP18d*" halves the frame's output.
template <bool Driven, class T>
inline T pole2xOutput(T y) {
    if constexpr (Driven) return y * T(0.5f);
    return y;
}

// The three stages at twice the rate. Both sub-samples of a frame sample
// take as the stages' previous inputs those of the frame sample before; only
// after the frame sample do they become the last sub-sample's inputs.
template <class T>
struct Pole2xCascade {
    T in;         // the loop input of the last sub-sample
    T out[3];     // each stage's last output
    T inPrev[3];  // each stage's input at the previous frame sample

    // One sub-sample v: t = v / (Res + 1) - feedback y3, with y3 of the
    // previous sub-sample, through 4 tanh(t / 4) into the stages.
    T subSample(const TanhTable& tanhTable, T v, T res, T feedback, T k, T p) {
        const T t = v / (res + T(1.0f)) - feedback * out[2];
        in = saturateTanh4(tanhTable, t);
        out[0] = bilinear(in, inPrev[0], out[0], k, p);
        out[1] = bilinear(out[0], inPrev[1], out[1], k, p);
        out[2] = bilinear(out[1], inPrev[2], out[2], k, p);
        return out[2];
    }

    // After the frame sample: each stage's input of the last sub-sample.
    void renew() {
        inPrev[0] = in;
        inPrev[1] = out[0];
        inPrev[2] = out[1];
    }
};

}  // namespace zq::filter
