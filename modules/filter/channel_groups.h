// How a lane routine's run function (a family's multichannel_lanes.cpp)
// moves a struct of state or coefficients between its channels and a job;
// the group's buffers and watches move with loadGroup and storeWatch
// (lane_jobs.h).
#pragma once

#include <cstdint>

#include "filter.h"
#include "lane_jobs.h"

namespace zq::filter {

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
