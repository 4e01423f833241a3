// The single-stage modes' lane routines over ZQ_LANE_WIDTH lanes, compiled
// once per width like ../lane_kernels.cpp, and run the same way: each lane
// takes its channel's coefficient step where its Cutoff or Res changed, then
// the sample (core.h). The step follows the controls alone: while the
// channels share their controls and watches it is taken once, in scalar
// code, and given to every lane.
#include <type_traits>

#include "lane_fields.h"
#include "single_stage/core.h"
#include "single_stage/lane_jobs.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;
using Mask = decltype(L() != L());

// The stage's coefficients and state and the watch, as the modes' routines
// keep them.
struct StageLanes {
    SvCoefficientsOf<L> c;
    SvStageOf<L> one;
    L cutoffLast, resLast;
};

// The group's samples, the steps as in the state-variable kernel.
template <SvResponse Resp, bool SharedStep>
void runStage(const SingleStageJob& job, StageLanes& lanes) {
    StageLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    const LaneSamples<L> in(job.in, job.lanes), cutoff(job.cutoff, job.lanes),
        res(job.res, job.lanes);

    for (int32_t k = 0; k < job.count; ++k) {
        if constexpr (SharedStep) {
            bool resChanged = false;
            if (takeChanged<Follow::cutoffAndRes>(job.cutoff[0][k], job.res[0][k], sharedCutoffLast,
                                                  sharedResLast, resChanged)) {
                SvCoefficientsOf<float> one;
                singleStageStep(one, job.volts, job.caps, job.top, job.resFactor, sharedCutoffLast,
                                limitPosition(sharedResLast, job.resLow, job.resHigh));
                q.c.cutoffNorm = one.cutoffNorm;
                q.c.q1 = one.q1;
                q.c.f1 = one.f1;
            }
        } else {
            Mask resChanged{};
            const Mask changed = takeChanged<Follow::cutoffAndRes, L, Mask>(
                cutoff.at(k), res.at(k), q.cutoffLast, q.resLast, resChanged);
            if (dsp::anyOf(changed)) {
                SvCoefficientsOf<L> next = q.c;
                singleStageStep(next, job.volts, job.caps, job.top, job.resFactor, cutoff.at(k),
                                limitPosition(q.resLast, job.resLow, job.resHigh));
                keepChanged(changed, next, q.c);
            }
        }
        writeLanes(job.out, job.lanes, k, singleStageTick<Resp>(q.one, q.c, in.at(k)));
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <SvResponse Resp>
void runStageAs(const SingleStageJob& job, StageLanes& lanes) {
    if (job.sharedStep)
        runStage<Resp, true>(job, lanes);
    else
        runStage<Resp, false>(job, lanes);
}

}  // namespace

template <>
void SingleStageKernels<W>::run(SingleStageJob& job) {
    StageLanes q;
    toLaneFields(job, job.coefs, q.c);
    toLaneFields(job, job.stage, q.one);
    toLaneWatch(job, q.cutoffLast, q.resLast);

    if (job.response == SvResponse::low)
        runStageAs<SvResponse::low>(job, q);
    else if (job.response == SvResponse::high)
        runStageAs<SvResponse::high>(job, q);
    else
        runStageAs<SvResponse::band>(job, q);

    fromLaneFields(job, job.coefs, q.c);
    fromLaneFields(job, job.stage, q.one);
    fromLaneWatch(job, q.cutoffLast, q.resLast);
}

}  // namespace zq::filter
