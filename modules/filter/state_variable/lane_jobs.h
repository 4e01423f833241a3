// The state-variable family's modes on a group of channels, as the
// many-channel processor hands them to the lane kernels (../lane_jobs.h).
#pragma once

#include "../lane_jobs.h"
#include "state.h"

namespace zq::filter {

// "SvLP" .. "SvBR", "RsvLp" .. "RsvBp" or "RsvBr" on a group of channels.
struct StateVariableJob : ChannelGroup {
    enum class Routine { svLow, svHigh, svBand, svReject, rsvLow, rsvHigh, rsvBand, rsvReject };
    Routine routine;
    const float* svfPoles[dsp::MAX_LANES];
    SvTable volts;
    SvTable caps;
    float top;
    // The "Rsv" factors per Res: constants, the same in every channel.
    const float* rsvLevels;
    const float* rsvMakeups;
    float resLow;  // the mode's Res range (res_ranges.h)
    float resHigh;

    // Read at the start and written back at the end.
    SvCoefficientsOf<PerLaneValues> coefs;
    SvPairStateOf<PerLaneValues> sv;
};

// The routines over W lanes, compiled once per width.
template <int W>
struct StateVariableKernels {
    static void run(StateVariableJob& job);
};

}  // namespace zq::filter
