// The one-pole ladder family's "MgL" on a group of channels: the job the
// many-channel processor fills from the channels' OnePoleFamily and watch,
// and the kernels that run it (lane_kernels.cpp, compiled once per width).
#pragma once

#include <cstdint>

#include "../lane_jobs.h"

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

// The family's routines over W lanes, compiled once per width.
template <int W>
struct OnePoleLaneKernels {
    static void baseRate(OnePoleJob& job);
};

// "MgL" on `lanes` channels of one group (each a Module of the many-channel
// processor) for `count` samples, from their families and watches and back,
// with the mode's state check after the block (multichannel_lanes.cpp).
void runOnePoleLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count);

}  // namespace zq::filter
