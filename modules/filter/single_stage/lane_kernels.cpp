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

// Samples per pass through the lane buffers: the buffers stay in the first
// cache level, on the stack.
constexpr int32_t CHUNK = 64;

// The stage's coefficients and state and the watch, as the modes' routines
// keep them.
struct StageLanes {
    SvCoefficientsOf<L> c;
    SvStageOf<L> one;
    L cutoffLast, resLast;
};

// The group's samples in chunks, the steps as in the state-variable kernel.
template <SvResponse Resp, bool SharedStep>
void runStage(const SingleStageJob& job, StageLanes& lanes) {
    StageLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);

    L in[CHUNK], cutoff[CHUNK], res[CHUNK], out[CHUNK];
    for (int32_t at = 0; at < job.count; at += CHUNK) {
        const int32_t n = job.count - at < CHUNK ? job.count - at : CHUNK;
        dsp::toLanes(job.in, job.lanes, at, n, in);
        if constexpr (!SharedStep) {
            dsp::toLanes(job.cutoff, job.lanes, at, n, cutoff);
            dsp::toLanes(job.res, job.lanes, at, n, res);
        }
        for (int32_t s = 0; s < n; ++s) {
            if constexpr (SharedStep) {
                bool resChanged = false;
                if (takeChanged<Follow::cutoffAndRes>(job.cutoff[0][at + s], job.res[0][at + s],
                                                      sharedCutoffLast, sharedResLast,
                                                      resChanged)) {
                    SvCoefficientsOf<float> one;
                    singleStageStep(one, job.volts, job.caps, job.top, job.resFactor,
                                    sharedCutoffLast,
                                    limitPosition(sharedResLast, job.resLow, job.resHigh));
                    q.c.cutoffNorm = one.cutoffNorm;
                    q.c.q1 = one.q1;
                    q.c.f1 = one.f1;
                }
            } else {
                Mask resChanged{};
                const Mask changed = takeChanged<Follow::cutoffAndRes, L, Mask>(
                    cutoff[s], res[s], q.cutoffLast, q.resLast, resChanged);
                if (dsp::anyOf(changed)) {
                    SvCoefficientsOf<L> next = q.c;
                    singleStageStep(next, job.volts, job.caps, job.top, job.resFactor, cutoff[s],
                                    limitPosition(q.resLast, job.resLow, job.resHigh));
                    keepChanged(changed, next, q.c);
                }
            }
            out[s] = singleStageTick<Resp>(q.one, q.c, in[s]);
        }
        dsp::fromLanes(out, job.lanes, at, n, job.out);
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
