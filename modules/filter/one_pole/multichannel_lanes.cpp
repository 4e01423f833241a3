// The one-pole ladder family's "MgL" on a group of channels of the
// many-channel processor: each channel's OnePoleFamily and watch into a
// OnePoleJob, the kernel of the group's width, and back.
#include "filter.h"
#include "lane_jobs.h"
#include "lanes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// Every value of lane i of the job beside the family's field it comes from,
// in one order: `move` takes (family field, lane value) for the way in and
// the way out alike.
template <class Family, class Move>
void eachValue(Family& f, OnePoleJob& job, int i, Move&& move) {
    move(f.coefs.cutoff, job.position[i]);
    move(f.coefs.res, job.scaledRes[i]);
    move(f.coefs.g, job.g[i]);
    move(f.coefs.comp, job.comp[i]);
    for (int j = 0; j < 4; ++j) move(f.ladder.stage[j], job.stage[j][i]);
    move(f.ladder.clipPrev, job.clipPrev[i]);
    move(f.ladder.clip, job.clip[i]);
    move(f.ladder.out, job.mean[i]);
}

}  // namespace

void runOnePoleLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    OnePoleJob job{};
    loadGroup(job, group, lanes, start, count);
    const OnePoleFamily& first = group[0]->family<OnePoleFamily>();
    job.gains = first.gains;
    job.compensations = first.compensations;
    job.top = first.limits.top;
    job.resFactor = BASE_RATE_RES_FACTOR;
    for (int i = 0; i < lanes; ++i)
        eachValue(group[i]->family<OnePoleFamily>(), job, i,
                  [](float familyValue, float& laneValue) { laneValue = familyValue; });

    atWidth(width, [&job](auto w) { OnePoleLaneKernels<decltype(w)::value>::baseRate(job); });

    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        OnePoleFamily& f = m.family<OnePoleFamily>();
        storeWatch(job, i, m);
        eachValue(f, job, i, [](float& familyValue, float laneValue) { familyValue = laneValue; });
        restartUnlessUsable(m, f.ladder.isUsable());
    }
}

}  // namespace zq::filter
