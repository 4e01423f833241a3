// The one-pole ladder family's "MgL", "MgL2*" and "MgLd*" over
// ZQ_LANE_WIDTH lanes. This file is compiled once per width, each object
// with its own instruction set (the 8-lane one with -mavx2), and
// instantiates nothing but code over its own lanes.
//
// Each lane runs its channel's routine as the mode's loop does (stages.h):
// a coefficient step where Cutoff or Res of that channel differs from the
// one last taken, then the sample. While the channels share their controls
// and watches the step is taken once, in scalar code, and given to every
// lane; otherwise it is computed for every lane when any lane needs it and
// kept only in the lanes whose controls changed.
#include <type_traits>

#include "lane_jobs.h"
#include "lanes.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;

// Lanes past the group repeat lane 0: their results are never stored.
int source(const OnePoleJob& job, int lane) { return lane < job.lanes ? lane : 0; }

// The coefficients a step sets, over its own sample type C: float for the
// step the group shares, lanes otherwise.
template <class C>
struct OnePoleStep {
    C scaledRes;
    C position;
    C comp;
    C g;
};

// The family's coefficients, state and watch in lanes.
struct OnePoleLanes {
    OnePoleStep<L> c;
    L cutoffLast, resLast;
    L stage[4];
    L clipPrev, clip, mean;
};

// Every per-lane value of the job beside its lanes, in one order: `move`
// takes (lanes, per-lane array) for the way in and the way out alike.
template <class Move>
void eachValue(OnePoleLanes& q, OnePoleJob& job, Move&& move) {
    move(q.cutoffLast, job.cutoffLast);
    move(q.resLast, job.resLast);
    move(q.c.scaledRes, job.scaledRes);
    move(q.c.position, job.position);
    move(q.c.comp, job.comp);
    move(q.c.g, job.g);
    for (int j = 0; j < 4; ++j) move(q.stage[j], job.stage[j]);
    move(q.clipPrev, job.clipPrev);
    move(q.clip, job.clip);
    move(q.mean, job.mean);
}

template <class C>
void step(const OnePoleJob& job, C cutoff, C res, OnePoleStep<C>& c) {
    onePoleStep(job.gains, job.compensations, cutoff, res, job.top, job.resFactor, c.scaledRes,
                c.position, c.comp, c.g);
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
// beside the recursion; `tick` takes a sample's input lanes and the ladder
// `q` to the output lanes. SharedStep (ChannelGroup::sharedStep): one scalar
// watch and step for every lane, Cutoff and Res read from lane 0's buffers;
// otherwise each lane's watch, the step taken where any lane's controls
// changed and kept in those lanes. Res is not limited in this family.
template <bool SharedStep, class Tick>
void runSamples(const OnePoleJob& job, OnePoleLanes& lanes, Tick&& tick) {
    OnePoleLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);

    const float* in[W];
    const float* cutoff[W];
    const float* res[W];
    float* out[W];
    for (int i = 0; i < W; ++i) {
        in[i] = job.in[source(job, i)];
        cutoff[i] = job.cutoff[source(job, i)];
        res[i] = job.res[source(job, i)];
        out[i] = job.out[source(job, i)];
    }
    const bool full = job.lanes == W;
    for (int32_t s = 0; s < job.count; ++s) {
        if constexpr (SharedStep) {
            const float cutoffNow = cutoff[0][s], resNow = res[0][s];
            if (cutoffNow != sharedCutoffLast || resNow != sharedResLast) {
                sharedCutoffLast = cutoffNow;
                sharedResLast = resNow;
                OnePoleStep<float> one;
                step(job, cutoffNow, resNow, one);
                q.c = {one.scaledRes, one.position, one.comp, one.g};
            }
        } else {
            const L cutoffNow = gatherSample(cutoff, s), resNow = gatherSample(res, s);
            const auto changed = (cutoffNow != q.cutoffLast) | (resNow != q.resLast);
            if (dsp::anyOf(changed)) {
                q.cutoffLast = dsp::select(changed, cutoffNow, q.cutoffLast);
                q.resLast = dsp::select(changed, resNow, q.resLast);
                OnePoleStep<L> next;
                step(job, cutoffNow, resNow, next);
                q.c = {dsp::select(changed, next.scaledRes, q.c.scaledRes),
                       dsp::select(changed, next.position, q.c.position),
                       dsp::select(changed, next.comp, q.c.comp),
                       dsp::select(changed, next.g, q.c.g)};
            }
        }
        const L y = tick(gatherSample(in, s), q);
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

// The job's ladder into lanes (lanes past the group repeat lane 0), the
// samples through `tick`, and the group's lanes back.
template <class Tick>
void runLadder(OnePoleJob& job, Tick&& tick) {
    OnePoleLanes q;
    eachValue(q, job, [&](L& lanes, const PerLane& values) {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, values[source(job, i)]);
    });

    if (job.sharedStep)
        runSamples<true>(job, q, tick);
    else
        runSamples<false>(job, q, tick);

    eachValue(q, job, [&](const L& lanes, PerLane& values) {
        for (int i = 0; i < job.lanes; ++i) values[i] = dsp::getLane(lanes, i);
    });
}

// An oversampling frame of factor N in lanes of its precision.
template <int N>
struct FrameLanes {
    using S = typename OversamplingState<N>::Sample;
    using H = std::conditional_t<W == 1, S, dsp::Lanes<S, W>>;
    dsp::LowpassState<H> up;
    dsp::LowpassState<H> down;
    L prev;
};

// Every value of the frame beside its lanes, in one order, as eachValue.
template <int N, class Move>
void eachFrameValue(FrameLanes<N>& f, OnePoleFrameArrays<N>& arrays, Move&& move) {
    for (int j = 0; j < 7; ++j) {
        move(f.up.y[j], arrays.upY[j]);
        move(f.up.x[j], arrays.upX[j]);
        move(f.down.y[j], arrays.downY[j]);
        move(f.down.x[j], arrays.downX[j]);
    }
    move(f.prev, arrays.prev);
}

// An oversampled ladder: each sample's In * drive through the frame, each
// sub-sample oversampledOnePoleTick with saturator F, and the frame's result
// * outScale. The frame stays in locals for the block.
template <int N, class Saturate>
void runOversampled(OversampledOnePoleJob<N>& job, Saturate&& F) {
    FrameLanes<N> frame;
    eachFrameValue(frame, job.frame, [&](auto& lanes, const auto& values) {
        for (int i = 0; i < W; ++i) dsp::setLane(lanes, i, values[source(job, i)]);
    });
    // The coefficients in every lane once for the block: filling a vector
    // wider than one register from a scalar in the filter's loop went
    // through the stack, and its reads waited on those writes.
    dsp::LowpassCoefs<typename FrameLanes<N>::H> coefs;
    for (int j = 0; j < 7; ++j) {
        coefs.b[j] = job.frameCoefs.b[j];
        coefs.a[j] = job.frameCoefs.a[j];
    }
    const L drive = job.drive;
    const L outScale = job.outScale;

    runLadder(job, [&](L x, OnePoleLanes& q) {
        const L y =
            dsp::oversample<N>(coefs, frame.up, frame.down, frame.prev, x * drive, [&](L v) {
                return oversampledOnePoleTick(v, q.c.scaledRes, q.c.comp, q.c.g, q.stage,
                                              q.clipPrev, q.clip, q.mean, F);
            });
        return y * outScale;
    });

    eachFrameValue(frame, job.frame, [&](const auto& lanes, auto& values) {
        for (int i = 0; i < job.lanes; ++i) values[i] = dsp::getLane(lanes, i);
    });
}

}  // namespace

template <>
void OnePoleLaneKernels<W>::baseRate(OnePoleJob& job) {
    runLadder(job, [](L x, OnePoleLanes& q) {
        return baseRateOnePoleTick(x, q.c.scaledRes, q.c.comp, q.c.g, q.stage, q.clipPrev, q.clip,
                                   q.mean);
    });
}

template <>
void OnePoleLaneKernels<W>::oversampled4x(OversampledOnePoleJob<4>& job) {
    const TanhTable tanhTable = job.tanhTable;
    runOversampled(job, [tanhTable](L z) { return saturateTanh15(tanhTable, z); });
}

}  // namespace zq::filter
