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
    const auto coefs = oversamplingCoefs<N>(m);
    ControlWatch watch = m.watch;
    OnePoleCoefficients c = m.onePoleCoefs;
    OnePoleLadderState ladder = m.onePole;
    OversamplingState<N> over = oversampling<N>(m);

    for (int32_t i = 0; i < count; ++i) {
        const float in = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        // 0 .. top (1.05, lower where the sample rate needs it) by the
        // module's one rule: a NaN or -inf Cutoff reads entry 0, +inf the top.
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setOnePole(c, gains, compensations, cutoff, res, resFactor, top);
        }
        const float y = over.run(coefs, in * drive, [&](float v) {
            const float g = c.g;
            float* s = ladder.stage;
            // x = v - 4 res comp out, with out of the previous sub-sample
            const float x = v - ((c.res * 4.0f) * ladder.out) * c.comp;
            s[0] = (F(tanhTable, x) - F(tanhTable, s[0])) * g + s[0];
            s[1] = (F(tanhTable, s[0]) - F(tanhTable, s[1])) * g + s[1];
            s[2] = (F(tanhTable, s[1]) - F(tanhTable, s[2])) * g + s[2];
            s[3] = (F(tanhTable, s[2]) - F(tanhTable, s[3])) * g + s[3];
            // Unlike "MgL", the oversampled ladders do not clip the fourth stage.
            return ladder.average(s[3]);
        });
        io.out[i] = y * outScale;
    }

    m.watch = watch;
    m.onePoleCoefs = c;
    m.onePole = ladder;
    oversampling<N>(m) = over;
    restartUnlessUsable(m, m.onePole.isUsable() && oversampling<N>(m).isUsable());
}

}  // namespace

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
    static float loopInput(const TanhTable& tanhTable, float t) { return saturateTanh4(tanhTable, t); }
    static float output(LadderState& ladder, float) { return ladder.out[3]; }
};

// The bilinear cascade at twice the rate with a resonance loop from its
// fourth stage.
template <class Variant>
void ladder2x(Module& m, int32_t start, int32_t count) {
    const Buffers io(m, start);
    const TanhTable tanhTable = m.mgTanh;
    const auto coefs = m.coefs2x;
    ControlWatch watch = m.watch;
    LadderCoefficients c = m.ladderCoefs;
    LadderState ladder = m.ladder;
    OversamplingState<2> over = m.over2x;

    for (int32_t i = 0; i < count; ++i) {
        const float in = io.in[i];
        const float cutoff = io.cutoff[i];
        const float res = io.res[i];
        if (watch.changed(cutoff, res)) {
            watch.take(cutoff, res);
            setCutoff(c, m, cutoff, Variant::OFFSET);
            c.feedback = Variant::feedback(c, watch.resLast);
        }
        io.out[i] = over.run(coefs, in, [&](float v) {
            ladder.in = Variant::loopInput(tanhTable, v - c.feedback * ladder.out[3]);
            ladder.run<4>(ladder.in, c.k, c.p);
            return Variant::output(ladder, watch.resLast);
        });
    }

    m.watch = watch;
    m.ladderCoefs = c;
    m.ladder = ladder;
    m.over2x = over;
    restartUnlessUsable(m, m.ladder.isUsable() && m.over2x.isUsable());
}

}  // namespace

void processMgdOver(Module& m, int32_t start, int32_t count) { ladder2x<Mgd>(m, start, count); }

void processMgOver(Module& m, int32_t start, int32_t count) { ladder2x<Mg>(m, start, count); }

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
