// The 2x pole family's modes on a group of channels of the many-channel
// processor: each channel's Pole2xFamily and watch into a Pole2xJob, the
// kernel of the group's width, and back.
#include "filter.h"
#include "lane_jobs.h"
#include "res_ranges.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The kernels take Res as it stands.
static_assert(!resRangeOf(Mode::LP18Over).limits() && !resRangeOf(Mode::LP18dOver).limits());

template <class Move>
void eachLowpassValue(dsp::LowpassState<float>& s, LowpassArrays& a, int i, Move&& move) {
    for (int j = 0; j < 7; ++j) {
        move(s.y[j], a.y[j][i]);
        move(s.x[j], a.x[j][i]);
    }
}

// Every value of lane i of the job beside the family's field it comes from,
// in one order: `move` takes (family field, lane value) for the way in and
// the way out alike.
template <class Move>
void eachValue(Pole2xFamily& f, Pole2xJob& job, int i, Move&& move) {
    move(f.coefs.cutoffNorm, job.position[i]);
    move(f.coefs.k, job.k[i]);
    move(f.coefs.p, job.p[i]);
    move(f.coefs.resScale, job.resScale[i]);
    move(f.coefs.feedback, job.feedback[i]);
    move(f.coefs.resScaled, job.resScaled[i]);
    move(f.ladder.in, job.ladderIn[i]);
    for (int j = 0; j < 3; ++j) {
        move(f.ladder.out[j], job.ladderOut[j][i]);
        move(f.ladder.inPrev[j], job.ladderInPrev[j][i]);
    }
    eachLowpassValue(f.frame2x.state.up, job.up, i, move);
    eachLowpassValue(f.frame2x.state.down, job.down, i, move);
    move(f.frame2x.state.prev, job.framePrev[i]);
}

}  // namespace

void runPole2xLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    Pole2xLaneMode mode) {
    Pole2xJob job{};
    loadGroup(job, group, lanes, start, count);
    job.mode = mode;
    const Pole2xFamily& first = group[0]->family<Pole2xFamily>();
    job.poles = first.poles;
    job.scales = first.scales;
    job.tanhTable = first.tanhTable;
    job.top = first.limits.top;
    job.frameCoefs = first.frame2x.coefs;
    for (int i = 0; i < lanes; ++i)
        eachValue(group[i]->family<Pole2xFamily>(), job, i,
                  [](float familyValue, float& laneValue) { laneValue = familyValue; });

    atWidth(width, [&job](auto w) { Pole2xLaneKernels<decltype(w)::value>::cascade(job); });

    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        Pole2xFamily& f = m.family<Pole2xFamily>();
        storeWatch(job, i, m);
        eachValue(f, job, i, [](float& familyValue, float laneValue) { familyValue = laneValue; });
        restartUnlessUsable(m, f.isUsable());
    }
}

}  // namespace zq::filter
