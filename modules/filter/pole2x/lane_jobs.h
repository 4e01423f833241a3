// The 2x pole family's modes on a group of channels: the job the
// many-channel processor fills from the channels' Pole2xFamily and watch, and
// the kernels that run it (lane_kernels.cpp, compiled once per width).
#pragma once

#include <cstdint>

#include "../lane_jobs.h"
#include "oversampling.h"

namespace zq::filter {

class Module;

// The modes of the family, as the kernels tell them apart.
enum class Pole2xLaneMode { LP18Over, LP18dOver };

// A resampling filter's histories, lane by lane.
struct LowpassArrays {
    PerLane y[7];
    PerLane x[7];
};

// "LP18*" or "LP18d*" on a group of channels.
struct Pole2xJob : ChannelGroup {
    Pole2xLaneMode mode;
    PoleTable poles;
    PoleTable scales;
    TanhTable tanhTable;
    float top;
    dsp::LowpassCoefs<float> frameCoefs;

    // Read at the start and written back at the end.
    PerLane position;  // LadderCoefficients::cutoffNorm
    PerLane k;
    PerLane p;
    PerLane resScale;
    PerLane feedback;
    PerLane resScaled;
    PerLane ladderIn;
    PerLane ladderOut[3];
    PerLane ladderInPrev[3];
    LowpassArrays up;
    LowpassArrays down;
    PerLane framePrev;
};

// The family's routines over W lanes, compiled once per width.
template <int W>
struct Pole2xLaneKernels {
    static void cascade(Pole2xJob& job);
};

// Mode `mode` on `lanes` channels of one group (each a Module of the
// many-channel processor) for `count` samples, from their families and
// watches and back, with the mode's state check after the block
// (multichannel_lanes.cpp).
void runPole2xLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    Pole2xLaneMode mode);

}  // namespace zq::filter
