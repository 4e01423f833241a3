// The 2x ladder family's modes on a group of channels: the job the
// many-channel processor fills from the channels' Ladder2xFamily and watch,
// and the kernels that run it (lane_kernels.cpp, compiled once per width).
#pragma once

#include <cstdint>

#include "../lane_jobs.h"
#include "oversampling.h"

namespace zq::filter {

class Module;

// The modes of the family, as the kernels tell them apart.
enum class Ladder2xLaneMode { Mgd, Mg };

// "*Mgd" or "Mg*" on a group of channels.
struct Ladder2xJob : ChannelGroup {
    Ladder2xLaneMode mode;
    PitchTable poles;
    PitchTable scales;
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
    PerLane ladderOut[4];
    PerLane ladderInPrev[4];
    PerLane upOut[7];  // the frame's filters: dsp::LowpassState y, x
    PerLane upIn[7];
    PerLane downOut[7];
    PerLane downIn[7];
    PerLane framePrev;
};

// The family's routines over W lanes, compiled once per width.
template <int W>
struct Ladder2xLaneKernels {
    static void ladder2x(Ladder2xJob& job);
};

// Mode `mode` on `lanes` channels of one group (each a Module of the
// many-channel processor) for `count` samples, from their families and
// watches and back, with the mode's state check after the block
// (multichannel_lanes.cpp).
void runLadder2xLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                      Ladder2xLaneMode mode);

}  // namespace zq::filter
