// The voltage models, at twice the rate and built from the bilinear stage:
// "Synthi*" (five stages) and "Vcs3**" (four) pass their loop input through
// an asymmetric, Res-dependent saturator; "SVF Poles" blends a per-cutoff
// tuning correction and sets the saturator's asymmetry; loop and output
// gains follow curves.
#include <algorithm>
#include <iterator>

#include "modes.h"
#include "position_limits.h"
#include "stages.h"

namespace zq::filter {
namespace {

// The voltage-model curves, entry j at control value j / 10. fbCurve's last
// two entries depend on the sample rate and are set in open.
constexpr float TUNE_CURVE_A[CURVE_SIZE] = {-0.001f,    -0.001f,    -0.000907f, -0.000907f,
                                            -0.000873f, -0.000793f, -0.000633f, -0.000323f,
                                            0.00015f,   0.000644f,  -0.000317f, -0.000317f};
constexpr float TUNE_CURVE_B[CURVE_SIZE] = {0.000868f, 0.000868f,  0.000868f,  0.000465f,
                                            0.000049f, -0.000221f, -0.000334f, -0.000207f,
                                            0.000185f, 0.000645f,  -0.000317f, -0.000317f};
constexpr float FB_CURVE[CURVE_SIZE] = {0.174f, 0.174f, 0.174f, 0.174f, 0.174f, 0.173f,
                                        0.172f, 0.171f, 0.17f,  0.17f,  0.0f,   0.0f};
constexpr float OUT_CURVE[CURVE_SIZE] = {1.0f,  1.0f, 1.0f,  1.0f, 1.0f, 1.0f,
                                         1.05f, 1.1f, 1.05f, 1.0f, 0.5f, 0.5f};

template <class T, size_t N>
void copyArray(T (&to)[N], const T (&from)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

// A per-instance curve (entry j at control value j / 10) read at x:
//   m = x * 10, n = m truncated, (C[n + 1] - C[n]) * (m - n) + C[n].
// The read keeps n within 0 .. 10 (table_read.h). Entries 10 and 11 are equal
// in every curve, so a position in 10 .. 11 reads exactly C[10] either way.
inline float curveAt(const float* curve, float x) {
    return dsp::readAt(curve, CURVE_SIZE, x * 10.0f);
}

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
    using Family = VoltageFamily;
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

    explicit VoltageModel(VoltageFamily& f)
        : Oversampled(f),
          poles(f.poles),
          scales(f.scales),
          tanhTable(f.tanhTable),
          top(f.limits.top),
          synthiGain(f.synthiGain),
          outCurve(f.outCurve),
          tuneCurveA(f.tuneCurveA),
          tuneCurveB(f.tuneCurveB),
          fbCurve(f.fbCurve) {}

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

void VoltageFamily::open(const FilterTables& tables, float sampleRate) {
    poles = tables.ok0_2Pitch;
    scales = tables.oslo1Pitch;
    tanhTable = tables.mgTanh;
    frame2x.coefs = dsp::COEFS_2X;
    limits.top = stability::highestStable(poles, 1.055f, 0, stability::poleInside);

    copyArray(tuneCurveA, TUNE_CURVE_A);
    copyArray(tuneCurveB, TUNE_CURVE_B);
    copyArray(fbCurve, FB_CURVE);
    copyArray(outCurve, OUT_CURVE);
    const bool highRate = sampleRate > 44100.0f;
    synthiGain = highRate ? 0.918f : 0.93f;
    fbCurve[CURVE_SIZE - 2] = fbCurve[CURVE_SIZE - 1] = highRate ? 0.179f : 0.18146f;
}

void processSynthiOver(Module& m, int32_t start, int32_t count) {
    runMode<VoltageModel<Synthi>, Mode::SynthiOver>(m, start, count);
}
void processVcs3Over(Module& m, int32_t start, int32_t count) {
    runMode<VoltageModel<Vcs3>, Mode::Vcs3Over>(m, start, count);
}

}  // namespace zq::filter
