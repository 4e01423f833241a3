// The bilinear ladder family's modes over ZQ_LANE_WIDTH lanes. This file is
// compiled once per width, each object with its own instruction set (the
// 8-lane one with -mavx2), and instantiates nothing but code over its own
// lanes.
//
// Each lane runs its channel's routine as the mode's loop does (stages.h):
// a coefficient step where a followed control of that channel differs from
// the one last taken, then the sample. While the channels share their
// controls and watches the step is taken once, in scalar code, and given to
// every lane; otherwise it is computed for every lane when any lane needs it
// and kept only in the lanes whose controls changed. "Hq" and "HqM" run
// their resonant cascade only in lanes whose Res is above 0; the others keep
// theirs.
#include <type_traits>

#include "lane_jobs.h"
#include "lanes.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Lanes past the group repeat lane 0: their results are never stored.
int source(const LadderJob& job, int lane) { return lane < job.lanes ? lane : 0; }

// The coefficients a step sets, over its own sample type C: float for the
// step the group shares, lanes otherwise.
template <class C>
struct LadderStep {
    C position;
    C k;
    C p;
    C resScale;
    C feedback;
};

// The family's coefficients, state and watch in lanes.
struct LadderLanes {
    LadderStep<L> c;
    L cutoffLast, resLast;
    L ladderIn;
    StageHistory<4, L> ladder;
    L plainIn;
    StageHistory<4, L> plain;
};

// Every per-lane value of the job beside its lanes, in one order: `move`
// takes (lanes, per-lane array) for the way in and the way out alike.
template <class Move>
void eachValue(LadderLanes& q, LadderJob& job, Move&& move) {
    move(q.cutoffLast, job.cutoffLast);
    move(q.resLast, job.resLast);
    move(q.c.position, job.position);
    move(q.c.k, job.k);
    move(q.c.p, job.p);
    move(q.c.resScale, job.resScale);
    move(q.c.feedback, job.feedback);
    move(q.ladderIn, job.ladderIn);
    move(q.plainIn, job.plainIn);
    for (int j = 0; j < 4; ++j) {
        move(q.ladder.out[j], job.ladderOut[j]);
        move(q.ladder.inPrev[j], job.ladderInPrev[j]);
        move(q.plain.out[j], job.plainOut[j]);
        move(q.plain.inPrev[j], job.plainInPrev[j]);
    }
}

// What sets mode M apart: whether its step follows Res, and the twin
// cascades' variant.
template <LadderLaneMode M>
struct ModeOf {
    static constexpr bool followsRes = M != LadderLaneMode::NoRes;
    static constexpr bool twin = M == LadderLaneMode::Hq || M == LadderLaneMode::HqM;
    using Variant = std::conditional_t<M == LadderLaneMode::Hq, Hq, HqM>;
};

// Mode M's coefficient step at `cutoff` and the mode's limited `res`, as its
// routine takes it.
template <LadderLaneMode M, class C>
void step(const LadderJob& job, C cutoff, C res, LadderStep<C>& c) {
    ladderCutoffStep(job.poles, cutoff, job.top, c.position, c.k, c.p);
    if constexpr (M == LadderLaneMode::LoM) {
        c.resScale = job.scales.at(c.position);
        c.feedback = lowerFeedback(c.resScale, res);
    } else if constexpr (ModeOf<M>::twin) {
        c.resScale = job.scales.at(c.position);
        c.feedback = ModeOf<M>::Variant::feedback(c.resScale, res);
    }
}

// The shared step's coefficients into every lane: those mode M sets.
template <LadderLaneMode M>
void giveEveryLane(const LadderStep<float>& one, LadderStep<L>& c) {
    c.position = one.position;
    c.k = one.k;
    c.p = one.p;
    if constexpr (ModeOf<M>::followsRes) {
        c.resScale = one.resScale;
        c.feedback = one.feedback;
    }
}

// Per lane: `next` where `m` holds, else `kept`.
template <class Mask>
LadderStep<L> selectStep(Mask m, const LadderStep<L>& next, const LadderStep<L>& kept) {
    return {dsp::select(m, next.position, kept.position), dsp::select(m, next.k, kept.k),
            dsp::select(m, next.p, kept.p), dsp::select(m, next.resScale, kept.resScale),
            dsp::select(m, next.feedback, kept.feedback)};
}

// The twin cascades' resonant one, run in the lanes where Res is above 0.
// Forced inline, as tick: left out of line, it kept the cascades' state in
// memory across every sample.
template <class Variant>
[[gnu::always_inline]] inline void runResonant(LadderLanes& q, L in, L res) {
    const auto resonates = twinResonates(res);
    if (!dsp::anyOf(resonates)) return;
    const L x = twinLoopInput<Variant>(in, res, q.c.feedback, q.ladder.out[3]);
    if (!dsp::anyOf(!resonates)) {
        q.ladderIn = x;
        q.ladder.template run<4>(x, q.c.k, q.c.p);
        return;
    }
    StageHistory<4, L> next = q.ladder;
    next.template run<4>(x, q.c.k, q.c.p);
    q.ladderIn = dsp::select(resonates, x, q.ladderIn);
    for (int j = 0; j < 4; ++j) {
        q.ladder.out[j] = dsp::select(resonates, next.out[j], q.ladder.out[j]);
        q.ladder.inPrev[j] = dsp::select(resonates, next.inPrev[j], q.ladder.inPrev[j]);
    }
}

// One sample of mode M.
template <LadderLaneMode M>
[[gnu::always_inline]] inline L tick(LadderLanes& q, L in, L res) {
    if constexpr (M == LadderLaneMode::NoRes) {
        q.ladderIn = in;
        return q.ladder.template run<4>(q.ladderIn, q.c.k, q.c.p);
    } else if constexpr (M == LadderLaneMode::LoM) {
        q.ladderIn = lowerLoopInput(in, res, q.c.feedback, q.ladder.out[3]);
        return q.ladder.template run<4>(q.ladderIn, q.c.k, q.c.p);
    } else {
        using Variant = typename ModeOf<M>::Variant;
        q.plainIn = Variant::plainInput(in);
        const L z4 = q.plain.template run<4>(q.plainIn, q.c.k, q.c.p);
        runResonant<Variant>(q, in, res);
        return Variant::mix(q.ladder.out[3], z4, res);
    }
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
// beside the recursion, which leaves the moves room to overlap it.
// SharedStep (ChannelGroup::sharedStep): one scalar watch and step for every
// lane, Cutoff and Res read from lane 0's buffers; otherwise each lane's
// watch, the step taken where any lane's followed controls changed and kept
// in those lanes. Res is the mode's limited Res of the last step in each
// lane.
template <LadderLaneMode M, bool SharedStep>
void runLadder(const LadderJob& job, LadderLanes& lanes) {
    constexpr bool followsRes = ModeOf<M>::followsRes;
    LadderLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    L res = limitPosition(q.resLast, job.resLow, job.resHigh);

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
            const float cutoffNow = cutoff[0][s];
            const float resNow = followsRes ? resIn[0][s] : sharedResLast;
            if (cutoffNow != sharedCutoffLast || (followsRes && resNow != sharedResLast)) {
                sharedCutoffLast = cutoffNow;
                sharedResLast = resNow;
                const float r = limitPosition(resNow, job.resLow, job.resHigh);
                LadderStep<float> one{};
                step<M>(job, cutoffNow, r, one);
                giveEveryLane<M>(one, q.c);
                res = r;
            }
        } else {
            const L cutoffNow = gatherSample(cutoff, s);
            auto changed = cutoffNow != q.cutoffLast;
            L resNow{};
            if constexpr (followsRes) {
                resNow = gatherSample(resIn, s);
                changed = changed | (resNow != q.resLast);
            }
            if (dsp::anyOf(changed)) {
                q.cutoffLast = dsp::select(changed, cutoffNow, q.cutoffLast);
                if constexpr (followsRes) {
                    q.resLast = dsp::select(changed, resNow, q.resLast);
                    res = limitPosition(q.resLast, job.resLow, job.resHigh);
                }
                LadderStep<L> next = q.c;
                step<M>(job, cutoffNow, res, next);
                q.c = selectStep(changed, next, q.c);
            }
        }
        const L y = tick<M>(q, gatherSample(in, s), res);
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

template <LadderLaneMode M>
void runLadderAt(const LadderJob& job, LadderLanes& lanes) {
    if (job.sharedStep)
        runLadder<M, true>(job, lanes);
    else
        runLadder<M, false>(job, lanes);
}

}  // namespace

template <>
void LadderLaneKernels<W>::ladder(LadderJob& job) {
    LadderLanes q;
    eachValue(q, job, [&](L& lanes, const PerLane& values) {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, values[source(job, i)]);
    });

    switch (job.mode) {
    case LadderLaneMode::NoRes: runLadderAt<LadderLaneMode::NoRes>(job, q); break;
    case LadderLaneMode::LoM: runLadderAt<LadderLaneMode::LoM>(job, q); break;
    case LadderLaneMode::Hq: runLadderAt<LadderLaneMode::Hq>(job, q); break;
    case LadderLaneMode::HqM: runLadderAt<LadderLaneMode::HqM>(job, q); break;
    }

    eachValue(q, job, [&](const L& lanes, PerLane& values) {
        for (int i = 0; i < job.lanes; ++i) values[i] = dsp::getLane(lanes, i);
    });
}

}  // namespace zq::filter
