// The one-pole ladder family's "MgL", "MgL2*" and "MgLd*" on a group of
// channels: the jobs the many-channel processor fills from the
// channels' OnePoleFamily and watch, and the kernels that run them
// (lane_kernels.cpp, compiled once per width).
#pragma once

#include <cstdint>

#include "../lane_jobs.h"
#include "../state.h"

namespace zq::filter {

class Module;

// "MgL" on a group of channels.
struct OnePoleJob : ChannelGroup {
    LadderTable gains;
    LadderTable compensations;
    float top;
    float resFactor;

    // Read at the start and written back at the end.
    PerLane position;  // OnePoleCoefficients::cutoff
    PerLane scaledRes;
    PerLane g;
    PerLane comp;
    PerLane stage[4];
    PerLane clipPrev;
    PerLane clip;
    PerLane mean;  // OnePoleLadderState::out
};

// An oversampling frame of factor N, lane by lane: its resampling filters'
// histories in the frame's precision (OversamplingState) and the previous
// frame input.
template <int N>
struct OnePoleFrameArrays {
    using Sample = typename OversamplingState<N>::Sample;
    using PerLaneSample = Sample[dsp::MAX_LANES];
    PerLaneSample upY[7];
    PerLaneSample upX[7];
    PerLaneSample downY[7];
    PerLaneSample downX[7];
    PerLane prev;
};

// "MgL2*" or "MgLd*" (N = 4, saturateTanh15) on a group of channels.
template <int N>
struct OversampledOnePoleJob : OnePoleJob {
    TanhTable tanhTable;
    dsp::LowpassCoefs<typename OversamplingState<N>::Sample> frameCoefs;
    float drive;
    float outScale;

    // Read at the start and written back at the end.
    OnePoleFrameArrays<N> frame;
};

// The family's routines over W lanes, compiled once per width.
template <int W>
struct OnePoleLaneKernels {
    static void baseRate(OnePoleJob& job);
    static void oversampled4x(OversampledOnePoleJob<4>& job);
};

// The family's modes that run in lanes.
enum class OnePoleLaneMode { MgL, MgL2, MgLd };

// Mode `mode` on `lanes` channels of one group (each a Module of the
// many-channel processor) for `count` samples, from their families and
// watches and back, with the mode's state check after the block
// (multichannel_lanes.cpp).
void runOnePoleLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                     OnePoleLaneMode mode);

}  // namespace zq::filter
