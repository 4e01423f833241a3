// The 2x ladder family's modes over ZQ_LANE_WIDTH lanes. This file is
// compiled once per width, each object with its own instruction set (the
// 8-lane one with -mavx2), and instantiates nothing but code over its own
// lanes.
//
// Each lane runs its channel's routine as the mode's loop does (stages.h):
// a coefficient step where Cutoff or Res of that channel differs from the
// one last taken, then the sample through the frame at twice the rate. While
// the channels share their controls and watches the step is taken once, in
// scalar code, and given to every lane; otherwise it is computed for every
// lane when any lane needs it and kept only in the lanes whose controls
// changed.
#include <type_traits>

#include "lane_jobs.h"
#include "lanes.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Lanes past the group repeat lane 0: their results are never stored.
int source(const Ladder2xJob& job, int lane) { return lane < job.lanes ? lane : 0; }

// The coefficients a step sets, over its own sample type C: float for the
// step the group shares, lanes otherwise. The names are LadderCoefficients'
// (ladder2xStep sets them).
template <class C>
struct Ladder2xStep {
    C cutoffNorm;
    C k;
    C p;
    C resScale;
    C feedback;
    C resScaled;
};

// The family's coefficients, state and watch in lanes.
struct Ladder2xLanes {
    Ladder2xStep<L> c;
    L cutoffLast, resLast;
    L ladderIn;
    StageHistory<4, L> ladder;
    dsp::LowpassState<L> up;
    dsp::LowpassState<L> down;
    L framePrev;
};

// Every per-lane value of the job beside its lanes, in one order: `move`
// takes (lanes, per-lane array) for the way in and the way out alike.
template <class Move>
void eachValue(Ladder2xLanes& q, Ladder2xJob& job, Move&& move) {
    move(q.cutoffLast, job.cutoffLast);
    move(q.resLast, job.resLast);
    move(q.c.cutoffNorm, job.position);
    move(q.c.k, job.k);
    move(q.c.p, job.p);
    move(q.c.resScale, job.resScale);
    move(q.c.feedback, job.feedback);
    move(q.c.resScaled, job.resScaled);
    move(q.ladderIn, job.ladderIn);
    for (int j = 0; j < 4; ++j) {
        move(q.ladder.out[j], job.ladderOut[j]);
        move(q.ladder.inPrev[j], job.ladderInPrev[j]);
    }
    for (int j = 0; j < 7; ++j) {
        move(q.up.y[j], job.upOut[j]);
        move(q.up.x[j], job.upIn[j]);
        move(q.down.y[j], job.downOut[j]);
        move(q.down.x[j], job.downIn[j]);
    }
    move(q.framePrev, job.framePrev);
}

// Per lane: `next` where `m` holds, else `kept`.
template <class Mask>
Ladder2xStep<L> selectStep(Mask m, const Ladder2xStep<L>& next, const Ladder2xStep<L>& kept) {
    return {dsp::select(m, next.cutoffNorm, kept.cutoffNorm),
            dsp::select(m, next.k, kept.k),
            dsp::select(m, next.p, kept.p),
            dsp::select(m, next.resScale, kept.resScale),
            dsp::select(m, next.feedback, kept.feedback),
            dsp::select(m, next.resScaled, kept.resScaled)};
}

// Sample s of every lane's channel buffer (lanes past the group read lane 0's).
L gatherSample(const float* const* buffers, int32_t s) {
    float x[W];
    for (int i = 0; i < W; ++i) x[i] = buffers[i][s];
    L lanes;
    dsp::loadLanes(lanes, x);
    return lanes;
}

// The group's samples one by one, each lane's input read and output written
// beside the recursion. SharedStep (ChannelGroup::sharedStep): one scalar
// watch and step for every lane, Cutoff and Res read from lane 0's buffers;
// otherwise each lane's watch, the step taken where any lane's controls
// changed and kept in those lanes. Res is mode M's limited Res of the last
// step in each lane.
template <class Variant, Mode M, bool SharedStep>
void runLadder2x(const Ladder2xJob& job, Ladder2xLanes& lanes) {
    Ladder2xLanes q = lanes;
    const dsp::LowpassCoefs<float> coefs = job.frameCoefs;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    L res = resOf<M>(q.resLast);

    const float* in[W];
    const float* cutoff[W];
    const float* resIn[W];
    float* out[W];
    for (int i = 0; i < W; ++i) {
        in[i] = job.in[source(job, i)];
        cutoff[i] = job.cutoff[source(job, i)];
        resIn[i] = job.res[source(job, i)];
        out[i] = job.out[source(job, i)];
    }
    const bool full = job.lanes == W;
    for (int32_t s = 0; s < job.count; ++s) {
        if constexpr (SharedStep) {
            const float cutoffNow = cutoff[0][s], resNow = resIn[0][s];
            if (cutoffNow != sharedCutoffLast || resNow != sharedResLast) {
                sharedCutoffLast = cutoffNow;
                sharedResLast = resNow;
                const float r = resOf<M>(resNow);
                Ladder2xStep<float> one{};
                ladder2xStep<Variant>(job.poles, job.scales, job.top, cutoffNow, r, one);
                q.c.cutoffNorm = one.cutoffNorm;
                q.c.k = one.k;
                q.c.p = one.p;
                q.c.resScale = one.resScale;
                q.c.feedback = one.feedback;
                if constexpr (std::is_same_v<Variant, Mg>) q.c.resScaled = one.resScaled;
                res = r;
            }
        } else {
            const L cutoffNow = gatherSample(cutoff, s), resNow = gatherSample(resIn, s);
            const auto changed = (cutoffNow != q.cutoffLast) | (resNow != q.resLast);
            if (dsp::anyOf(changed)) {
                q.cutoffLast = dsp::select(changed, cutoffNow, q.cutoffLast);
                q.resLast = dsp::select(changed, resNow, q.resLast);
                res = resOf<M>(q.resLast);
                Ladder2xStep<L> next = q.c;
                ladder2xStep<Variant>(job.poles, job.scales, job.top, cutoffNow, res, next);
                q.c = selectStep(changed, next, q.c);
            }
        }
        const L x = gatherSample(in, s);
        const L y = dsp::oversample<2>(coefs, q.up, q.down, q.framePrev, x, [&](L v) {
            return ladder2xCore<Variant>(job.tanhTable, q.ladder, q.ladderIn, v, q.c.feedback,
                                         q.c.k, q.c.p, res);
        });
        if (full)
            for (int i = 0; i < W; ++i) out[i][s] = dsp::getLane(y, i);
        else
            for (int i = 0; i < job.lanes; ++i) out[i][s] = dsp::getLane(y, i);
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <class Variant, Mode M>
void runLadder2xAt(const Ladder2xJob& job, Ladder2xLanes& lanes) {
    if (job.sharedStep)
        runLadder2x<Variant, M, true>(job, lanes);
    else
        runLadder2x<Variant, M, false>(job, lanes);
}

}  // namespace

template <>
void Ladder2xLaneKernels<W>::ladder2x(Ladder2xJob& job) {
    Ladder2xLanes q;
    eachValue(q, job, [&](L& lanes, const PerLane& values) {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, values[source(job, i)]);
    });

    switch (job.mode) {
    case Ladder2xLaneMode::Mgd: runLadder2xAt<Mgd, Mode::MgdOver>(job, q); break;
    case Ladder2xLaneMode::Mg: runLadder2xAt<Mg, Mode::MgOver>(job, q); break;
    }

    eachValue(q, job, [&](const L& lanes, PerLane& values) {
        for (int i = 0; i < job.lanes; ++i) values[i] = dsp::getLane(lanes, i);
    });
}

}  // namespace zq::filter
