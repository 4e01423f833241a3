// The filter's lane routines over ZQ_LANE_WIDTH lanes. This file is compiled
// once per width, each object with its own instruction set (the 8-lane one
// with -mavx2), and instantiates nothing but code over its own lanes.
//
// Each lane runs its channel's routine as the mode's loop does (stages.h):
// a coefficient step where a followed control of that channel differs from
// the one last taken, then the sample. While the channels share their
// controls and watches the step is taken once, in scalar code, and given to
// every lane. Otherwise it is computed for every lane when any lane needs it,
// each lane reading its own table entries, and kept only in the lanes whose
// controls changed.
#include <type_traits>

#include "lane_jobs.h"
#include "pole/highpass.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Samples per pass through the lane buffers: the buffers stay in the first
// cache level, on the stack.
constexpr int32_t CHUNK = 64;

// Lanes past the group repeat lane 0: their results are never stored.
int source(const HighpassJob& job, int lane) { return lane < job.lanes ? lane : 0; }

// The group's samples in chunks. SharedStep (HighpassJob::sharedStep): one
// scalar watch and step for every lane, Cutoff and Res read from lane 0's
// buffers; otherwise each lane's watch, the step taken where any lane's
// controls changed and kept in those lanes.
template <bool SharedStep>
void runHighpass(const HighpassJob& job, HighpassCascade<L>& cascade, L& cutoffLastOut,
                 L& resLastOut) {
    HighpassCascade<L> h = cascade;
    L cutoffLast = cutoffLastOut, resLast = resLastOut;
    float sharedCutoffLast = dsp::getLane(cutoffLast, 0);
    float sharedResLast = dsp::getLane(resLast, 0);

    L in[CHUNK], cutoff[CHUNK], res[CHUNK], out[CHUNK];
    for (int32_t at = 0; at < job.count; at += CHUNK) {
        const int32_t n = job.count - at < CHUNK ? job.count - at : CHUNK;
        dsp::toLanes(job.in, job.lanes, at, n, in);
        if constexpr (SharedStep) {
            const float* cutoffs = job.cutoff[0] + at;
            const float* resses = job.res[0] + at;
            for (int32_t s = 0; s < n; ++s) {
                if (cutoffs[s] != sharedCutoffLast || resses[s] != sharedResLast) {
                    sharedCutoffLast = cutoffs[s];
                    sharedResLast = resses[s];
                    float k, p;
                    highpassStep(job.poles, sharedCutoffLast, job.bottom, job.top, k, p);
                    h.k = k;
                    h.p = p;
                }
                out[s] = h.tick(in[s]);
            }
        } else {
            dsp::toLanes(job.cutoff, job.lanes, at, n, cutoff);
            dsp::toLanes(job.res, job.lanes, at, n, res);
            for (int32_t s = 0; s < n; ++s) {
                const auto changed = (cutoff[s] != cutoffLast) | (res[s] != resLast);
                if (dsp::anyOf(changed)) {
                    const L k = h.k, p = h.p;
                    h.step(job.poles, cutoff[s], job.bottom, job.top);
                    h.k = dsp::select(changed, h.k, k);
                    h.p = dsp::select(changed, h.p, p);
                    cutoffLast = dsp::select(changed, cutoff[s], cutoffLast);
                    resLast = dsp::select(changed, res[s], resLast);
                }
                out[s] = h.tick(in[s]);
            }
        }
        dsp::fromLanes(out, job.lanes, at, n, job.out);
    }

    cascade = h;
    if constexpr (SharedStep) {
        cutoffLast = sharedCutoffLast;
        resLast = sharedResLast;
    }
    cutoffLastOut = cutoffLast;
    resLastOut = resLast;
}

}  // namespace

template <>
void LaneKernels<W>::highpass(HighpassJob& job) {
    HighpassCascade<L> h;
    L cutoffLast, resLast;
    for (int i = 0; i < W; ++i) {
        const int c = source(job, i);
        dsp::setLane(cutoffLast, i, job.cutoffLast[c]);
        dsp::setLane(resLast, i, job.resLast[c]);
        dsp::setLane(h.k, i, job.k[c]);
        dsp::setLane(h.p, i, job.p[c]);
        dsp::setLane(h.hp.in, i, job.stateIn[c]);
        for (int j = 0; j < 4; ++j) {
            dsp::setLane(h.hp.out[j], i, job.stageOut[j][c]);
            dsp::setLane(h.hp.inPrev[j], i, job.stageInPrev[j][c]);
        }
    }

    if (job.sharedStep)
        runHighpass<true>(job, h, cutoffLast, resLast);
    else
        runHighpass<false>(job, h, cutoffLast, resLast);

    for (int i = 0; i < job.lanes; ++i) {
        job.cutoffLast[i] = dsp::getLane(cutoffLast, i);
        job.resLast[i] = dsp::getLane(resLast, i);
        job.k[i] = dsp::getLane(h.k, i);
        job.p[i] = dsp::getLane(h.p, i);
        job.stateIn[i] = dsp::getLane(h.hp.in, i);
        for (int j = 0; j < 4; ++j) {
            job.stageOut[j][i] = dsp::getLane(h.hp.out[j], i);
            job.stageInPrev[j][i] = dsp::getLane(h.hp.inPrev[j], i);
        }
    }
}

}  // namespace zq::filter
