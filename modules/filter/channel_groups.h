// How a lane routine's run function (a family's multichannel_lanes.cpp)
// moves a group's buffers and control watches between its channels and a
// job (multichannel.cpp).
#pragma once

#include <cstdint>

#include "filter.h"
#include "lane_jobs.h"

namespace zq::filter {

// The group's buffers and watches into `job`, and whether its step can be
// taken once for every lane.
void loadGroup(ChannelGroup& job, Module* const* group, int lanes, int32_t count);

// Lane i's watch back to channel i.
void storeWatch(const ChannelGroup& job, int i, Module& m);

// Channel i's form of a struct of state or coefficients into lane i of the
// job's (PerLaneValues in every field), and back: both ways visit the
// fields in one order (forEachField).
template <class Fields, class JobFields>
void loadLane(int i, Fields& channel, JobFields& job) {
    forEachField(channel, job, [i](float& from, PerLaneValues& to) { to[i] = from; });
}
template <class Fields, class JobFields>
void storeLane(int i, Fields& channel, JobFields& job) {
    forEachField(channel, job, [i](float& to, const PerLaneValues& from) { to = from[i]; });
}

}  // namespace zq::filter
