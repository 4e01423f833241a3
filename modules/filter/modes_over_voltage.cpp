// Oversampled 18 dB and voltage-model low-passes, all at twice the rate and
// built from the bilinear stage. "LP18*" and "LP18d*" are a three-stage
// cascade with a 4 tanh(t / 4) loop input; the input rises with Res before
// the frame and is divided by Res + 1 inside the loop. "Synthi*" (five
// stages) and "Vcs3**" (four) pass their loop input through an asymmetric,
// Res-dependent saturator; "SVF Poles" blends a per-cutoff tuning correction
// and sets the saturator's asymmetry; loop and output gains follow curves.
#include "modes.h"
#include "stages.h"

namespace zq::filter {
namespace {

// A per-instance curve (entry j at control value j / 10) read at x:
//   m = x * 10, n = m truncated, (C[n + 1] - C[n]) * (m - n) + C[n].
// The read keeps n within 0 .. 10 (table_read.h). Entries 10 and 11 are equal
// in every curve, so a position in 10 .. 11 reads exactly C[10] either way.
inline float curveAt(const float* curve, float x) {
    return dsp::readAt(curve, CURVE_SIZE, x * 10.0f);
}

// The 18 dB cascade in "LP18*" (Driven = false) and "LP18d*" (Driven = true:
// Res enters at 0.2 of its weight, the input is tripled and the output
// halved). Its stages take their previous inputs as they stood before the
// input sample in both sub-samples; they are renewed once per input sample,
// from the second sub-sample. So the three stages' outputs y and previous
// inputs x are held apart from the ladder's history.
template <bool Driven>
struct Pole18 {
    static constexpr Follow FOLLOWS = Follow::cutoffAndRes;
    const PoleTable poles;
    const PoleTable scales;
    const TanhTable tanhTable;
    const float top;
    LadderCoefficients c;
    float y1, y2, y3;
    float x1, x2, x3;
    float ladderIn;
    Frame<2> frame;

    explicit Pole18(const Module& m)
        : poles(m.ok0_18bo),
          scales(m.or0_18bo),
          tanhTable(m.mgTanh),
          top(m.limits.pole2x),
          c(m.ladderCoefs),
          y1(m.ladder.out[0]),
          y2(m.ladder.out[1]),
          y3(m.ladder.out[2]),
          x1(m.ladder.inPrev[0]),
          x2(m.ladder.inPrev[1]),
          x3(m.ladder.inPrev[2]),
          ladderIn(m.ladder.in),
          frame(m) {}

    void step(const Sample& s) {
        if constexpr (Driven) c.resScaled = s.res * 0.2f;
        // 0 .. top (1.039, lower where the sample rate needs it) by the
        // module's one rule: a NaN or -inf Cutoff reads entry 0, +inf the top.
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, top);
        setPole(poles, c.cutoffNorm, c.k, c.p);
        c.resScale = scales.at(c.cutoffNorm);
        if constexpr (Driven) {
            c.feedback = c.resScale * c.resScaled;
        } else {
            c.feedback = (s.res * 0.171f) * c.resScale;
        }
    }

    float tick(const Sample& s) {
        float x;  // the frame input: In raised by 6.65 times the loop's Res weight
        if constexpr (Driven) {
            x = (c.resScaled * 6.65f + 1.0f) * (s.in * 3.0f);
        } else {
            x = (s.res * 6.65f + 1.0f) * s.in;
        }
        float renewed1 = x1, renewed2 = x2, renewed3 = x3;
        const float y = frame.run(x, [&](float v) {
            // t = v / (Res + 1) - feedback y3, with y3 of the previous sub-sample
            const float t = v / (s.res + 1.0f) - c.feedback * y3;
            ladderIn = saturateTanh4(tanhTable, t);
            y1 = bilinear(ladderIn, x1, y1, c.k, c.p);
            y2 = bilinear(y1, x2, y2, c.k, c.p);
            y3 = bilinear(y2, x3, y3, c.k, c.p);
            renewed1 = ladderIn;
            renewed2 = y1;
            renewed3 = y2;
            return y3;
        });
        x1 = renewed1;
        x2 = renewed2;
        x3 = renewed3;
        if constexpr (Driven) return y * 0.5f;
        return y;
    }

    void store(Module& m) const {
        m.ladderCoefs = c;
        m.ladder.out[0] = y1;
        m.ladder.out[1] = y2;
        m.ladder.out[2] = y3;
        m.ladder.inPrev[0] = x1;
        m.ladder.inPrev[1] = x2;
        m.ladder.inPrev[2] = x3;
        m.ladder.in = ladderIn;
        frame.store(m);
    }
    static bool isUsable(const Module& m) { return m.ladder.isUsable() && Frame<2>::isUsable(m); }
};

// The saturator's asymmetry w = "SVF Poles" - cutoffTuned, at least 0; a NaN
// counts as that lower limit, as for every control.
inline float asymmetry(float sp, float cutoffTuned) {
    const float w = sp - cutoffTuned;
    return w >= 0.0f ? w : 0.0f;
}

// "Synthi*": five stages; the loop taps 7.9 % beyond the fourth stage toward
// the fifth, the output is the fourth stage; the loop gain carries the
// rate's factor synthiGain.
struct Synthi {
    static constexpr int STAGES = 5, OUTPUT_STAGE = 3;
    static constexpr float LIMIT = 1.687f, INV_LIMIT = 0.5927682f;
    static float loopSource(const LadderState& l) {
        const float y4 = l.out[3], y5 = l.out[4];
        return (y5 - y4) * 1.079f + y4;
    }
    static float feedback(float loopGain, float synthiGain) { return loopGain * synthiGain; }
};

// "Vcs3**": four stages; the loop takes the fourth, the output is the third.
struct Vcs3 {
    static constexpr int STAGES = 4, OUTPUT_STAGE = 2;
    static constexpr float LIMIT = 3.38f, INV_LIMIT = 0.29585797f;
    static float loopSource(const LadderState& l) { return l.out[3]; }
    static float feedback(float loopGain, float) { return loopGain; }
};

// A voltage model: the bilinear ladder at twice the rate with the asymmetric
// loop saturator, tuned by the per-instance curves, its output scaled by
// resCurve.
template <class Model>
struct VoltageModel : Oversampled<LadderLocals, 2> {
    static constexpr Follow FOLLOWS = Follow::resApart;
    const PitchTable poles;
    const PitchTable scales;
    const TanhTable tanhTable;
    const float top;
    const float synthiGain;
    const float* const outCurve;
    const float* const tuneCurveA;
    const float* const tuneCurveB;
    const float* const fbCurve;

    explicit VoltageModel(const Module& m)
        : Oversampled(m),
          poles(m.ok0_2Pitch),
          scales(m.oslo1Pitch),
          tanhTable(m.mgTanh),
          top(m.limits.voltage),
          synthiGain(m.synthiGain),
          outCurve(m.outCurve),
          tuneCurveA(m.tuneCurveA),
          tuneCurveB(m.tuneCurveB),
          fbCurve(m.fbCurve) {}

    void step(const Sample& s, bool resChanged) {
        // outCurve covers Res 0 .. 1.1; beyond it (or for a NaN, by the
        // module's one rule counted as 0) Res reads the nearest end.
        if (resChanged) c.resCurve = curveAt(outCurve, limitPosition(s.res, 0.0f, 1.1f));
        c.cutoffNorm = limitPosition(s.cutoff, 0.0f, 1.054f);
        const float a = curveAt(tuneCurveA, c.cutoffNorm);
        const float b = curveAt(tuneCurveB, c.cutoffNorm);
        const float g = curveAt(fbCurve, c.cutoffNorm);  // the loop-gain factor
        // cutoffTuned = c + the correction blended by "SVF Poles", at least 0.
        // With "SVF Poles" in 0 .. 1 it stays below 1.055, the top of
        // "ok0_2-pitch" and "oslo1-pitch"; beyond that, or when it is not a
        // number, the module's one rule holds it to 0 .. 1.055 (a NaN counts
        // as 0). Low sample rates lower that top to where the stages stay stable.
        c.cutoffTuned = limitPosition(((b - a) * s.svfPoles + a) + c.cutoffNorm, 0.0f, top);
        setPole(poles, c.cutoffTuned, c.k, c.p);
        c.resScale = scales.at(c.cutoffTuned);
        c.feedback = Model::feedback((c.resScale * s.res) * g, synthiGain);
    }

    float tick(const Sample& s) {
        const float w = asymmetry(s.svfPoles, c.cutoffTuned);
        const float y = frame.run(s.in, [&](float v) {
            const float t = v - Model::loopSource(ladder) * c.feedback;
            ladder.in = saturateVoltage(tanhTable, t, Model::LIMIT, Model::INV_LIMIT, w, s.res);
            ladder.run<Model::STAGES>(ladder.in, c.k, c.p);
            return ladder.out[Model::OUTPUT_STAGE];
        });
        return c.resCurve * y;
    }
};

}  // namespace

void processLP18Over(Module& m, int32_t start, int32_t count) {
    runMode<Pole18<false>, Mode::LP18Over>(m, start, count);
}
void processLP18dOver(Module& m, int32_t start, int32_t count) {
    runMode<Pole18<true>, Mode::LP18dOver>(m, start, count);
}
void processSynthiOver(Module& m, int32_t start, int32_t count) {
    runMode<VoltageModel<Synthi>, Mode::SynthiOver>(m, start, count);
}
void processVcs3Over(Module& m, int32_t start, int32_t count) {
    runMode<VoltageModel<Vcs3>, Mode::Vcs3Over>(m, start, count);
}

}  // namespace zq::filter
