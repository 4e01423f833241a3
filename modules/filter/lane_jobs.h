// The filter's routines over lanes, as the many-channel processor hands them
// one group of channels: the channels' buffers, and their state and control
// watch moved lane by lane into plain arrays, so that the kernels (compiled
// once per width, lane_kernels.cpp) reach no scalar code of the module.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "planar.h"
#include "tables.h"

namespace zq::filter {

class Module;

// Calls run(std::integral_constant<int, W>{}) for the kernels of `width`
// lanes: W = 8 where the 8-lane kernels are built and asked for, else 4.
template <class Run>
void atWidth([[maybe_unused]] int width, Run&& run) {
#if ZQ_HAVE_LANES_8
    if (width == 8) {
        run(std::integral_constant<int, 8>{});
        return;
    }
#endif
    run(std::integral_constant<int, 4>{});
}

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
    // Every lane's Cutoff and Res hold lane 0's samples and its watch holds
    // lane 0's bits: every step is then lane 0's, and stays so, taken once in
    // scalar code for the whole group from lane 0's buffers.
    bool sharedStep;

    // Read at the start and written back at the end.
    PerLane cutoffLast;
    PerLane resLast;
};

// The group's buffers from sample `start` and its watches into `job`, and
// whether its step can be taken once for every lane (multichannel.cpp).
void loadGroup(ChannelGroup& job, Module* const* group, int lanes, int32_t start, int32_t count);
// Lane i's watch back to channel i.
void storeWatch(const ChannelGroup& job, int i, Module& m);

// The pole family's high-pass stages, lane by lane: their coefficients and
// state ("HP", and a band-pass's stages after the core's tap).
struct HighpassArrays {
    PerLane k;
    PerLane p;
    PerLane stateIn;
    PerLane stageOut[4];
    PerLane stageInPrev[4];
};

// The pole core, lane by lane: its coefficients and its three stages.
struct PoleCoreArrays {
    PerLane k;
    PerLane p;
    PerLane resScale;
    PerLane feedback;
    PerLane stateIn;
    PerLane stageOut[3];
    PerLane stageInPrev[3];
};

// "HP" on a group of channels.
struct HighpassJob : ChannelGroup {
    PitchTable poles;
    float bottom;
    float top;

    // Read at the start and written back at the end.
    HighpassArrays hp;
};

// "LP18", "LP12" or "LP6" on a group of channels, and the core of a
// band-pass.
struct PoleLowpassJob : ChannelGroup {
    int tap;  // the core stage the mode takes its output from: 3, 2 or 1
    PoleTable poles;
    PoleTable scales;
    float top;
    float resLow;  // the mode's Res range (res_ranges.h)
    float resHigh;

    // Read at the start and written back at the end.
    PoleCoreArrays core;
};

// "BP18a" .. "BP6b" on a group of channels: the core, then its high-pass
// stages on the tap.
struct PoleBandpassJob : PoleLowpassJob {
    int highpassStages;  // 4 ("a") or 3 ("b"); a "b" mode leaves the fourth as it is
    PitchTable hpPoles;
    float bottom;  // the high-pass stages' lowest position

    // Read at the start and written back at the end.
    HighpassArrays hp;
};

// The routines over W lanes, compiled once per width.
template <int W>
struct LaneKernels {
    static void highpass(HighpassJob& job);
    static void poleLowpass(PoleLowpassJob& job);
    static void poleBandpass(PoleBandpassJob& job);
    static void through(const ChannelGroup& job);
};

}  // namespace zq::filter
