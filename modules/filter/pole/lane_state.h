// The pole family's coefficients and state and a lane job's arrays
// (lane_jobs.h), field by field: each visit names every field once, so that
// one list moves a channel's state into its lane and back.
#pragma once

#include "family.h"
#include "lane_jobs.h"

namespace zq::filter {

// A move from a channel's field to its lane's entry, and back.
inline void intoLane(const float& field, float& entry) { entry = field; }
inline void outOfLane(float& field, const float& entry) { field = entry; }

template <class Move, class F, class A>
void visitPoleCore(F& f, A& a, int lane, Move move) {
    move(f.coefs.k, a.k[lane]);
    move(f.coefs.p, a.p[lane]);
    move(f.coefs.resScale, a.resScale[lane]);
    move(f.coefs.feedback, a.feedback[lane]);
    move(f.ladder.in, a.stateIn[lane]);
    for (int j = 0; j < 3; ++j) {
        move(f.ladder.out[j], a.stageOut[j][lane]);
        move(f.ladder.inPrev[j], a.stageInPrev[j][lane]);
    }
}

template <class Move, class F, class A>
void visitHighpass(F& f, A& a, int lane, Move move) {
    move(f.hpCoefs.k, a.k[lane]);
    move(f.hpCoefs.p, a.p[lane]);
    move(f.hp.in, a.stateIn[lane]);
    for (int j = 0; j < 4; ++j) {
        move(f.hp.out[j], a.stageOut[j][lane]);
        move(f.hp.inPrev[j], a.stageInPrev[j][lane]);
    }
}

// Channel i's pole core into lane i of `a`, and back.
inline void loadPoleCore(const PoleFamily& f, PoleCoreArrays& a, int lane) {
    visitPoleCore(f, a, lane, intoLane);
}
inline void storePoleCore(PoleFamily& f, const PoleCoreArrays& a, int lane) {
    visitPoleCore(f, a, lane, outOfLane);
}

// Channel i's high-pass stages into lane i of `a`, and back.
inline void loadHighpass(const PoleFamily& f, HighpassArrays& a, int lane) {
    visitHighpass(f, a, lane, intoLane);
}
inline void storeHighpass(PoleFamily& f, const HighpassArrays& a, int lane) {
    visitHighpass(f, a, lane, outOfLane);
}

}  // namespace zq::filter
