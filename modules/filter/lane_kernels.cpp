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
#include <utility>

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

// The pole core with its coefficients and watch, as the modes' routines
// keep them.
struct PoleCoreLocals {
    PoleCoreCoefficients<L> c;
    StageHistory<3, L> ladder;
    L ladderIn;
    L cutoffLast, resLast;
};

// A band-pass: the core, then its high-pass stages.
struct PoleBandpassLocals : PoleCoreLocals {
    HighpassCascade<L> hp;
};

// One sample of the core tapped at stage Tap, then HighpassStages high-pass
// stages (none: a low-pass). Res is the mode's limited Res of the last step.
template <int Tap, int HighpassStages, class Q>
L poleSample(Q& q, L in, L res) {
    const L x = poleCoreInput(in, res, q.c.feedback, q.ladder.out[2]);
    q.ladderIn = x;
    q.ladder.template run<3>(x, q.c.k, q.c.p);
    L y = q.ladder.out[Tap - 1];
    if constexpr (HighpassStages > 0) y = q.hp.template stages<HighpassStages>(y);
    if constexpr (Tap != 3) y = poleTapScaled(y, res);
    return y;
}

// The samples of a pole mode in chunks, the steps as in runHighpass; a
// band-pass's high-pass stages take their step from the core's position.
template <int Tap, int HighpassStages, bool SharedStep, class Job, class Q>
void runPole(const Job& job, Q& lanes) {
    constexpr bool bandPass = HighpassStages > 0;
    Q q = lanes;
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
                    const float position = one.step(job.poles, job.scales, cutoffNow, r, job.top);
                    q.c = {one.k, one.p, one.resScale, one.feedback};
                    if constexpr (bandPass) {
                        float k, p;
                        bandpassHighpassStep(job.hpPoles, position, job.bottom, k, p);
                        q.hp.k = k;
                        q.hp.p = p;
                    }
                    res = r;
                }
            } else {
                const auto changed = (cutoff[s] != q.cutoffLast) | (resIn[s] != q.resLast);
                if (dsp::anyOf(changed)) {
                    q.cutoffLast = dsp::select(changed, cutoff[s], q.cutoffLast);
                    q.resLast = dsp::select(changed, resIn[s], q.resLast);
                    res = limitPosition(q.resLast, job.resLow, job.resHigh);
                    PoleCoreCoefficients<L> next = q.c;
                    const L position = next.step(job.poles, job.scales, cutoff[s], res, job.top);
                    q.c.k = dsp::select(changed, next.k, q.c.k);
                    q.c.p = dsp::select(changed, next.p, q.c.p);
                    q.c.resScale = dsp::select(changed, next.resScale, q.c.resScale);
                    q.c.feedback = dsp::select(changed, next.feedback, q.c.feedback);
                    if constexpr (bandPass) {
                        L k, p;
                        bandpassHighpassStep(job.hpPoles, position, job.bottom, k, p);
                        q.hp.k = dsp::select(changed, k, q.hp.k);
                        q.hp.p = dsp::select(changed, p, q.hp.p);
                    }
                }
            }
            out[s] = poleSample<Tap, HighpassStages>(q, in[s], res);
        }
        dsp::fromLanes(out, job.lanes, at, n, job.out);
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <int Tap, int HighpassStages, class Job, class Q>
void runPoleAt(const Job& job, Q& q) {
    if (job.sharedStep)
        runPole<Tap, HighpassStages, true>(job, q);
    else
        runPole<Tap, HighpassStages, false>(job, q);
}

template <int HighpassStages, class Job, class Q>
void runPoleTapped(const Job& job, Q& q) {
    if (job.tap == 3)
        runPoleAt<3, HighpassStages>(job, q);
    else if (job.tap == 2)
        runPoleAt<2, HighpassStages>(job, q);
    else
        runPoleAt<1, HighpassStages>(job, q);
}

// Moving state between a job's arrays and the lanes: each visit below names
// every field once, in the same order both ways. Into the lanes, lanes past
// the group repeat lane 0; out of them, only the group's lanes are stored.
struct IntoLanes {
    const ChannelGroup& job;
    void operator()(L& lanes, const PerLane& a) const {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, a[source(job, i)]);
    }
};
struct OutOfLanes {
    const ChannelGroup& job;
    void operator()(const L& lanes, PerLane& a) const {
        for (int i = 0; i < job.lanes; ++i) a[i] = dsp::getLane(lanes, i);
    }
};

// The watch, as the group's channels keep it.
template <class Move, class G>
void visitWatch(L& cutoffLast, L& resLast, G& job, Move move) {
    move(cutoffLast, job.cutoffLast);
    move(resLast, job.resLast);
}

template <class Move, class A>
void visitHighpass(HighpassCascade<L>& h, A& a, Move move) {
    move(h.k, a.k);
    move(h.p, a.p);
    move(h.hp.in, a.stateIn);
    for (int j = 0; j < 4; ++j) {
        move(h.hp.out[j], a.stageOut[j]);
        move(h.hp.inPrev[j], a.stageInPrev[j]);
    }
}

template <class Move, class Job>
void visitPoleCore(PoleCoreLocals& q, Job& job, Move move) {
    visitWatch(q.cutoffLast, q.resLast, job, move);
    move(q.c.k, job.core.k);
    move(q.c.p, job.core.p);
    move(q.c.resScale, job.core.resScale);
    move(q.c.feedback, job.core.feedback);
    move(q.ladderIn, job.core.stateIn);
    for (int j = 0; j < 3; ++j) {
        move(q.ladder.out[j], job.core.stageOut[j]);
        move(q.ladder.inPrev[j], job.core.stageInPrev[j]);
    }
}

}  // namespace

template <>
void LaneKernels<W>::poleLowpass(PoleLowpassJob& job) {
    PoleCoreLocals q;
    visitPoleCore(q, std::as_const(job), IntoLanes{job});
    runPoleTapped<0>(job, q);
    visitPoleCore(q, job, OutOfLanes{job});
}

template <>
void LaneKernels<W>::poleBandpass(PoleBandpassJob& job) {
    PoleBandpassLocals q;
    visitPoleCore(q, std::as_const(job), IntoLanes{job});
    visitHighpass(q.hp, std::as_const(job.hp), IntoLanes{job});
    if (job.highpassStages == 4)
        runPoleTapped<4>(job, q);
    else
        runPoleTapped<3>(job, q);
    visitPoleCore(q, job, OutOfLanes{job});
    visitHighpass(q.hp, job.hp, OutOfLanes{job});
}

// "--": Out is In, bit for bit, W samples of a channel per move; no state.
template <>
void LaneKernels<W>::through(const ChannelGroup& job) {
    for (int c = 0; c < job.lanes; ++c) {
        const float* in = job.in[c];
        float* out = job.out[c];
        int32_t s = 0;
        for (; s + W <= job.count; s += W) {
            L x;
            dsp::loadLanes(x, in + s);
            dsp::storeLanes(x, out + s);
        }
        for (; s < job.count; ++s) out[s] = in[s];
    }
}

template <>
void LaneKernels<W>::highpass(HighpassJob& job) {
    HighpassCascade<L> h;
    L cutoffLast, resLast;
    visitWatch(cutoffLast, resLast, std::as_const(job), IntoLanes{job});
    visitHighpass(h, std::as_const(job.hp), IntoLanes{job});

    if (job.sharedStep)
        runHighpass<true>(job, h, cutoffLast, resLast);
    else
        runHighpass<false>(job, h, cutoffLast, resLast);

    visitWatch(cutoffLast, resLast, job, OutOfLanes{job});
    visitHighpass(h, job.hp, OutOfLanes{job});
}

}  // namespace zq::filter
