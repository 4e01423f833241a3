// The bilinear cascade with a resonance loop at twice the rate: "*Mgd" bends
// the fourth stage by a Res-weighted cubic term, "Mg*" saturates the loop
// input.
#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// "*Mgd": loop gain resScale * Res; the fourth stage is bent by y4^3 Res / 6,
// its only nonlinearity.
struct Mgd {
    static constexpr float OFFSET = 0.00395f;
    static float feedback(LadderCoefficients& c, float res) { return c.resScale * res; }
    static float loopInput(const TanhTable&, float t) { return t; }
    static float output(LadderState& ladder, float res) {
        float& y4 = ladder.out[3];
        y4 = y4 - (((y4 * y4) * y4) * res) * 0.16666667f;
        return y4;
    }
};

// "Mg*": the loop input saturated to 4 tanh(t / 4); loop gain 0.935 Res resScale.
struct Mg {
    static constexpr float OFFSET = 0.0009f;
    static float feedback(LadderCoefficients& c, float res) {
        c.resScaled = res * 0.935f;
        return c.resScaled * c.resScale;
    }
    static float loopInput(const TanhTable& tanhTable, float t) {
        return saturateTanh4(tanhTable, t);
    }
    static float output(LadderState& ladder, float) { return ladder.out[3]; }
};

// The bilinear cascade at twice the rate with a resonance loop from its
// fourth stage. Pole coefficient and resonance scale are read at Cutoff minus
// the mode's offset, limited to 0 .. 1.039 (lower where the sample rate needs
// it) by the module's one rule (a NaN or -inf position reads entry 0, +inf
// the top entry).
template <class Variant>
struct Ladder2x : Oversampled<LadderLocals, 2> {
    using Family = Ladder2xFamily;
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable poles;
    const PitchTable scales;
    const TanhTable tanhTable;
    const float top;

    explicit Ladder2x(Ladder2xFamily& f)
        : Oversampled(f),
          poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top) {}

    void step(const Sample& s) {
        c.cutoffNorm = limitPosition(s.cutoff - Variant::OFFSET, 0.0f, top);
        setPole(poles, c.cutoffNorm, c.k, c.p);
        c.resScale = scales.at(c.cutoffNorm);
        c.feedback = Variant::feedback(c, s.res);
    }
    float tick(const Sample& s) {
        return frame.run(s.in, [&](float v) {
            ladder.in = Variant::loopInput(tanhTable, v - c.feedback * ladder.out[3]);
            ladder.run<4>(ladder.in, c.k, c.p);
            return Variant::output(ladder, s.res);
        });
    }
};

}  // namespace

void Ladder2xFamily::open(const FilterTables& tables, float) {
    poles = tables.ok0_2Pitch;
    scales = tables.osloPitch;
    tanhTable = tables.mgTanh;
    frame2x.coefs = dsp::COEFS_2X;
    limits.top = stability::highestStable(poles, 1.039f, 0, stability::poleInside);
}

void processMgdOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mgd>, Mode::MgdOver>(m, start, count);
}
void processMgOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mg>, Mode::MgOver>(m, start, count);
}

}  // namespace zq::filter
