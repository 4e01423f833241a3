// The one-pole ladder family: four stages y += g (x - y) whose mean output
// drives the resonance loop. "MgL" runs at the base rate with a clipped
// fourth stage; "MgL2*", "MgL3*" and "MgLd*" compare saturated versions of
// each stage's input and its own state, at four ("MgL2*", "MgLd*") or twice
// ("MgL3*") the rate.
#include "modes.h"
#include "lanes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// A one-pole ladder ("MgL", "MgL2*", "MgL3*", "MgLd*") with its gain and
// compensation tables, its top position and its resonance factor, and the
// step they share: Res times the factor; Cutoff limited to 0 .. top is the
// position of gain and compensation.
struct OnePoleLadder {
    using Family = OnePoleFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const LadderTable gains;
    const LadderTable compensations;
    const float top;
    const float resFactor;
    OnePoleCoefficients c;
    OnePoleLadderState ladder;

    OnePoleLadder(OnePoleFamily& f, const LadderTable& gains, const LadderTable& compensations,
                  float top, float resFactor)
        : gains(gains),
          compensations(compensations),
          top(top),
          resFactor(resFactor),
          c(f.coefs),
          ladder(f.ladder) {}

    void step(const Sample& s) {
        onePoleStep(gains, compensations, s.cutoff, s.res, top, resFactor, c.res, c.cutoff, c.comp,
                    c.g);
    }
    void store(OnePoleFamily& f) const {
        f.coefs = c;
        f.ladder = ladder;
    }
    static bool isUsable(const OnePoleFamily& f) { return f.ladder.isUsable(); }
};

// One-pole ladder tuned by "ok2vg"/"okacr"; the fourth stage is clipped to
// -2 .. 2 and averaged over two samples, and that output drives the loop.
struct MgL : OnePoleLadder {
    explicit MgL(OnePoleFamily& f)
        : OnePoleLadder(f, f.gains, f.compensations, f.limits.top, BASE_RATE_RES_FACTOR) {}
    float tick(const Sample& s) {
        return baseRateOnePoleTick(s.in, c.res, c.comp, c.g, ladder.stage, ladder.clipPrev,
                                   ladder.clip, ladder.out);
    }
};

using Saturator = float (*)(const TanhTable&, float);

// The one-pole ladder at N times the rate, each sub-sample
// oversampledOnePoleTick (lanes.h) with saturator F. The frame sees
// In * drive; Out is the frame's result * outScale. Its position top is
// 1.05, lower where the sample rate needs it.
template <int N, Saturator F>
struct OversampledOnePole : Oversampled<OnePoleLadder, N> {
    using Oversampled<OnePoleLadder, N>::c;
    using Oversampled<OnePoleLadder, N>::ladder;
    using Oversampled<OnePoleLadder, N>::frame;
    const TanhTable tanhTable;
    const float drive;
    const float outScale;

    explicit OversampledOnePole(OnePoleFamily& f, const LadderTable& gains,
                                const LadderTable& compensations, float top,
                                const OversampledOnePoleConstants& k)
        : Oversampled<OnePoleLadder, N>(f, gains, compensations, top, k.resFactor),
          tanhTable(f.tanhTable),
          drive(k.drive),
          outScale(k.outScale) {}

    float tick(const Sample& s) {
        const float y = frame.run(s.in * drive, [&](float v) {
            return oversampledOnePoleTick(v, c.res, c.comp, c.g, ladder.stage, ladder.clipPrev,
                                          ladder.clip, ladder.out,
                                          [&](float z) { return F(tanhTable, z); });
        });
        return y * outScale;
    }
};

// "MgL2*": one-pole ladder at four times the rate, saturator G.
struct MgL2 : OversampledOnePole<4, saturateTanh15<float>> {
    explicit MgL2(OnePoleFamily& f, const OversampledOnePoleConstants& k = MGL2_CONSTANTS)
        : OversampledOnePole(f, f.gains4x, f.compensations4x, f.limits.top4x, k) {}
};

// "MgLd*": "MgL2*" driven three times harder, at half the output level.
struct MgLd : MgL2 {
    explicit MgLd(OnePoleFamily& f) : MgL2(f, MGLD_CONSTANTS) {}
};

// "MgL3*": one-pole ladder at twice the rate, saturator S.
struct MgL3 : OversampledOnePole<2, saturateBlend<float>> {
    explicit MgL3(OnePoleFamily& f)
        : OversampledOnePole(f, f.gains2x, f.compensations2x, f.limits.top2x, MGL3_CONSTANTS) {}
};

}  // namespace

void OnePoleFamily::open(const FilterTables& tables, float) {
    gains = tables.ok2vg;
    compensations = tables.okacr;
    gains2x = tables.ok2vgo;
    compensations2x = tables.okacro;
    gains4x = tables.ok2vgo4;
    compensations4x = tables.okacro4;
    tanhTable = tables.mgTanh;
    frame2x.coefs = dsp::COEFS_2X;
    frame4x.coefs = dsp::COEFS_4X;
    limits.top = stability::highestStable(compensations, 1.011f, 0, stability::loopNegative);
    limits.top2x = stability::highestStable(compensations2x, 1.05f, 0, stability::loopNegative);
    limits.top4x = stability::highestStable(compensations4x, 1.05f, 0, stability::loopNegative);
}

void processMgL(Module& m, int32_t start, int32_t count) {
    runMode<MgL, Mode::MgL>(m, start, count);
}
void processMgL2Over(Module& m, int32_t start, int32_t count) {
    runMode<MgL2, Mode::MgL2Over>(m, start, count);
}
void processMgL3Over(Module& m, int32_t start, int32_t count) {
    runMode<MgL3, Mode::MgL3Over>(m, start, count);
}
void processMgLdOver(Module& m, int32_t start, int32_t count) {
    runMode<MgLd, Mode::MgLdOver>(m, start, count);
}

}  // namespace zq::filter
