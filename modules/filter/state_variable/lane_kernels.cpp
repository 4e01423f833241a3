// The state-variable family's lane routines over ZQ_LANE_WIDTH lanes,
// compiled once per width like ../lane_kernels.cpp, and run the same way:
// each lane takes its channel's coefficient step where a followed control of
// that channel changed, then the sample (core.h). While the channels share
// their controls and watches, the part of the step that follows Cutoff and
// Res alone is taken once in scalar code; the part that follows each
// channel's level detector ("Sv*", "Rsv*") runs in every lane.
#include <type_traits>

#include "lane_fields.h"
#include "state_variable/core.h"
#include "state_variable/lane_jobs.h"

namespace zq::filter {
namespace {

constexpr int W = ZQ_LANE_WIDTH;
using L = std::conditional_t<W == 1, float, dsp::Lanes<float, W>>;
using Mask = decltype(L() != L());

// The pair's coefficients and state and the watch, as the modes' routines
// keep them.
struct PairLanes {
    SvCoefficientsOf<L> c;
    SvPairStateOf<L> sv;
    L cutoffLast, resLast;
};

// Each routine's step, from one Cutoff and Res for every lane (float) or
// from each lane's (L), and its sample.

// "SvLP", "SvHP", "SvBP", "SvBR".
template <SvResponse Resp>
struct ResonantPair {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;

    template <class C, class Changed>
    static void step(const StateVariableJob& job, PairLanes& q, C cutoff, C res, Changed) {
        const C position = limitPosition(cutoff, 0.0f, job.top);
        const C f = job.volts.at(position);
        q.c.cutoffNorm = position;
        svDampings<Resp>(q.c, job.caps, L(f), L(res), q.sv.updateDuck());
    }
    static L tick(PairLanes& q, L in, L poles) { return svPairTick<Resp>(q.sv, q.c, in, poles); }
};

// "RsvLp", "RsvHp", "RsvBp".
template <SvResponse Resp>
struct ResonantFirst {
    static constexpr Follow FOLLOWS = Follow::resApart;

    template <class C, class Changed>
    static void step(const StateVariableJob& job, PairLanes& q, C cutoff, C res,
                     Changed resChanged) {
        if (dsp::anyOf(resChanged)) {
            C level, makeup;
            rsvFactors(job.rsvLevels, job.rsvMakeups, res, level, makeup);
            if constexpr (std::is_same_v<Changed, bool>) {
                q.c.rsvLevel = level;
                q.c.rsvMakeup = makeup;
            } else {
                q.c.rsvLevel = dsp::select(resChanged, level, q.c.rsvLevel);
                q.c.rsvMakeup = dsp::select(resChanged, makeup, q.c.rsvMakeup);
            }
        }
        const C f = job.volts.at(limitPosition(cutoff, 0.0f, job.top));
        rsvFirstStage(q.c, job.caps, L(f), L(res), q.sv.updateDuck());
        q.c.f2 = rsvSecondFrequency(job.caps, f);
    }
    static L tick(PairLanes& q, L in, L poles) { return rsvTick<Resp>(q.sv, q.c, in, poles); }
};

// "RsvBr".
struct DoubleNotch {
    static constexpr Follow FOLLOWS = Follow::cutoff;

    template <class C, class Changed>
    static void step(const StateVariableJob& job, PairLanes& q, C cutoff, C, Changed) {
        const C position = limitPosition(cutoff, 0.0f, job.top);
        const C f = job.volts.at(position);
        q.c.cutoffNorm = position;
        q.c.f1 = f;
        q.c.f2 = f;
    }
    static L tick(PairLanes& q, L in, L poles) { return doubleNotchTick(q.sv, q.c, in, poles); }
};

// The group's samples. SharedStep (ChannelGroup::sharedStep): one scalar
// watch and step for every lane, Cutoff and Res read from lane 0's buffers;
// otherwise each lane's watch, the step taken where any lane's controls
// changed and kept in those lanes.
template <class Routine, bool SharedStep>
void runPair(const StateVariableJob& job, PairLanes& lanes) {
    PairLanes q = lanes;
    float sharedCutoffLast = dsp::getLane(q.cutoffLast, 0);
    float sharedResLast = dsp::getLane(q.resLast, 0);
    const LaneSamples<L> in(job.in, job.lanes), poles(job.svfPoles, job.lanes),
        cutoff(job.cutoff, job.lanes), res(job.res, job.lanes);

    for (int32_t k = 0; k < job.count; ++k) {
        if constexpr (SharedStep) {
            bool resChanged = false;
            if (takeChanged<Routine::FOLLOWS>(job.cutoff[0][k], job.res[0][k], sharedCutoffLast,
                                              sharedResLast, resChanged))
                Routine::step(job, q, sharedCutoffLast,
                              limitPosition(sharedResLast, job.resLow, job.resHigh), resChanged);
        } else {
            Mask resChanged{};
            const Mask changed = takeChanged<Routine::FOLLOWS, L, Mask>(
                cutoff.at(k), res.at(k), q.cutoffLast, q.resLast, resChanged);
            if (dsp::anyOf(changed)) {
                PairLanes next = q;
                Routine::step(job, next, cutoff.at(k),
                              limitPosition(q.resLast, job.resLow, job.resHigh), resChanged);
                keepChanged(changed, next.c, q.c);
                keepChanged(changed, next.sv, q.sv);
            }
        }
        writeLanes(job.out, job.lanes, k, Routine::tick(q, in.at(k), poles.at(k)));
    }

    if constexpr (SharedStep) {
        q.cutoffLast = sharedCutoffLast;
        q.resLast = sharedResLast;
    }
    lanes = q;
}

template <class Routine>
void runPairAs(const StateVariableJob& job, PairLanes& lanes) {
    if (job.sharedStep)
        runPair<Routine, true>(job, lanes);
    else
        runPair<Routine, false>(job, lanes);
}

}  // namespace

template <>
void StateVariableKernels<W>::run(StateVariableJob& job) {
    PairLanes q;
    toLaneFields(job, job.coefs, q.c);
    toLaneFields(job, job.sv, q.sv);
    toLaneWatch(job, q.cutoffLast, q.resLast);

    using R = StateVariableJob::Routine;
    switch (job.routine) {
    case R::svLow: runPairAs<ResonantPair<SvResponse::low>>(job, q); break;
    case R::svHigh: runPairAs<ResonantPair<SvResponse::high>>(job, q); break;
    case R::svBand: runPairAs<ResonantPair<SvResponse::band>>(job, q); break;
    case R::svReject: runPairAs<ResonantPair<SvResponse::reject>>(job, q); break;
    case R::rsvLow: runPairAs<ResonantFirst<SvResponse::low>>(job, q); break;
    case R::rsvHigh: runPairAs<ResonantFirst<SvResponse::high>>(job, q); break;
    case R::rsvBand: runPairAs<ResonantFirst<SvResponse::band>>(job, q); break;
    case R::rsvReject: runPairAs<DoubleNotch>(job, q); break;
    }

    fromLaneFields(job, job.coefs, q.c);
    fromLaneFields(job, job.sv, q.sv);
    fromLaneWatch(job, q.cutoffLast, q.resLast);
}

}  // namespace zq::filter
