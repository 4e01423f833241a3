// Panning over ZQ_LANE_WIDTH consecutive samples, compiled once per width
// like the distortion's (modules/distortion/lane_kernels.cpp).
#include <type_traits>

#include "multichannel.h"

namespace zq::panner {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// The module's sample: both inputs weighted, then Mix with that sample's
// gains; the last samples one at a time in lanes of copies.
template <OutputPairOf<L> (*Mix)(L, L, L, L, L)>
void panSamples(const LaneJob& j) {
    int32_t k = 0;
    for (; k + W <= j.count; k += W) {
        L xl, xr, ml, mr, lv, gl, gr;
        dsp::loadLanes(xl, j.inL + k);
        dsp::loadLanes(xr, j.inR + k);
        dsp::loadLanes(ml, j.mulL + k);
        dsp::loadLanes(mr, j.mulR + k);
        dsp::loadLanes(lv, j.level + k);
        dsp::loadLanes(gl, j.gainL + k);
        dsp::loadLanes(gr, j.gainR + k);
        const OutputPairOf<L> y = Mix(gl, gr, xl * ml, xr * mr, lv);
        dsp::storeLanes(y.left, j.outL + k);
        dsp::storeLanes(y.right, j.outR + k);
    }
    for (; k < j.count; ++k) {
        const OutputPairOf<L> y = Mix(L(j.gainL[k]), L(j.gainR[k]), L(j.inL[k]) * L(j.mulL[k]),
                                      L(j.inR[k]) * L(j.mulR[k]), L(j.level[k]));
        j.outL[k] = dsp::getLane(y.left, 0);
        j.outR[k] = dsp::getLane(y.right, 0);
    }
}

}  // namespace

template <>
void LaneKernels<W>::mono(const LaneJob& job) {
    panSamples<panMono<L>>(job);
}

template <>
void LaneKernels<W>::stereo(const LaneJob& job) {
    panSamples<turnStereo<L>>(job);
}

}  // namespace zq::panner
