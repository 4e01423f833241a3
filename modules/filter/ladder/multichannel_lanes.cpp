// The bilinear ladder family's modes on a group of channels of the
// many-channel processor: each channel's LadderFamily and watch into a
// LadderJob, the kernel of the group's width, and back.
#include "filter.h"
#include "lane_jobs.h"
#include "res_ranges.h"
#include "stages.h"

namespace zq::filter {
namespace {

// Every value of lane i of the job beside the family's field it comes from,
// in one order: `move` takes (family field, lane value) for the way in and
// the way out alike.
template <class Family, class Job, class Move>
void eachValue(Family& f, Job& job, int i, Move&& move) {
    move(f.coefs.cutoffNorm, job.position[i]);
    move(f.coefs.k, job.k[i]);
    move(f.coefs.p, job.p[i]);
    move(f.coefs.resScale, job.resScale[i]);
    move(f.coefs.feedback, job.feedback[i]);
    move(f.ladder.in, job.ladderIn[i]);
    move(f.plain.in, job.plainIn[i]);
    for (int j = 0; j < 4; ++j) {
        move(f.ladder.out[j], job.ladderOut[j][i]);
        move(f.ladder.inPrev[j], job.ladderInPrev[j][i]);
        move(f.plain.out[j], job.plainOut[j][i]);
        move(f.plain.inPrev[j], job.plainInPrev[j][i]);
    }
}

// The family's resonance scale of each mode.
const PitchTable& scalesOf(const LadderFamily& f, LadderLaneMode mode) {
    return mode == LadderLaneMode::LoM ? f.lowerScales : f.twinScales;
}

Mode modeOf(LadderLaneMode mode) {
    switch (mode) {
    case LadderLaneMode::NoRes: return Mode::NoRes;
    case LadderLaneMode::LoM: return Mode::LoM;
    case LadderLaneMode::Hq: return Mode::Hq;
    case LadderLaneMode::HqM: break;
    }
    return Mode::HqM;
}

}  // namespace

void runLadderLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    LadderLaneMode mode) {
    const ResRange range = resRangeOf(modeOf(mode));
    LadderJob job{};
    loadGroup(job, group, lanes, start, count);
    job.mode = mode;
    job.resLow = range.low;
    job.resHigh = range.high;
    const LadderFamily& first = group[0]->family<LadderFamily>();
    job.poles = first.poles;
    job.scales = scalesOf(first, mode);
    job.top = first.limits.top;
    for (int i = 0; i < lanes; ++i)
        eachValue(group[i]->family<LadderFamily>(), job, i,
                  [](float familyValue, float& laneValue) { laneValue = familyValue; });

    atWidth(width, [&job](auto w) { LadderLaneKernels<decltype(w)::value>::ladder(job); });

    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        LadderFamily& f = m.family<LadderFamily>();
        storeWatch(job, i, m);
        eachValue(f, job, i, [](float& familyValue, float laneValue) { familyValue = laneValue; });
        const bool twin = mode == LadderLaneMode::Hq || mode == LadderLaneMode::HqM;
        restartUnlessUsable(m, f.ladder.isUsable() && (!twin || f.plain.isUsable()));
    }
}

}  // namespace zq::filter
