// The filter's routines over lanes, as the many-channel processor hands them
// one group of channels: the channels' buffers, and their state and control
// watch moved lane by lane into plain arrays, so that the kernels (compiled
// once per width, lane_kernels.cpp) reach no scalar code of the module.
#pragma once

#include <array>
#include <cstdint>

#include "planar.h"
#include "tables.h"

namespace zq::filter {

// Per lane: one channel's value.
using PerLane = float[dsp::MAX_LANES];
// The same as a value type: the sample type T of a struct of state or
// coefficients written over T (state.h), which a job holds per lane.
using PerLaneValues = std::array<float, dsp::MAX_LANES>;

// What every job holds: a group of channels' buffers, `count` samples from
// sample 0, and their control watches.
struct ChannelGroup {
    int lanes;
    const float* in[dsp::MAX_LANES];
    const float* cutoff[dsp::MAX_LANES];
    const float* res[dsp::MAX_LANES];
    float* out[dsp::MAX_LANES];
    int32_t count;
    // Every lane reads Cutoff and Res from one buffer and its watch holds
    // lane 0's bits: every step is then lane 0's, and stays so, taken once in
    // scalar code for the whole group.
    bool sharedStep;

    // Read at the start and written back at the end.
    PerLane cutoffLast;
    PerLane resLast;
};

// "HP" on a group of channels.
struct HighpassJob : ChannelGroup {
    PitchTable poles;
    float bottom;
    float top;

    // Read at the start and written back at the end.
    PerLane k;
    PerLane p;
    PerLane stateIn;
    PerLane stageOut[4];
    PerLane stageInPrev[4];
};

// "LP18", "LP12" or "LP6" on a group of channels.
struct PoleLowpassJob : ChannelGroup {
    int tap;  // the core stage the mode takes its output from: 3, 2 or 1
    PoleTable poles;
    PoleTable scales;
    float top;
    float resLow;  // the mode's Res range (res_ranges.h)
    float resHigh;

    // Read at the start and written back at the end.
    PerLane k;
    PerLane p;
    PerLane resScale;
    PerLane feedback;
    PerLane stateIn;
    PerLane stageOut[3];
    PerLane stageInPrev[3];
};

// The routines over W lanes, compiled once per width.
template <int W>
struct LaneKernels {
    static void highpass(HighpassJob& job);
    static void poleLowpass(PoleLowpassJob& job);
};

}  // namespace zq::filter
