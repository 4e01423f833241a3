// The state-variable family's modes on a group of channels in lanes
// (multichannel_lanes.cpp), for the many-channel processor.
#pragma once

#include <cstdint>

#include "filter.h"
#include "modes.h"

namespace zq::filter {

// Mode `mode` ("SvLP" .. "SvBR", "RsvLp" .. "RsvBr") on the `lanes` channels
// of `group`, `count` samples, in lanes of `width`.
void runStateVariable(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                      Mode mode);

}  // namespace zq::filter
