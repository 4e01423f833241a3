// Ladder and resonance-free modes at the base sample rate: "NoRes", "LoM",
// "Hq" and "HqM" are built on four bilinear stages in series; "MgL" is a
// ladder of one-pole stages y += g (x - y) with a clipped, averaged output in
// its resonance loop.
#include <cmath>

#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The bilinear ladder at the base rate: k is read from "ok0-pitch" at Cutoff
// limited to 0 .. top (0.99, lower where the sample rate needs it), the
// table position.
struct BaseRateLadder : LadderLocals {
    const PitchTable poles;
    const float top;

    explicit BaseRateLadder(const Module& m)
        : LadderLocals(m), poles(m.ok0Pitch), top(m.limits.ladder) {}

    void setCutoff(float cutoff) {
        c.cutoffNorm = limitPosition(cutoff, 0.0f, top);
        setPole(poles, c.cutoffNorm, c.k, c.p);
    }
};

// Four bilinear stages, no resonance; Res is never read.
struct NoRes : BaseRateLadder {
    static constexpr Follow FOLLOWS = Follow::cutoff;

    using BaseRateLadder::BaseRateLadder;
    void step(const Sample& s) { setCutoff(s.cutoff); }
    float tick(const Sample& s) {
        ladder.in = s.in;
        return ladder.run<4>(ladder.in, c.k, c.p);
    }
};

// Resonant four-pole low-pass whose input shrinks as Res grows.
struct LoM : BaseRateLadder {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable scales;

    explicit LoM(const Module& m) : BaseRateLadder(m), scales(m.osloo1Pitch) {}
    void step(const Sample& s) {
        setCutoff(s.cutoff);
        c.resScale = scales.at(c.cutoffNorm);
        c.feedback = (s.res * 0.171f) * c.resScale;
    }
    float tick(const Sample& s) {
        // in = In / (Res + 1) - y4 * feedback, with y4 of the previous sample
        ladder.in = limit(s.in / (s.res + 1.0f) - ladder.out[3] * c.feedback, -2.0f, 2.0f);
        return ladder.run<4>(ladder.in, c.k, c.p);
    }
};

// Above |x| = 0.5 the loop input is bent by x^3 / 6 * depth.
inline float softSaturate(float x, float depth) {
    if (std::fabs(x) > 0.5f) return x - (((x * x) * x) * 0.16666667f) * depth;
    return x;
}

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

// A plain cascade and a saturating resonant one (the ladder) side by side,
// mixed as the Variant says. While Res <= 0 the resonant cascade stands still
// and keeps its values. The loop input is formed from the unlimited input.
template <class Variant>
struct TwinCascade : BaseRateLadder {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable scales;
    PlainCascadeState plain;

    explicit TwinCascade(const Module& m) : BaseRateLadder(m), scales(m.os0Pitch), plain(m.plain) {}
    void step(const Sample& s) {
        setCutoff(s.cutoff);
        c.resScale = scales.at(c.cutoffNorm);
        c.feedback = Variant::feedback(c.resScale, s.res);
    }
    float tick(const Sample& s) {
        plain.in = Variant::plainInput(s.in);
        const float z4 = plain.run(plain.in, c.k, c.p);
        if (s.res > 0.0f) {
            ladder.in =
                limit(s.in - c.feedback * ladder.out[3], -Variant::LOOP_LIMIT, Variant::LOOP_LIMIT);
            ladder.in = softSaturate(ladder.in, s.res * 0.015f);
            ladder.run<4>(ladder.in, c.k, c.p);
        }
        return Variant::mix(ladder.out[3], z4, s.res);
    }
    void store(Module& m) const {
        BaseRateLadder::store(m);
        m.plain = plain;
    }
    static bool isUsable(const Module& m) { return m.ladder.isUsable() && m.plain.isUsable(); }
};

// One-pole stage of "MgL": s += g (x - s).
inline float onePole(float x, float s, float g) { return (x - s) * g + s; }

// One-pole ladder tuned by "ok2vg"/"okacr"; the fourth stage is clipped to
// -2 .. 2 and averaged over two samples, and that output drives the loop.
struct MgL : OnePoleLadder {
    explicit MgL(const Module& m) : OnePoleLadder(m, m.ok2vg, m.okacr, m.limits.onePole, 0.88f) {}
    float tick(const Sample& s) {
        // u = In - 3.52 Res comp out, with out of the previous sample
        const float u = s.in - ((c.res * 4.0f) * ladder.out) * c.comp;
        ladder.stage[0] = onePole(u, ladder.stage[0], c.g);
        ladder.stage[1] = onePole(ladder.stage[0], ladder.stage[1], c.g);
        ladder.stage[2] = onePole(ladder.stage[1], ladder.stage[2], c.g);
        ladder.stage[3] = onePole(ladder.stage[2], ladder.stage[3], c.g);
        // the stage itself keeps the unclipped value
        return ladder.average(limit(ladder.stage[3], -2.0f, 2.0f));
    }
};

}  // namespace

void processNoRes(Module& m, int32_t start, int32_t count) {
    runMode<NoRes, Mode::NoRes>(m, start, count);
}
void processLoM(Module& m, int32_t start, int32_t count) {
    runMode<LoM, Mode::LoM>(m, start, count);
}
void processHq(Module& m, int32_t start, int32_t count) {
    runMode<TwinCascade<Hq>, Mode::Hq>(m, start, count);
}
void processHqM(Module& m, int32_t start, int32_t count) {
    runMode<TwinCascade<HqM>, Mode::HqM>(m, start, count);
}
void processMgL(Module& m, int32_t start, int32_t count) {
    runMode<MgL, Mode::MgL>(m, start, count);
}

}  // namespace zq::filter
