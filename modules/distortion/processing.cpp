#include "distortion.h"

namespace zq::distortion {

void Module::processNone(int32_t start, int32_t count) {
    const float* in = inBuf + start;
    const float* boostIn = boostInBuf + start;
    const float* level = levelBuf + start;
    const float* gain = gainBuf + start;
    const float* boostOut = boostOutBuf + start;
    float* out = outBuf + start;
    for (int32_t k = 0; k < count; ++k) {
        const float bo = boostOut[k];
        out[k] = silentAtZeroBoostOut(bo, (((in[k] * boostIn[k]) * level[k]) * gain[k]) / bo);
    }
}

template <float* Module::*Curve>
void Module::processShaped(int32_t start, int32_t count) {
    const float* expCurve = tableExp;
    const float* curve = this->*Curve;
    const float* in = inBuf + start;
    const float* boostIn = boostInBuf + start;
    const float* level = levelBuf + start;
    const float* soft = softBuf + start;
    const float* distortion = distortionBuf + start;
    const float* gain = gainBuf + start;
    const float* boostOut = boostOutBuf + start;
    float* out = outBuf + start;
    for (int32_t k = 0; k < count; ++k) {
        const float x = (in[k] * boostIn[k]) * level[k];
        const float y = shaper(expCurve, curve, x, soft[k], distortion[k]);
        const float bo = boostOut[k];
        out[k] = silentAtZeroBoostOut(bo, (y / bo) * gain[k]);
    }
}

// "Level" scales each upsampled value, so it acts after interpolation and
// filtering; all controls keep the value of sample k for its sub-samples.
template <int N, class T>
void Module::shapeOversampled(const float* curve, const dsp::LowpassCoefs<T>& coefs,
                              dsp::LowpassState<T>& upState, dsp::LowpassState<T>& downState,
                              int32_t start, int32_t count) {
    const float* expCurve = tableExp;
    const dsp::LowpassCoefs<T> c = coefs;
    dsp::LowpassState<T> up = upState;
    dsp::LowpassState<T> down = downState;
    float prev = drivenPrev;
    const float* in = inBuf + start;
    const float* boostIn = boostInBuf + start;
    const float* level = levelBuf + start;
    const float* soft = softBuf + start;
    const float* distortion = distortionBuf + start;
    const float* gain = gainBuf + start;
    const float* boostOut = boostOutBuf + start;
    float* out = outBuf + start;
    for (int32_t k = 0; k < count; ++k) {
        const float lv = level[k];
        const float sf = soft[k];
        const float dist = distortion[k];
        const float x = in[k] * boostIn[k];
        const float z = dsp::oversample<N>(c, up, down, prev, x, [&](float v) {
            return shaper(expCurve, curve, v * lv, sf, dist);
        });
        const float bo = boostOut[k];
        out[k] = silentAtZeroBoostOut(bo, (z / bo) * gain[k]);
    }
    upState = up;
    downState = down;
    drivenPrev = prev;
}

template <float* Module::*Curve>
void Module::processShapedX2(int32_t start, int32_t count) {
    shapeOversampled<2>(this->*Curve, coefs2x, up2x, down2x, start, count);
}

template <float* Module::*Curve>
void Module::processShapedX4(int32_t start, int32_t count) {
    shapeOversampled<4>(this->*Curve, coefs4x, up4x, down4x, start, count);
}

ProcessRoutine Module::routineFor(int16_t shape, int16_t over) {
    using M = Module;
    // Rows: "Shape" None, Sine, -Exp, Tanh; columns: "over" off, x2, x4.
    // The gain stage has no oversampled form.
    static constexpr ProcessRoutine ROUTINES[4][3] = {
        {&routine<M, &M::processNone>, &routine<M, &M::processNone>,
         &routine<M, &M::processNone>},
        {&routine<M, &M::processShaped<&M::tableSine>>,
         &routine<M, &M::processShapedX2<&M::tableSine>>,
         &routine<M, &M::processShapedX4<&M::tableSine>>},
        {&routine<M, &M::processShaped<&M::tableExpInv>>,
         &routine<M, &M::processShapedX2<&M::tableExpInv>>,
         &routine<M, &M::processShapedX4<&M::tableExpInv>>},
        {&routine<M, &M::processShaped<&M::tableTanh>>,
         &routine<M, &M::processShapedX2<&M::tableTanh>>,
         &routine<M, &M::processShapedX4<&M::tableTanh>>},
    };
    if (shape < 0 || shape > 3 || over < 0 || over > 2) return nullptr;
    return ROUTINES[shape][over];
}

}  // namespace zq::distortion
