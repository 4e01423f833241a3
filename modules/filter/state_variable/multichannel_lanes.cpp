// The state-variable family's modes on a group of channels: their families
// and watches moved into a job and back around the lane kernel, then each
// channel's state check, as the mode's routine does after a block.
#include "state_variable/multichannel_lanes.h"

#include "channel_groups.h"
#include "res_ranges.h"
#include "stages.h"
#include "state_variable/lane_jobs.h"

namespace zq::filter {
namespace {

StateVariableJob::Routine routineOf(Mode mode) {
    using R = StateVariableJob::Routine;
    switch (mode) {
    case Mode::SvLP: return R::svLow;
    case Mode::SvHP: return R::svHigh;
    case Mode::SvBP: return R::svBand;
    case Mode::SvBR: return R::svReject;
    case Mode::RsvLp: return R::rsvLow;
    case Mode::RsvHp: return R::rsvHigh;
    case Mode::RsvBp: return R::rsvBand;
    default: return R::rsvReject;
    }
}

}  // namespace

void runStateVariable(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                      Mode mode) {
    StateVariableJob job{};
    loadGroup(job, group, lanes, start, count);
    job.routine = routineOf(mode);
    // Every mode here but "RsvBr", which never reads Res, limits it.
    job.resLow = resRangeOf(mode).low;
    job.resHigh = resRangeOf(mode).high;
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        StateVariableFamily& f = m.family<StateVariableFamily>();
        if (i == 0) {
            job.volts = f.volts;
            job.caps = f.caps;
            job.top = mode == Mode::RsvBr ? f.limits.notch : f.limits.top;
            job.rsvLevels = f.rsvLevelTable;
            job.rsvMakeups = f.rsvMakeupTable;
        }
        job.svfPoles[i] = m.svfPolesBuf;
        loadLane(i, f.coefs, job.coefs);
        loadLane(i, f.sv, job.sv);
    }
    atWidth(width, [&job](auto w) { StateVariableKernels<decltype(w)::value>::run(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        StateVariableFamily& f = m.family<StateVariableFamily>();
        storeWatch(job, i, m);
        storeLane(i, f.coefs, job.coefs);
        storeLane(i, f.sv, job.sv);
        restartUnlessUsable(m, f.sv.isUsable());
    }
}

}  // namespace zq::filter
