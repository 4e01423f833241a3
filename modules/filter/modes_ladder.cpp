// Ladder and resonance-free modes at the base sample rate: "NoRes", "LoM",
// "Hq" and "HqM" are built on four bilinear stages in series; "MgL" is a
// ladder of one-pole stages y += g (x - y) with a clipped, averaged output in
// its resonance loop.
#include <cmath>

#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The table position is Cutoff limited to 0 .. top (0.99, lower where the
// sample rate needs it); k is read from "ok0-pitch" there.
inline void setCutoff(LadderCoefficients& c, const PitchTable& poles, float cutoff, float top) {
    c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
    setPole(poles, c.cutoffNorm, c.k, c.p);
}

// Above |x| = 0.5 the loop input is bent by x^3 / 6 * depth.
inline float softSaturate(float x, float depth) {
    if (std::fabs(x) > 0.5f) return x - (((x * x) * x) * 0.16666667f) * depth;
    return x;
}

// One-pole stage of "MgL": s += g (x - s).
inline float onePole(float x, float s, float g) { return (x - s) * g + s; }

}  // namespace

// Four bilinear stages, no resonance; Res is never read.
void processNoRes(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    LadderCoefficients c(m);
    Cascade<4> ladder(m.stageOut, m.stageInPrev);
    float ladderIn = m.ladderIn;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        if (cutoff != c.cutoffLast) {
            c.cutoffLast = cutoff;
            setCutoff(c, poles, cutoff, top);
        }
        ladderIn = x;
        io.out[i] = ladder.run(ladderIn, c.k, c.p);
    }

    c.saveTo(m);
    ladder.saveTo(m.stageOut, m.stageInPrev);
    m.ladderIn = ladderIn;
    restartUnlessFinite(m, ladder.isFinite());
}

// Resonant four-pole low-pass whose input shrinks as Res grows.
void processLoM(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    const PitchTable scales = m.osloo1Pitch;
    LadderCoefficients c(m);
    Cascade<4> ladder(m.stageOut, m.stageInPrev);
    float ladderIn = m.ladderIn;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) {
            c.take(cutoff, res);
            setCutoff(c, poles, cutoff, top);
            c.resScale = scales.at(c.cutoffNorm);
            c.feedback = (c.resLast * 0.171f) * c.resScale;
        }
        // ladderIn = In / (Res + 1) - y4 * feedback, with y4 of the previous sample
        ladderIn = limit(x / (c.resLast + 1.0f) - ladder.out[3] * c.feedback, -2.0f, 2.0f);
        io.out[i] = ladder.run(ladderIn, c.k, c.p);
    }

    c.saveTo(m);
    ladder.saveTo(m.stageOut, m.stageInPrev);
    m.ladderIn = ladderIn;
    restartUnlessFinite(m, ladder.isFinite());
}

// A plain cascade and a saturating resonant one side by side, mixed 85 : 15.
// While Res <= 0 the resonant cascade stands still and keeps its values.
void processHq(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    const PitchTable scales = m.os0Pitch;
    LadderCoefficients c(m);
    Cascade<4> resonant(m.stageOut, m.stageInPrev);
    Cascade<4> plain(m.plainOut, m.plainInPrev);
    float ladderIn = m.ladderIn;
    float dryIn = m.dryIn;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) {
            c.take(cutoff, res);
            setCutoff(c, poles, cutoff, top);
            c.resScale = scales.at(c.cutoffNorm);
            c.feedback = (c.resScale * c.resLast) * 0.9f;
        }
        dryIn = x;
        if (c.resLast > 0.0f) {
            ladderIn = limit(x - c.feedback * resonant.out[3], -15.0f, 15.0f);
            ladderIn = softSaturate(ladderIn, c.resLast * 0.015f);
            resonant.run(ladderIn, c.k, c.p);
        }
        const float z4 = plain.run(dryIn, c.k, c.p);
        float y = z4;
        if (c.resLast > 0.0f) y = (resonant.out[3] - z4) * 0.15f + z4;
        io.out[i] = y;
    }

    c.saveTo(m);
    resonant.saveTo(m.stageOut, m.stageInPrev);
    plain.saveTo(m.plainOut, m.plainInPrev);
    m.ladderIn = ladderIn;
    m.dryIn = dryIn;
    restartUnlessFinite(m, resonant.isFinite() && plain.isFinite());
}

// The pair of "Hq" with limited inputs and a Res-weighted mix:
// Out = (3.2 Res y4 + z4) / (2 Res + 1).
void processHqM(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    const PitchTable scales = m.os0Pitch;
    LadderCoefficients c(m);
    Cascade<4> resonant(m.stageOut, m.stageInPrev);
    Cascade<4> plain(m.plainOut, m.plainInPrev);
    float ladderIn = m.ladderIn;
    float dryIn = m.dryIn;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) {
            c.take(cutoff, res);
            setCutoff(c, poles, cutoff, top);
            c.resScale = scales.at(c.cutoffNorm);
            c.feedback = (c.resLast * 0.74f) * c.resScale;
        }
        dryIn = limit(x, -1.5f, 1.5f);
        const float z4 = plain.run(dryIn, c.k, c.p);
        if (c.resLast > 0.0f) {
            // The feedback is taken from the unlimited input.
            ladderIn = limit(x - c.feedback * resonant.out[3], -1.5f, 1.5f);
            ladderIn = softSaturate(ladderIn, c.resLast * 0.015f);
            resonant.run(ladderIn, c.k, c.p);
        }
        io.out[i] = ((c.resLast * resonant.out[3]) * 3.2f + z4) / (c.resLast * 2.0f + 1.0f);
    }

    c.saveTo(m);
    resonant.saveTo(m.stageOut, m.stageInPrev);
    plain.saveTo(m.plainOut, m.plainInPrev);
    m.ladderIn = ladderIn;
    m.dryIn = dryIn;
    restartUnlessFinite(m, resonant.isFinite() && plain.isFinite());
}

// One-pole ladder tuned by "ok2vg"/"okacr"; the fourth stage is clipped to
// -2 .. 2 and averaged over two samples, and that output drives the loop.
void processMgL(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const LadderTable gains = m.ok2vg;
    const LadderTable compensations = m.okacr;
    const float top = m.limits.onePole;
    OnePoleCoefficients c(m);
    OnePoleLadder ladder(m);

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) c.update(gains, compensations, cutoff, res, 0.88f, top);
        // u = In - 3.52 Res comp mgOut, with mgOut of the previous sample
        const float u = x - ((c.mgRes * 4.0f) * ladder.out) * c.mgComp;
        ladder.s1 = onePole(u, ladder.s1, c.mgG);
        ladder.s2 = onePole(ladder.s1, ladder.s2, c.mgG);
        ladder.s3 = onePole(ladder.s2, ladder.s3, c.mgG);
        ladder.s4 = onePole(ladder.s3, ladder.s4, c.mgG);
        // the stage itself keeps the unclipped value
        io.out[i] = ladder.average(limit(ladder.s4, -2.0f, 2.0f));
    }

    c.saveTo(m);
    ladder.saveTo(m);
    restartUnlessFinite(m, ladder.isFinite());
}

}  // namespace zq::filter
