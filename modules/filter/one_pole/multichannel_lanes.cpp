// The one-pole ladder family's "MgL", "MgL2*" and "MgLd*" on a group of
// channels of the many-channel processor: each channel's
// OnePoleFamily and watch into a job, the kernel of the group's width, and
// back.
#include <type_traits>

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

// The same for an oversampled ladder: the ladder, then the family's frame of
// factor N.
template <int N, class Family, class Move>
void eachValue(Family& f, OversampledOnePoleJob<N>& job, int i, Move&& move) {
    eachValue(f, static_cast<OnePoleJob&>(job), i, move);
    auto& frame = oversamplerOf<N>(f).state;
    for (int j = 0; j < 7; ++j) {
        move(frame.up.y[j], job.frame.upY[j][i]);
        move(frame.up.x[j], job.frame.upX[j][i]);
        move(frame.down.y[j], job.frame.downY[j][i]);
        move(frame.down.x[j], job.frame.downX[j][i]);
    }
    move(frame.prev, job.frame.prev[i]);
}

// Whether the state a mode carries over is usable, as its routine checks it
// after a block: the ladder, and the frame where it has one.
bool isUsable(const OnePoleFamily& f, const OnePoleJob&) { return f.ladder.isUsable(); }
template <int N>
bool isUsable(const OnePoleFamily& f, const OversampledOnePoleJob<N>&) {
    return f.ladder.isUsable() && oversamplerOf<N>(f).state.isUsable();
}

// `job`, its tables, top and constants set, on the group: each channel's
// family and watch in, the kernel, and back with the mode's state check.
template <class Job>
void runJob(Job& job, int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    loadGroup(job, group, lanes, start, count);
    for (int i = 0; i < lanes; ++i)
        eachValue(group[i]->family<OnePoleFamily>(), job, i,
                  [](auto familyValue, auto& laneValue) { laneValue = familyValue; });

    atWidth(width, [&job](auto w) {
        constexpr int W = decltype(w)::value;
        if constexpr (std::is_same_v<Job, OnePoleJob>)
            OnePoleLaneKernels<W>::baseRate(job);
        else
            OnePoleLaneKernels<W>::oversampled4x(job);
    });

    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        OnePoleFamily& f = m.family<OnePoleFamily>();
        storeWatch(job, i, m);
        eachValue(f, job, i, [](auto& familyValue, auto laneValue) { familyValue = laneValue; });
        restartUnlessUsable(m, isUsable(f, job));
    }
}

// An oversampled ladder at four times the rate with the family's tables of
// that rate.
void runOversampled4x(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                      const OversampledOnePoleConstants& constants) {
    constexpr int N = 4;
    OversampledOnePoleJob<N> job{};
    const OnePoleFamily& first = group[0]->family<OnePoleFamily>();
    job.gains = first.gains4x;
    job.compensations = first.compensations4x;
    job.top = first.limits.top4x;
    job.resFactor = constants.resFactor;
    job.tanhTable = first.tanhTable;
    job.frameCoefs = oversamplerOf<N>(first).coefs;
    job.drive = constants.drive;
    job.outScale = constants.outScale;
    runJob(job, width, group, lanes, start, count);
}

}  // namespace

void runOnePoleLanes(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                     OnePoleLaneMode mode) {
    switch (mode) {
    case OnePoleLaneMode::MgL: {
        OnePoleJob job{};
        const OnePoleFamily& first = group[0]->family<OnePoleFamily>();
        job.gains = first.gains;
        job.compensations = first.compensations;
        job.top = first.limits.top;
        job.resFactor = BASE_RATE_RES_FACTOR;
        runJob(job, width, group, lanes, start, count);
        return;
    }
    case OnePoleLaneMode::MgL2:
        runOversampled4x(width, group, lanes, start, count, MGL2_CONSTANTS);
        return;
    case OnePoleLaneMode::MgLd:
        runOversampled4x(width, group, lanes, start, count, MGLD_CONSTANTS);
        return;
    }
}

}  // namespace zq::filter
