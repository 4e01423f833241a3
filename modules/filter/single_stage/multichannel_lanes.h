// The single-stage modes on a group of channels in lanes
// (multichannel_lanes.cpp), for the many-channel processor.
#pragma once

#include <cstdint>

#include "filter.h"
#include "modes.h"

namespace zq::filter {

// Mode `mode` ("LpCS", "HpCS", "BpCS") on the `lanes` channels of `group`,
// `count` samples, in lanes of `width`.
void runSingleStage(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    Mode mode);

}  // namespace zq::filter
