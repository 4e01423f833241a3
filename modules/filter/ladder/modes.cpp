// The bilinear ladder family at the base sample rate: "NoRes", "LoM", "Hq"
// and "HqM" are built on four bilinear stages in series.
#include "modes.h"
#include "lanes.h"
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

    void setCutoff(float cutoff) { ladderCutoffStep(poles, cutoff, top, c.cutoffNorm, c.k, c.p); }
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
        c.feedback = lowerFeedback(c.resScale, s.res);
    }
    float tick(const Sample& s) {
        ladder.in = lowerLoopInput(s.in, s.res, c.feedback, ladder.out[3]);
        return ladder.run<4>(ladder.in, c.k, c.p);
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
        if (twinResonates(s.res)) {
            ladder.in = twinLoopInput<Variant>(s.in, s.res, c.feedback, ladder.out[3]);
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
