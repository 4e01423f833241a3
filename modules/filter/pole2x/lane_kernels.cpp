// The 2x pole family's modes over ZQ_LANE_WIDTH lanes. This file is compiled
// once per width, each object with its own instruction set (the 8-lane one
// with -mavx2), and instantiates nothing but code over its own lanes.
//
// Each lane runs its channel's routine as the mode's loop does (stages.h):
// a coefficient step where Cutoff or Res of that channel differs from the
// one last taken, then the sample through the oversampling frame. While the
// channels share their controls and watches the step is taken once, in
// scalar code, and given to every lane; otherwise it is computed for every
// lane when any lane needs it, each lane reading its own table entries, and
// kept only in the lanes whose controls changed.
#include <type_traits>

#include "cascade.h"
#include "lane_jobs.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Samples per pass through the lane buffers: the buffers stay in the first
// cache level, on the stack.
constexpr int32_t CHUNK = 64;

// Lanes past the group repeat lane 0: their results are never stored.
int source(const Pole2xJob& job, int lane) { return lane < job.lanes ? lane : 0; }

// The family's coefficients, state and watch in lanes.
struct Pole2xLanes {
    Pole2xCoefficients<L> c;
    L cutoffLast, resLast;
    Pole2xCascade<L> cascade;
    dsp::LowpassState<L> up, down;
    L framePrev;
};

template <class Move>
void eachLowpassValue(dsp::LowpassState<L>& s, LowpassArrays& a, Move&& move) {
    for (int j = 0; j < 7; ++j) {
        move(s.y[j], a.y[j]);
        move(s.x[j], a.x[j]);
    }
}

// Every per-lane value of the job beside its lanes, in one order: `move`
// takes (lanes, per-lane array) for the way in and the way out alike.
template <class Move>
void eachValue(Pole2xLanes& q, Pole2xJob& job, Move&& move) {
    move(q.cutoffLast, job.cutoffLast);
    move(q.resLast, job.resLast);
    move(q.c.cutoffNorm, job.position);
    move(q.c.k, job.k);
    move(q.c.p, job.p);
    move(q.c.resScale, job.resScale);
    move(q.c.feedback, job.feedback);
    move(q.c.resScaled, job.resScaled);
    move(q.cascade.in, job.ladderIn);
    for (int j = 0; j < 3; ++j) {
        move(q.cascade.out[j], job.ladderOut[j]);
        move(q.cascade.inPrev[j], job.ladderInPrev[j]);
    }
    eachLowpassValue(q.up, job.up, move);
    eachLowpassValue(q.down, job.down, move);
    move(q.framePrev, job.framePrev);
}

// The group's samples in chunks. SharedStep (ChannelGroup::sharedStep): one
// scalar watch and step for every lane, Cutoff and Res read from lane 0's
// buffers; otherwise each lane's watch, the step taken where any lane's
// controls changed and kept in those lanes. Res is not limited in these
// modes.
template <bool Driven, bool SharedStep>
void runCascade(const Pole2xJob& job, Pole2xLanes& lanes) {
    Pole2xLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    L res = q.resLast;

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
                    Pole2xCoefficients<float> one{};
                    one.step<Driven>(job.poles, job.scales, cutoffNow, resNow, job.top);
                    q.c.cutoffNorm = one.cutoffNorm;
                    q.c.k = one.k;
                    q.c.p = one.p;
                    q.c.resScale = one.resScale;
                    q.c.feedback = one.feedback;
                    if constexpr (Driven) q.c.resScaled = one.resScaled;
                    res = resNow;
                }
            } else {
                const auto changed = (cutoff[s] != q.cutoffLast) | (resIn[s] != q.resLast);
                if (dsp::anyOf(changed)) {
                    q.cutoffLast = dsp::select(changed, cutoff[s], q.cutoffLast);
                    q.resLast = dsp::select(changed, resIn[s], q.resLast);
                    res = q.resLast;
                    Pole2xCoefficients<L> next = q.c;
                    next.template step<Driven>(job.poles, job.scales, cutoff[s], res, job.top);
                    q.c = {dsp::select(changed, next.cutoffNorm, q.c.cutoffNorm),
                           dsp::select(changed, next.k, q.c.k),
                           dsp::select(changed, next.p, q.c.p),
                           dsp::select(changed, next.resScale, q.c.resScale),
                           dsp::select(changed, next.feedback, q.c.feedback),
                           dsp::select(changed, next.resScaled, q.c.resScaled)};
                }
            }
            const L x = pole2xFrameInput<Driven>(in[s], res, q.c.resScaled);
            const L y = dsp::oversample<2>(job.frameCoefs, q.up, q.down, q.framePrev, x, [&](L v) {
                return q.cascade.subSample(job.tanhTable, v, res, q.c.feedback, q.c.k, q.c.p);
            });
            q.cascade.renew();
            out[s] = pole2xOutput<Driven>(y);
        }
        dsp::fromLanes(out, job.lanes, at, n, job.out);
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <bool Driven>
void runMode(const Pole2xJob& job, Pole2xLanes& q) {
    if (job.sharedStep)
        runCascade<Driven, true>(job, q);
    else
        runCascade<Driven, false>(job, q);
}

}  // namespace

template <>
void Pole2xLaneKernels<W>::cascade(Pole2xJob& job) {
    Pole2xLanes q;
    eachValue(q, job, [&](L& lanes, const PerLane& values) {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, values[source(job, i)]);
    });

    if (job.mode == Pole2xLaneMode::LP18dOver)
        runMode<true>(job, q);
    else
        runMode<false>(job, q);

    eachValue(q, job, [&](const L& lanes, PerLane& values) {
        for (int i = 0; i < job.lanes; ++i) values[i] = dsp::getLane(lanes, i);
    });
}

}  // namespace zq::filter
