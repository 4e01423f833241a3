// The mix over ZQ_LANE_WIDTH consecutive samples, compiled once per width
// like the distortion's (modules/distortion/lane_kernels.cpp).
#include <type_traits>

#include "multichannel.h"

namespace zq::mixer {

template <>
void LaneKernels<ZQ_LANE_WIDTH>::mix(const float* in, const float* mix, const float* mul,
                                     float* out, int32_t count) {
    constexpr int W = ZQ_LANE_WIDTH;
    using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;
    int32_t k = 0;
    for (; k + W <= count; k += W) {
        L x, m, g;
        dsp::loadLanes(x, in + k);
        dsp::loadLanes(m, mix + k);
        dsp::loadLanes(g, mul + k);
        dsp::storeLanes(blend(x, m, g), out + k);
    }
    // The last samples one at a time, in lanes of copies.
    for (; k < count; ++k) out[k] = dsp::getLane(blend(L(in[k]), L(mix[k]), L(mul[k])), 0);
}

}  // namespace zq::mixer
