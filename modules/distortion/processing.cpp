#include "distortion.h"

namespace zq::distortion {

Block Module::blockAt(int32_t start) const {
    return {inBuf + start,         boostInBuf + start, levelBuf + start,    softBuf + start,
            distortionBuf + start, gainBuf + start,    boostOutBuf + start, outBuf + start};
}

void Module::processNone(int32_t start, int32_t count) {
    const Block b = blockAt(start);
    for (int32_t k = 0; k < count; ++k)
        b.out[k] = gainStage(b.in[k], b.boostIn[k], b.level[k], b.gain[k], b.boostOut[k]);
}

template <float* Module::*Curve>
void Module::processShaped(int32_t start, int32_t count) {
    const float* expCurve = tableExp;
    const float* curve = this->*Curve;
    const Block b = blockAt(start);
    for (int32_t k = 0; k < count; ++k) {
        const float x = (b.in[k] * b.boostIn[k]) * b.level[k];
        const float y = shaper(expCurve, curve, x, b.soft[k], b.distortion[k]);
        b.out[k] = outputStage(y, b.boostOut[k], b.gain[k]);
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
    float prev = oversampling.drivenPrev;
    const Block b = blockAt(start);
    for (int32_t k = 0; k < count; ++k) {
        const float lv = b.level[k];
        const float sf = b.soft[k];
        const float dist = b.distortion[k];
        const float x = b.in[k] * b.boostIn[k];
        const float z = dsp::oversample<N>(c, up, down, prev, x, [&](float v) {
            return shaper(expCurve, curve, v * lv, sf, dist);
        });
        b.out[k] = outputStage(z, b.boostOut[k], b.gain[k]);
    }
    // A NaN or an infinity in the filters would stay there for good, an
    // absurd finite value for minutes; the next block then starts from clean
    // filters, as after a change of shape.
    if (!dsp::historyIsUsable(up) || !dsp::historyIsUsable(down) || !dsp::allUsable(prev)) {
        clearOversampling();
        return;
    }
    upState = up;
    downState = down;
    oversampling.drivenPrev = prev;
}

template <float* Module::*Curve>
void Module::processShapedX2(int32_t start, int32_t count) {
    shapeOversampled<2>(this->*Curve, coefs2x, oversampling.up2x, oversampling.down2x, start,
                        count);
}

template <float* Module::*Curve>
void Module::processShapedX4(int32_t start, int32_t count) {
    shapeOversampled<4>(this->*Curve, coefs4x, oversampling.up4x, oversampling.down4x, start,
                        count);
}

ProcessRoutine Module::routineFor(int16_t shape, int16_t over) {
    using M = Module;
    // Rows: "Shape" None, Sine, -Exp, Tanh; columns: "over" off, x2, x4.
    // The gain stage has no oversampled form.
    static constexpr ProcessRoutine ROUTINES[4][3] = {
        {&routine<M, &M::processNone>, &routine<M, &M::processNone>, &routine<M, &M::processNone>},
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
