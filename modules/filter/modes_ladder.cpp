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
    ControlWatch watch = m.watch;
    LadderCoefficients c = m.ladderCoefs;
    LadderState ladder = m.ladder;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        if (cutoff != watch.cutoffLast) {
            watch.cutoffLast = cutoff;
            setCutoff(c, poles, cutoff, top);
        }
        ladder.in = x;
        io.out[i] = ladder.run<4>(ladder.in, c.k, c.p);
    }

    m.watch = watch;
    m.ladderCoefs = c;
    m.ladder = ladder;
    restartUnlessUsable(m, m.ladder.isUsable());
}

// Resonant four-pole low-pass whose input shrinks as Res grows.
void processLoM(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    const PitchTable scales = m.osloo1Pitch;
    ControlWatch watch = m.watch;
    LadderCoefficients c = m.ladderCoefs;
    LadderState ladder = m.ladder;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setCutoff(c, poles, cutoff, top);
            c.resScale = scales.at(c.cutoffNorm);
            c.feedback = (watch.resLast * 0.171f) * c.resScale;
        }
        // in = In / (Res + 1) - y4 * feedback, with y4 of the previous sample
        ladder.in = limit(x / (watch.resLast + 1.0f) - ladder.out[3] * c.feedback, -2.0f, 2.0f);
        io.out[i] = ladder.run<4>(ladder.in, c.k, c.p);
    }

    m.watch = watch;
    m.ladderCoefs = c;
    m.ladder = ladder;
    restartUnlessUsable(m, m.ladder.isUsable());
}

namespace {

// "Hq": the resonant cascade's loop input limited to -15 .. 15; the two
// cascades mixed 85 : 15 while Res > 0.
struct Hq {
    static constexpr float LOOP_LIMIT = 15.0f;
    static float feedback(float resScale, float res) { return (resScale * res) * 0.9f; }
    static float plainInput(float x) { return x; }
    static float mix(float resonant, float plain, float res) {
        if (res > 0.0f) return (resonant - plain) * 0.15f + plain;
        return plain;
    }
};

// "HqM": both inputs limited to -1.5 .. 1.5 and a Res-weighted mix,
// Out = (3.2 Res y4 + z4) / (2 Res + 1).
struct HqM {
    static constexpr float LOOP_LIMIT = 1.5f;
    static float feedback(float resScale, float res) { return (res * 0.74f) * resScale; }
    static float plainInput(float x) { return limit(x, -1.5f, 1.5f); }
    static float mix(float resonant, float plain, float res) {
        return ((res * resonant) * 3.2f + plain) / (res * 2.0f + 1.0f);
    }
};

// A plain cascade and a saturating resonant one side by side, mixed as the
// Variant says. While Res <= 0 the resonant cascade stands still and keeps
// its values. The loop input is formed from the unlimited input.
template <class Variant>
void twinCascade(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const PitchTable poles = m.ok0Pitch;
    const float top = m.limits.ladder;
    const PitchTable scales = m.os0Pitch;
    ControlWatch watch = m.watch;
    LadderCoefficients c = m.ladderCoefs;
    LadderState resonant = m.ladder;
    PlainCascadeState plain = m.plain;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setCutoff(c, poles, cutoff, top);
            c.resScale = scales.at(c.cutoffNorm);
            c.feedback = Variant::feedback(c.resScale, watch.resLast);
        }
        plain.in = Variant::plainInput(x);
        const float z4 = plain.run(plain.in, c.k, c.p);
        if (watch.resLast > 0.0f) {
            resonant.in = limit(x - c.feedback * resonant.out[3], -Variant::LOOP_LIMIT, Variant::LOOP_LIMIT);
            resonant.in = softSaturate(resonant.in, watch.resLast * 0.015f);
            resonant.run<4>(resonant.in, c.k, c.p);
        }
        io.out[i] = Variant::mix(resonant.out[3], z4, watch.resLast);
    }

    m.watch = watch;
    m.ladderCoefs = c;
    m.ladder = resonant;
    m.plain = plain;
    restartUnlessUsable(m, m.ladder.isUsable() && m.plain.isUsable());
}

}  // namespace

void processHq(Module& m, int32_t start, int32_t count) { twinCascade<Hq>(m, start, count); }

void processHqM(Module& m, int32_t start, int32_t count) { twinCascade<HqM>(m, start, count); }

// One-pole ladder tuned by "ok2vg"/"okacr"; the fourth stage is clipped to
// -2 .. 2 and averaged over two samples, and that output drives the loop.
void processMgL(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const LadderTable gains = m.ok2vg;
    const LadderTable compensations = m.okacr;
    const float top = m.limits.onePole;
    ControlWatch watch = m.watch;
    OnePoleCoefficients c = m.onePoleCoefs;
    OnePoleLadderState ladder = m.onePole;

    for (int32_t i = 0; i < count; ++i) {
        const float x = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setOnePole(c, gains, compensations, cutoff, res, 0.88f, top);
        }
        // u = In - 3.52 Res comp out, with out of the previous sample
        const float u = x - ((c.res * 4.0f) * ladder.out) * c.comp;
        ladder.stage[0] = onePole(u, ladder.stage[0], c.g);
        ladder.stage[1] = onePole(ladder.stage[0], ladder.stage[1], c.g);
        ladder.stage[2] = onePole(ladder.stage[1], ladder.stage[2], c.g);
        ladder.stage[3] = onePole(ladder.stage[2], ladder.stage[3], c.g);
        // the stage itself keeps the unclipped value
        io.out[i] = ladder.average(limit(ladder.stage[3], -2.0f, 2.0f));
    }

    m.watch = watch;
    m.onePoleCoefs = c;
    m.onePole = ladder;
    restartUnlessUsable(m, m.onePole.isUsable());
}

}  // namespace zq::filter
