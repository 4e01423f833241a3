// Oversampled four-pole ladders. "*Mgd" and "Mg*" are the bilinear cascade
// with a resonance loop at twice the rate; "*Mgd" bends the fourth stage by a
// Res-weighted cubic term, "Mg*" saturates the loop input. "MgL2*", "MgL3*"
// and "MgLd*" are one-pole ladders whose stages compare saturated versions of
// their input and their own state, at four ("MgL2*", "MgLd*") or twice
// ("MgL3*") the rate.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

using Saturator = float (*)(const TanhTable&, float);

// The one-pole ladder at N times the rate: every stage moves by g toward its
// saturated input from its own saturated value, s += g (F(x) - F(s)), and the
// mean of the last two fourth-stage values is both output and loop source.
// The frame sees In * drive; Out is the frame's result * outScale. Its
// position top is 1.05, lower where the sample rate needs it.
template <int N, Saturator F>
struct OversampledOnePole : Oversampled<OnePoleLadder, N> {
    using Oversampled<OnePoleLadder, N>::c;
    using Oversampled<OnePoleLadder, N>::ladder;
    using Oversampled<OnePoleLadder, N>::frame;
    const TanhTable tanhTable;
    const float drive;
    const float outScale;

    explicit OversampledOnePole(const Module& m, const LadderTable& gains,
                                const LadderTable& compensations, float top, float resFactor,
                                float drive, float outScale)
        : Oversampled<OnePoleLadder, N>(m, gains, compensations, top, resFactor),
          tanhTable(m.mgTanh),
          drive(drive),
          outScale(outScale) {}

    float tick(const Sample& s) {
        const float y = frame.run(s.in * drive, [&](float v) {
            const float g = c.g;
            float* st = ladder.stage;
            // x = v - 4 res comp out, with out of the previous sub-sample
            const float x = v - ((c.res * 4.0f) * ladder.out) * c.comp;
            st[0] = (F(tanhTable, x) - F(tanhTable, st[0])) * g + st[0];
            st[1] = (F(tanhTable, st[0]) - F(tanhTable, st[1])) * g + st[1];
            st[2] = (F(tanhTable, st[1]) - F(tanhTable, st[2])) * g + st[2];
            st[3] = (F(tanhTable, st[2]) - F(tanhTable, st[3])) * g + st[3];
            // Unlike "MgL", the oversampled ladders do not clip the fourth stage.
            return ladder.average(st[3]);
        });
        return y * outScale;
    }
};

// "MgL2*": one-pole ladder at four times the rate, saturator G.
struct MgL2 : OversampledOnePole<4, saturateTanh15> {
    explicit MgL2(const Module& m, float drive = 1.0f, float outScale = 1.0f)
        : OversampledOnePole(m, m.ok2vgo4, m.okacro4, m.limits.onePole4x, 1.105272f, drive,
                             outScale) {}
};

// "MgLd*": "MgL2*" driven three times harder, at half the output level.
struct MgLd : MgL2 {
    explicit MgLd(const Module& m) : MgL2(m, 3.0f, 0.5f) {}
};

// "MgL3*": one-pole ladder at twice the rate, saturator S.
struct MgL3 : OversampledOnePole<2, saturateBlend> {
    explicit MgL3(const Module& m)
        : OversampledOnePole(m, m.ok2vgo, m.okacro, m.limits.onePole2x, 1.05264f, 1.0f, 1.0f) {}
};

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
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PitchTable poles;
    const PitchTable scales;
    const TanhTable tanhTable;
    const float top;

    explicit Ladder2x(const Module& m)
        : Oversampled(m),
          poles(m.ok0_2Pitch),
          scales(m.osloPitch),
          tanhTable(m.mgTanh),
          top(m.limits.ladder2x) {}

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

void processMgdOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mgd>, Mode::MgdOver>(m, start, count);
}
void processMgOver(Module& m, int32_t start, int32_t count) {
    runMode<Ladder2x<Mg>, Mode::MgOver>(m, start, count);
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
