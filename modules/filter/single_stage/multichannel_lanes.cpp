// The single-stage modes on a group of channels: their families and watches
// moved into a job and back around the lane kernel, then each channel's state
// check, as the mode's routine does after a block.
#include "single_stage/multichannel_lanes.h"

#include "channel_groups.h"
#include "res_ranges.h"
#include "single_stage/core.h"
#include "single_stage/lane_jobs.h"
#include "stages.h"

namespace zq::filter {

void runSingleStage(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    Mode mode) {
    SingleStageJob job{};
    loadGroup(job, group, lanes, start, count);
    job.response = mode == Mode::LpCS   ? SvResponse::low
                   : mode == Mode::HpCS ? SvResponse::high
                                        : SvResponse::band;
    job.resFactor = singleStageResFactor(job.response);
    job.resLow = resRangeOf(mode).low;
    job.resHigh = resRangeOf(mode).high;
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        SingleStageFamily& f = m.family<SingleStageFamily>();
        if (i == 0) {
            job.volts = f.volts;
            job.caps = f.caps;
            job.top = f.limits.top;
        }
        loadLane(i, f.coefs, job.coefs);
        loadLane(i, f.stage, job.stage);
    }
    atWidth(width, [&job](auto w) { SingleStageKernels<decltype(w)::value>::run(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        SingleStageFamily& f = m.family<SingleStageFamily>();
        storeWatch(job, i, m);
        storeLane(i, f.coefs, job.coefs);
        storeLane(i, f.stage, job.stage);
        restartUnlessUsable(m, f.stage.isUsable());
    }
}

}  // namespace zq::filter
