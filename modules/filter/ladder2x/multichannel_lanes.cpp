// The 2x ladder family's modes on a group of channels of the many-channel
// processor: each channel's Ladder2xFamily and watch into a Ladder2xJob, the
// kernel of the group's width, and back.
#include "filter.h"
#include "lane_jobs.h"
#include "stages.h"

namespace zq::filter {
namespace {

// Every value of lane i of the job beside the family's field it comes from,
// in one order: `move` takes (family field, lane value) for the way in and
// the way out alike.
template <class Family, class Move>
void eachValue(Family& f, Ladder2xJob& job, int i, Move&& move) {
    move(f.coefs.cutoffNorm, job.position[i]);
    move(f.coefs.k, job.k[i]);
    move(f.coefs.p, job.p[i]);
    move(f.coefs.resScale, job.resScale[i]);
    move(f.coefs.feedback, job.feedback[i]);
    move(f.coefs.resScaled, job.resScaled[i]);
    move(f.ladder.in, job.ladderIn[i]);
    for (int j = 0; j < 4; ++j) {
        move(f.ladder.out[j], job.ladderOut[j][i]);
        move(f.ladder.inPrev[j], job.ladderInPrev[j][i]);
    }
    auto& frame = f.frame2x.state;
    for (int j = 0; j < 7; ++j) {
        move(frame.up.y[j], job.upOut[j][i]);
        move(frame.up.x[j], job.upIn[j][i]);
        move(frame.down.y[j], job.downOut[j][i]);
        move(frame.down.x[j], job.downIn[j][i]);
    }
    move(frame.prev, job.framePrev[i]);
}

}  // namespace

void runLadder2xLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                      Ladder2xLaneMode mode) {
    Ladder2xJob job{};
    loadGroup(job, group, lanes, start, count);
    job.mode = mode;
    const Ladder2xFamily& first = group[0]->family<Ladder2xFamily>();
    job.poles = first.poles;
    job.scales = first.scales;
    job.tanhTable = first.tanhTable;
    job.top = first.limits.top;
    job.frameCoefs = first.frame2x.coefs;
    for (int i = 0; i < lanes; ++i)
        eachValue(group[i]->family<Ladder2xFamily>(), job, i,
                  [](float familyValue, float& laneValue) { laneValue = familyValue; });

    atWidth(width, [&job](auto w) { Ladder2xLaneKernels<decltype(w)::value>::ladder2x(job); });

    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        Ladder2xFamily& f = m.family<Ladder2xFamily>();
        storeWatch(job, i, m);
        eachValue(f, job, i, [](float& familyValue, float laneValue) { familyValue = laneValue; });
        restartUnlessUsable(m, f.ladder.isUsable() && f.frame2x.state.isUsable());
    }
}

}  // namespace zq::filter
