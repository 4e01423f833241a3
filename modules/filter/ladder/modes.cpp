// The bilinear ladder family at the base sample rate: "NoRes", "LoM", "Hq"
// and "HqM" are built on four bilinear stages in series.
#include <cmath>

#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The bilinear ladder at the base rate: k is read from "ok0-pitch" at Cutoff
// limited to 0 .. top (0.99, lower where the sample rate needs it), the
// table position.
struct BaseRateLadder : LadderLocals {
    using Family = LadderFamily;
    const PitchTable poles;
    const float top;

    explicit BaseRateLadder(LadderFamily& f) : LadderLocals(f), poles(f.poles), top(f.limits.top) {}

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

    explicit LoM(LadderFamily& f) : BaseRateLadder(f), scales(f.lowerScales) {}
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

    explicit TwinCascade(LadderFamily& f)
        : BaseRateLadder(f), scales(f.twinScales), plain(f.plain) {}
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
    void store(LadderFamily& f) const {
        BaseRateLadder::store(f);
        f.plain = plain;
    }
    static bool isUsable(const LadderFamily& f) {
        return f.ladder.isUsable() && f.plain.isUsable();
    }
};

}  // namespace

void LadderFamily::open(const FilterTables& tables, float) {
    poles = tables.ok0Pitch;
    twinScales = tables.os0Pitch;
    lowerScales = tables.osloo1Pitch;
    limits.top = stability::highestStable(poles, 0.99f, 0, stability::poleInside);
}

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

}  // namespace zq::filter
