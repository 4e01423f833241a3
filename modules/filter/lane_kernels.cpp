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
#include "pole/core.h"
#include "pole/highpass.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Samples per pass through the lane buffers: the buffers stay in the first
// cache level, on the stack.
constexpr int32_t CHUNK = 64;

// Lanes past the group repeat lane 0: their results are never stored.
template <class Job>
int source(const Job& job, int lane) {
    return lane < job.lanes ? lane : 0;
}

// The group's samples in chunks. SharedStep (ChannelGroup::sharedStep): one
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

// The pole core's three stages as a low-pass tapped at stage Tap, with its
// coefficients and watch, as the mode's routine keeps them.
struct PoleLowpassLanes {
    PoleCoreCoefficients<L> c;
    StageHistory<3, L> ladder;
    L ladderIn;
    L cutoffLast, resLast;
};

// The samples of "LP18", "LP12" or "LP6" in chunks, the steps as in
// runHighpass. Res is the mode's limited Res of the last step in each lane.
template <int Tap, bool SharedStep>
void runPoleLowpass(const PoleLowpassJob& job, PoleLowpassLanes& lanes) {
    PoleLowpassLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    L res = limitPosition(q.resLast, job.resLow, job.resHigh);

    L in[CHUNK], cutoff[CHUNK], resIn[CHUNK], out[CHUNK];
    for (int32_t at = 0; at < job.count; at += CHUNK) {
        const int32_t n = job.count - at < CHUNK ? job.count - at : CHUNK;
        dsp::toLanes(job.in, job.lanes, at, n, in);
        if constexpr (!SharedStep) {
            dsp::toLanes(job.cutoff, job.lanes, at, n, cutoff);
            dsp::toLanes(job.res, job.lanes, at, n, resIn);
        }
        for (int32_t s = 0; s < n; ++s) {
            if constexpr (SharedStep) {
                const float cutoffNow = job.cutoff[0][at + s], resNow = job.res[0][at + s];
                if (cutoffNow != sharedCutoffLast || resNow != sharedResLast) {
                    sharedCutoffLast = cutoffNow;
                    sharedResLast = resNow;
                    const float r = limitPosition(resNow, job.resLow, job.resHigh);
                    PoleCoreCoefficients<float> one;
                    one.step(job.poles, job.scales, cutoffNow, r, job.top);
                    q.c = {one.k, one.p, one.resScale, one.feedback};
                    res = r;
                }
            } else {
                const auto changed = (cutoff[s] != q.cutoffLast) | (resIn[s] != q.resLast);
                if (dsp::anyOf(changed)) {
                    q.cutoffLast = dsp::select(changed, cutoff[s], q.cutoffLast);
                    q.resLast = dsp::select(changed, resIn[s], q.resLast);
                    res = limitPosition(q.resLast, job.resLow, job.resHigh);
                    PoleCoreCoefficients<L> next = q.c;
                    next.step(job.poles, job.scales, cutoff[s], res, job.top);
                    q.c.k = dsp::select(changed, next.k, q.c.k);
                    q.c.p = dsp::select(changed, next.p, q.c.p);
                    q.c.resScale = dsp::select(changed, next.resScale, q.c.resScale);
                    q.c.feedback = dsp::select(changed, next.feedback, q.c.feedback);
                }
            }
            const L x = poleCoreInput(in[s], res, q.c.feedback, q.ladder.out[2]);
            q.ladderIn = x;
            q.ladder.template run<3>(x, q.c.k, q.c.p);
            L y = q.ladder.out[Tap - 1];
            if constexpr (Tap != 3) y = poleTapScaled(y, res);
            out[s] = y;
        }
        dsp::fromLanes(out, job.lanes, at, n, job.out);
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <int Tap>
void runPoleLowpassAt(const PoleLowpassJob& job, PoleLowpassLanes& lanes) {
    if (job.sharedStep)
        runPoleLowpass<Tap, true>(job, lanes);
    else
        runPoleLowpass<Tap, false>(job, lanes);
}

}  // namespace

template <>
void LaneKernels<W>::poleLowpass(PoleLowpassJob& job) {
    PoleLowpassLanes q;
    for (int i = 0; i < W; ++i) {
        const int c = source(job, i);
        dsp::setLane(q.cutoffLast, i, job.cutoffLast[c]);
        dsp::setLane(q.resLast, i, job.resLast[c]);
        dsp::setLane(q.c.k, i, job.k[c]);
        dsp::setLane(q.c.p, i, job.p[c]);
        dsp::setLane(q.c.resScale, i, job.resScale[c]);
        dsp::setLane(q.c.feedback, i, job.feedback[c]);
        dsp::setLane(q.ladderIn, i, job.stateIn[c]);
        for (int j = 0; j < 3; ++j) {
            dsp::setLane(q.ladder.out[j], i, job.stageOut[j][c]);
            dsp::setLane(q.ladder.inPrev[j], i, job.stageInPrev[j][c]);
        }
    }

    if (job.tap == 3)
        runPoleLowpassAt<3>(job, q);
    else if (job.tap == 2)
        runPoleLowpassAt<2>(job, q);
    else
        runPoleLowpassAt<1>(job, q);

    for (int i = 0; i < job.lanes; ++i) {
        job.cutoffLast[i] = dsp::getLane(q.cutoffLast, i);
        job.resLast[i] = dsp::getLane(q.resLast, i);
        job.k[i] = dsp::getLane(q.c.k, i);
        job.p[i] = dsp::getLane(q.c.p, i);
        job.resScale[i] = dsp::getLane(q.c.resScale, i);
        job.feedback[i] = dsp::getLane(q.c.feedback, i);
        job.stateIn[i] = dsp::getLane(q.ladderIn, i);
        for (int j = 0; j < 3; ++j) {
            job.stageOut[j][i] = dsp::getLane(q.ladder.out[j], i);
            job.stageInPrev[j][i] = dsp::getLane(q.ladder.inPrev[j], i);
        }
    }
}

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
