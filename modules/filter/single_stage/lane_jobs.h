// The single-stage modes on a group of channels, as the many-channel
// processor hands them to the lane kernels (../lane_jobs.h).
#pragma once

#include "../lane_jobs.h"
#include "stages.h"
#include "state.h"

namespace zq::filter {

// "LpCS", "HpCS" or "BpCS" on a group of channels.
struct SingleStageJob : ChannelGroup {
    SvResponse response;  // the stage's output the mode takes: low, high or band
    SvTable volts;
    SvTable caps;
    float top;
    float resFactor;  // Res times this is the stage's resonance
    float resLow;     // the mode's Res range (res_ranges.h)
    float resHigh;

    // Read at the start and written back at the end.
    SvCoefficientsOf<PerLaneValues> coefs;
    SvStageOf<PerLaneValues> stage;
};

// The routines over W lanes, compiled once per width.
template <int W>
struct SingleStageKernels {
    static void run(SingleStageJob& job);
};

}  // namespace zq::filter
