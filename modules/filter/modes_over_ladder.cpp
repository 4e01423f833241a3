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

// Pole coefficient and resonance scale of the doubled rate at Cutoff minus
// the mode's offset, limited to 0 .. 1.039 (lower where the sample rate needs
// it) by the module's one rule (a NaN or -inf position reads entry 0, +inf
// the top entry).
inline void setCutoff(LadderCoefficients& c, const Module& m, float cutoff, float offset) {
    c.cutoffNorm = limitPosition(cutoff - offset, 0.0f, m.limits.ladder2x);
    setPole(m.ok0_2Pitch, c.cutoffNorm, c.k, c.p);
    c.resScale = m.osloPitch.at(c.cutoffNorm);
}

using Saturator = float (*)(const TanhTable&, float);

// The one-pole ladder at N times the rate: every stage moves by g toward its
// saturated input from its own saturated value, s += g (F(x) - F(s)), and the
// mean of the last two fourth-stage values is both output and loop source.
// The frame sees In * drive; Out is the frame's result * outScale.
template <int N, Saturator F>
void runOnePoleLadder(Module& m, int32_t start, int32_t count, const LadderTable gains,
                      const LadderTable compensations, float top, float resFactor, float drive,
                      float outScale) {
    const Buffers io(m, start);
    const TanhTable tanhTable = m.mgTanh;
    OnePoleCoefficients c(m);
    OnePoleLadder ladder(m);
    Oversampler<N> over(m);

    for (int32_t i = 0; i < count; ++i) {
        const float in = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        // 0 .. top (1.05, lower where the sample rate needs it) by the
        // module's one rule: a NaN or -inf Cutoff reads entry 0, +inf the top.
        if (c.changed(cutoff, res)) c.update(gains, compensations, cutoff, res, resFactor, top);
        const float y = over.run(in * drive, [&](float v) {
            const float g = c.mgG;
            // x = v - 4 mgRes mgComp mgOut, with mgOut of the previous sub-sample
            const float x = v - ((c.mgRes * 4.0f) * ladder.out) * c.mgComp;
            ladder.s1 = (F(tanhTable, x) - F(tanhTable, ladder.s1)) * g + ladder.s1;
            ladder.s2 = (F(tanhTable, ladder.s1) - F(tanhTable, ladder.s2)) * g + ladder.s2;
            ladder.s3 = (F(tanhTable, ladder.s2) - F(tanhTable, ladder.s3)) * g + ladder.s3;
            ladder.s4 = (F(tanhTable, ladder.s3) - F(tanhTable, ladder.s4)) * g + ladder.s4;
            // Unlike "MgL", the oversampled ladders do not clip the fourth stage.
            return ladder.average(ladder.s4);
        });
        io.out[i] = y * outScale;
    }

    c.saveTo(m);
    ladder.saveTo(m);
    over.saveTo(m);
    restartUnlessFinite(m, ladder.isFinite() && over.isFinite());
}

}  // namespace

// Bilinear cascade at twice the rate, loop gain resScale * Res; the fourth
// stage is bent by y4^3 Res / 6, its only nonlinearity.
void processMgdOver(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    LadderCoefficients c(m);
    Cascade<4> ladder(m.stageOut, m.stageInPrev);
    float ladderIn = m.ladderIn;
    Oversampler<2> over(m);

    for (int32_t i = 0; i < count; ++i) {
        const float in = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) {
            c.take(cutoff, res);
            setCutoff(c, m, cutoff, 0.00395f);
            c.feedback = c.resScale * c.resLast;
        }
        io.out[i] = over.run(in, [&](float v) {
            ladderIn = v - c.feedback * ladder.out[3];
            ladder.run(ladderIn, c.k, c.p);
            float& y4 = ladder.out[3];
            y4 = y4 - (((y4 * y4) * y4) * c.resLast) * 0.16666667f;
            return y4;
        });
    }

    c.saveTo(m);
    ladder.saveTo(m.stageOut, m.stageInPrev);
    m.ladderIn = ladderIn;
    over.saveTo(m);
    restartUnlessFinite(m, ladder.isFinite() && over.isFinite());
}

// Bilinear cascade at twice the rate whose loop input is saturated to
// 4 tanh(t / 4); loop gain 0.935 Res resScale.
void processMgOver(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const TanhTable tanhTable = m.mgTanh;
    LadderCoefficients c(m);
    Cascade<4> ladder(m.stageOut, m.stageInPrev);
    float ladderIn = m.ladderIn;
    Oversampler<2> over(m);

    for (int32_t i = 0; i < count; ++i) {
        const float in = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (c.changed(cutoff, res)) {
            c.take(cutoff, res);
            c.resScaled = res * 0.935f;
            setCutoff(c, m, cutoff, 0.0009f);
            c.feedback = c.resScaled * c.resScale;
        }
        io.out[i] = over.run(in, [&](float v) {
            const float t = v - ladder.out[3] * c.feedback;
            ladderIn = saturateTanh4(tanhTable, t);
            return ladder.run(ladderIn, c.k, c.p);
        });
    }

    c.saveTo(m);
    ladder.saveTo(m.stageOut, m.stageInPrev);
    m.ladderIn = ladderIn;
    over.saveTo(m);
    restartUnlessFinite(m, ladder.isFinite() && over.isFinite());
}

// One-pole ladder at four times the rate, saturator G.
void processMgL2Over(Module& m, int32_t start, int32_t count) {
    runOnePoleLadder<4, saturateTanh15>(m, start, count, m.ok2vgo4, m.okacro4, m.limits.onePole4x, 1.105272f,
                                          1.0f, 1.0f);
}

// One-pole ladder at twice the rate, saturator S.
void processMgL3Over(Module& m, int32_t start, int32_t count) {
    runOnePoleLadder<2, saturateBlend>(m, start, count, m.ok2vgo, m.okacro, m.limits.onePole2x, 1.05264f,
                                         1.0f, 1.0f);
}

// "MgL2*" driven three times harder, at half the output level.
void processMgLdOver(Module& m, int32_t start, int32_t count) {
    runOnePoleLadder<4, saturateTanh15>(m, start, count, m.ok2vgo4, m.okacro4, m.limits.onePole4x, 1.105272f,
                                          3.0f, 0.5f);
}

}  // namespace zq::filter
