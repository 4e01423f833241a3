// For lane kernels: a job's structs of state and coefficients (PerLaneValues in
// every field, as channel_groups.h fills them) and its watches into
// lanes and back, the watches' test and take as the modes' loop does them,
// and a step's results kept only in the lanes that took it. The struct
// functions visit the fields with forEachField, so a struct lists its fields
// once.
#pragma once

#include "lane_jobs.h"
#include "stages.h"

namespace zq::filter {

// Lanes past the group repeat lane 0: their results are never stored.
template <template <class> class Fields, class L>
void toLaneFields(const ChannelGroup& group, Fields<PerLaneValues>& job, Fields<L>& lanes) {
    forEachField(job, lanes, [&](const PerLaneValues& from, L& to) {
        for (int i = 0; i < dsp::laneWidth<L>; ++i)
            dsp::setLane(to, i, from[i < group.lanes ? i : 0]);
    });
}
template <template <class> class Fields, class L>
void fromLaneFields(const ChannelGroup& group, Fields<PerLaneValues>& job, Fields<L>& lanes) {
    forEachField(job, lanes, [&](PerLaneValues& to, const L& from) {
        for (int i = 0; i < group.lanes; ++i) to[i] = dsp::getLane(from, i);
    });
}

// Where `changed` holds, the fields of `next`; elsewhere `kept` keeps its own.
template <template <class> class Fields, class L, class Mask>
void keepChanged(Mask changed, Fields<L>& next, Fields<L>& kept) {
    forEachField(kept, next, [&](L& k, const L& n) { k = dsp::select(changed, n, k); });
}

// A group's buffers sample by sample, lanes past the group reading lane 0's.
// Read and written inside the sample loop, the loads and stores run beside
// the filter's chain of dependent operations rather than in a pass of their
// own before and after it.
template <class L>
struct LaneSamples {
    const float* buffer[dsp::laneWidth<L>];

    LaneSamples(const float* const* buffers, int lanes) {
        for (int i = 0; i < dsp::laneWidth<L>; ++i) buffer[i] = buffers[i < lanes ? i : 0];
    }
    L at(int32_t k) const {
        L x;
        for (int i = 0; i < dsp::laneWidth<L>; ++i) dsp::setLane(x, i, buffer[i][k]);
        return x;
    }
};
template <class L>
void writeLanes(float* const* buffers, int lanes, int32_t k, L y) {
    for (int i = 0; i < lanes; ++i) buffers[i][k] = dsp::getLane(y, i);
}

template <class L>
void toLaneWatch(const ChannelGroup& group, L& cutoffLast, L& resLast) {
    for (int i = 0; i < dsp::laneWidth<L>; ++i) {
        dsp::setLane(cutoffLast, i, group.cutoffLast[i < group.lanes ? i : 0]);
        dsp::setLane(resLast, i, group.resLast[i < group.lanes ? i : 0]);
    }
}
template <class L>
void fromLaneWatch(ChannelGroup& group, L cutoffLast, L resLast) {
    for (int i = 0; i < group.lanes; ++i) {
        group.cutoffLast[i] = dsp::getLane(cutoffLast, i);
        group.resLast[i] = dsp::getLane(resLast, i);
    }
}

// One watch of the controls in scalar code, for every lane of a group that
// shares it (ChannelGroup::sharedStep), as the modes' loop keeps it
// (ControlWatch): whether a control the routine follows (F) changed, and
// then the controls taken; `resChanged`: whether Res was taken.
template <Follow F>
bool takeChanged(float cutoff, float res, float& cutoffLast, float& resLast, bool& resChanged) {
    if constexpr (F == Follow::cutoff) {
        if (!(cutoff != cutoffLast)) return false;
        cutoffLast = cutoff;
        resChanged = false;
    } else {
        if (!(cutoff != cutoffLast || res != resLast)) return false;
        cutoffLast = cutoff;
        // Follow::resApart keeps a Res equal to the last (a -0 after a +0).
        resChanged = F == Follow::cutoffAndRes || res != resLast;
        if (resChanged) resLast = res;
    }
    return true;
}

// The same per lane: the lanes whose followed controls changed, their
// controls taken.
template <Follow F, class L, class Mask>
Mask takeChanged(L cutoff, L res, L& cutoffLast, L& resLast, Mask& resChanged) {
    if constexpr (F == Follow::cutoff) {
        const Mask changed = cutoff != cutoffLast;
        if (dsp::anyOf(changed)) cutoffLast = dsp::select(changed, cutoff, cutoffLast);
        resChanged = Mask{};
        return changed;
    } else {
        const Mask changed = (cutoff != cutoffLast) | (res != resLast);
        if (dsp::anyOf(changed)) {
            cutoffLast = dsp::select(changed, cutoff, cutoffLast);
            resChanged = F == Follow::cutoffAndRes ? changed : res != resLast;
            resLast = dsp::select(resChanged, res, resLast);
        }
        return changed;
    }
}

}  // namespace zq::filter
