// The bilinear ladder family's modes on a group of channels: the job the
// many-channel processor fills from the channels' LadderFamily and watch, and
// the kernels that run it (lane_kernels.cpp, compiled once per width).
#pragma once

#include <cstdint>

#include "../lane_jobs.h"

namespace zq::filter {

class Module;

// The modes of the family, as the kernels tell them apart.
enum class LadderLaneMode { NoRes, LoM, Hq, HqM };

// "NoRes", "LoM", "Hq" or "HqM" on a group of channels.
struct LadderJob : ChannelGroup {
    LadderLaneMode mode;
    PitchTable poles;
    PitchTable scales;  // the mode's resonance scale ("NoRes" reads none)
    float top;
    float resLow;  // the mode's Res range (res_ranges.h)
    float resHigh;

    // Read at the start and written back at the end.
    PerLane position;  // LadderCoefficients::cutoffNorm
    PerLane k;
    PerLane p;
    PerLane resScale;
    PerLane feedback;
    PerLane ladderIn;
    PerLane ladderOut[4];
    PerLane ladderInPrev[4];
    PerLane plainIn;  // "Hq", "HqM": the plain cascade
    PerLane plainOut[4];
    PerLane plainInPrev[4];
};

// The family's routines over W lanes, compiled once per width.
template <int W>
struct LadderLaneKernels {
    static void ladder(LadderJob& job);
};

// Mode `mode` on `lanes` channels of one group (each a Module of the
// many-channel processor) for `count` samples, from their families and
// watches and back, with the mode's state check after the block
// (multichannel_lanes.cpp).
void runLadderLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    LadderLaneMode mode);

}  // namespace zq::filter
