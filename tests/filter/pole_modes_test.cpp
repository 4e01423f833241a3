// The pole-filter family ("LP18" .. "BP6b", "HP", "--") against a plain
// step-by-step transcription of its algorithms, hand-worked first samples,
// closed-form DC gains and frequency responses, and the rule for control
// values outside their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

// Which core stage a mode outputs, how many high-pass stages follow, and
// whether the output is scaled by (1 - Res / 2).
struct PoleShape {
    int16_t mode;
    int tap;
    int highpassStages;
    bool scaled;
};

constexpr PoleShape POLE_SHAPES[] = {
    {LP18, 3, 0, false}, {BP18A, 3, 4, false}, {BP18B, 3, 3, false},
    {LP12, 2, 0, true},  {BP12A, 2, 4, true},  {BP12B, 2, 3, true},
    {LP6, 1, 0, true},   {BP6A, 1, 4, true},   {BP6B, 1, 3, true},
};

const int16_t POLE_MODES[] = {LP18, BP18A, BP18B, LP12, BP12A, BP12B,
                              LP6,  BP6A,  BP6B,  HP,   THROUGH};

PoleShape shapeOf(int16_t mode) {
    for (const PoleShape& s : POLE_SHAPES)
        if (s.mode == mode) return s;
    return {mode, 0, 4, false};  // "HP": the high-pass cascade alone
}

// The algorithms written out plainly, one sample at a time. They share
// nothing with the module but its tables.
struct PoleReference {
    const Module& t;
    int16_t mode;

    float cutoffLast = NaN, resLast = NaN;
    float k = 0, p = 0, resScale = 0, feedback = 0, hpK = 0, hpP = 0;
    float y[3] = {}, yInPrev[3] = {};
    float h[4] = {}, hInPrev[4] = {};

    void highpassStages(float& v, int count) {
        for (int j = 0; j < count; ++j) {
            const float stage = (v - hInPrev[j]) * hpP + h[j] * hpK;
            hInPrev[j] = v;
            h[j] = stage;
            v = stage;
        }
    }

    float step(float in, float cutoff, float res) {
        if (mode == THROUGH) return in;
        const PoleShape shape = shapeOf(mode);
        if (cutoff != cutoffLast || res != resLast) {
            cutoffLast = cutoff;
            resLast = res;
            const float c = limited(cutoff, 0.0f, 1.039f);
            if (mode != HP) {
                k = lookup(t.ok0_18b.data, c);
                p = (k + 1.0f) * 0.5f;
                resScale = lookup(t.or0_18b.data, c);
            }
            if (shape.highpassStages > 0) {
                hpK = lookup(t.ohpPitch.data, c);
                hpP = (hpK + 1.0f) * 0.5f;
            }
            feedback = (resLast * 0.171f) * resScale;
        }
        if (mode == HP) {
            float v = limited(in, -2.0f, 2.0f);
            highpassStages(v, 4);
            return v;
        }
        float x = (((resLast * 6.65f) + 1.0f) * in) / (resLast + 1.0f) - feedback * y[2];
        x = limited(x, -2.0f, 2.0f);
        for (int j = 0; j < 3; ++j) {
            const float stage = (yInPrev[j] + x) * p - y[j] * k;
            yInPrev[j] = x;
            y[j] = stage;
            x = stage;
        }
        float v = y[shape.tap - 1];
        highpassStages(v, shape.highpassStages);
        if (shape.scaled) v = (1.0f - resLast * 0.5f) * v;
        return v;
    }
};

std::vector<float> referenceRun(const Module& tables, int16_t mode, const Controls& c) {
    PoleReference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < c.size(); ++i) out.push_back(r.step(c.in[i], c.cutoff[i], c.res[i]));
    return out;
}

class PoleModes : public ::testing::TestWithParam<int16_t> {
protected:
    int16_t mode() const { return GetParam(); }
    Host host;
};

TEST_P(PoleModes, FollowTheirAlgorithmsToTheBit) {
    const Controls c = modulatedControls(5000, 7);
    auto inst = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(renderControls(*inst, c), referenceRun(moduleOf(*inst), mode(), c)));
}

// The module's rule for table positions: a NaN Cutoff counts as 0, an
// infinity or a value beyond the range as the nearest limit (1.039).
TEST_P(PoleModes, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    const float oddValues[] = {NaN, INF, -INF, 2.0f, -1.0f, 1e30f, -1e30f, 1.04f};
    const float limits[] = {0.0f, 1.039f, 0.0f, 1.039f, 0.0f, 1.039f, 0.0f, 1.039f};
    expectCutoffActsAsLimits(host, mode(), modulatedControls(1500, 21), oddValues, limits);
}

// Res is arithmetic only in this family (no table position depends on it):
// a NaN Res, or Res = -1 dividing by zero, acts on the signal like a NaN
// input would. No value may make a read leave its table (the sanitizer run
// checks the shared tables), and a reset brings the filter back.
TEST_P(PoleModes, AnyControlValueKeepsEveryReadInsideItsTable) {
    Controls c = modulatedControls(1200, 33);
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, -1.0f, -2.0f, 3e38f, 1e-40f};
    for (size_t i = 0; i < c.size(); ++i) {
        c.res[i] = oddValues[(i / 7) % std::size(oddValues)];
        if (i % 5 == 0) c.cutoff[i] = oddValues[(i / 5) % std::size(oddValues)];
        if (i % 11 == 0) c.in[i] = oddValues[(i / 11) % std::size(oddValues)];
    }
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, c);
    expectFiniteAfterVoiceRise(*inst, modulatedControls(500, 34));
}

INSTANTIATE_TEST_SUITE_P(Modes, PoleModes, ::testing::ValuesIn(POLE_MODES),
                         [](const auto& info) { return testName(info.param); });

// ---------------------------------------------------------------------------
// Figures worked out by hand and in closed form
// ---------------------------------------------------------------------------

class PoleFigures : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, LP18);
    const Module& tables = moduleOf(*probe);
};

// From cleared state at Cutoff 0.5 (table entry 5000 exactly) each bilinear
// stage gives (0 + x) p - 0 k = p x and each high-pass stage (x - 0) hpP +
// 0 hpK = hpP x. At Res 0 the loop input is In; at Res 0.5 it is
// 1 * 4.325 / 1.5 = 2.88, limited to 2.
TEST_F(PoleFigures, FirstSampleFromClearedState) {
    const float p = (tables.ok0_18b.data[5000] + 1.0f) * 0.5f;
    const float hpP = (tables.ohpPitch.data[5000] + 1.0f) * 0.5f;
    struct Case {
        int16_t mode;
        float in, res, expected;
    };
    const Case cases[] = {
        {LP18, 1.0f, 0.0f, (p * p) * p},
        {LP12, 1.0f, 0.0f, p * p},
        {LP6, 1.0f, 0.0f, p},
        {LP18, 1.0f, 0.5f, ((2.0f * p) * p) * p},
        {LP12, 1.0f, 0.5f, 0.75f * ((2.0f * p) * p)},
        {LP6, 1.0f, 0.5f, 0.75f * (2.0f * p)},
        {LP6, -0.3f, 1.0f, 0.5f * ((-0.3f * 7.65f / 2.0f) * p)},
        {BP18A, 1.0f, 0.0f, ((((((p * p) * p) * hpP) * hpP) * hpP) * hpP)},
        {BP18B, 1.0f, 0.0f, (((((p * p) * p) * hpP) * hpP) * hpP)},
        {BP12A, 1.0f, 0.5f, 0.75f * (((((2.0f * p) * p) * hpP) * hpP) * hpP * hpP)},
        {BP6B, 1.0f, 0.5f, 0.75f * ((((2.0f * p) * hpP) * hpP) * hpP)},
        {HP, 1.0f, 0.7f, (((hpP * hpP) * hpP) * hpP)},
        {HP, 3.0f, 0.0f, ((((2.0f * hpP) * hpP) * hpP) * hpP)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in << " res " << c.res);
        auto inst = streamingFilter(host, c.mode);
        const float out = renderControls(*inst, constantControls(1, c.in, 0.5f, c.res))[0];
        EXPECT_NEAR(out, c.expected, 1e-6f * std::fabs(c.expected));
    }
}

// At 0 Hz every low-pass stage has gain 1 and every high-pass stage gain 0.
// The loop input a In - fb y3 with a = (6.65 Res + 1) / (Res + 1) and
// fb = 0.171 Res resScale settles where y3 = a In / (1 + fb).
TEST_F(PoleFigures, SettleAtTheirClosedFormDcValues) {
    const double resScale = tables.or0_18b.data[5000];
    struct Case {
        int16_t mode;
        float in, res;
    };
    const Case cases[] = {
        {LP18, 0.3f, 0.0f}, {LP18, 0.2f, 0.5f}, {LP12, 0.2f, 0.5f}, {LP6, 0.2f, 0.6f},
        {LP6, -1.5f, 0.0f}, {LP18, 3.0f, 0.0f},  // the loop input is limited to 2
        {BP18A, 0.3f, 0.5f}, {BP12B, 0.3f, 0.5f}, {BP6A, 0.3f, 0.0f}, {HP, 0.7f, 0.0f},
        {HP, 1.0f, 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in << " res " << c.res);
        const PoleShape shape = shapeOf(c.mode);
        const double a = (6.65 * c.res + 1.0) / (c.res + 1.0);
        const double fb = 0.171 * c.res * resScale;
        double expected = std::clamp(a * c.in / (1.0 + fb), -2.0, 2.0);
        if (shape.scaled) expected *= 1.0 - 0.5 * c.res;
        if (shape.highpassStages > 0) expected = 0.0;
        auto inst = streamingFilter(host, c.mode);
        const auto out = renderControls(*inst, constantControls(40000, c.in, 0.5f, c.res));
        EXPECT_NEAR(out.back(), expected, 1e-5 * std::fabs(expected) + 1e-6);
    }
}

// The 12 and 6 dB modes take the second and first stage of the same loop
// that "LP18" runs, scaled by (1 - Res / 2); at Res 2 they are silent.
TEST_F(PoleFigures, LowerTapsAreTheLoopStagesScaledByTheResonance) {
    const Controls c = modulatedControls(3000, 41);
    auto lp18 = streamingFilter(host, LP18);
    const Module& loop = moduleOf(*lp18);
    std::vector<float> y1, y2;
    for (size_t i = 0; i < c.size(); ++i) {
        Controls one = constantControls(1, c.in[i], c.cutoff[i], c.res[i]);
        renderControls(*lp18, one);
        y1.push_back((1.0f - c.res[i] * 0.5f) * loop.ladder.out[0]);
        y2.push_back((1.0f - c.res[i] * 0.5f) * loop.ladder.out[1]);
    }
    auto lp12 = streamingFilter(host, LP12);
    auto lp6 = streamingFilter(host, LP6);
    EXPECT_TRUE(sameBits(renderControls(*lp12, c), y2));
    EXPECT_TRUE(sameBits(renderControls(*lp6, c), y1));

    for (const int16_t mode : {LP12, LP6, BP12A, BP12B, BP6A, BP6B}) {
        auto inst = streamingFilter(host, mode);
        Controls loud = modulatedControls(500, 43);
        std::fill(loud.res.begin(), loud.res.end(), 2.0f);
        for (const float v : renderControls(*inst, loud)) ASSERT_EQ(v, 0.0f) << modeName(mode);
    }
}

// "--" hands every bit of In to Out, whatever the controls and the state.
TEST_F(PoleFigures, ThroughCopiesTheInputBitForBit) {
    auto inst = streamingFilter(host, THROUGH);
    Controls c = modulatedControls(600, 47);
    const float odd[] = {NaN, -NaN, INF, -INF, 1e-45f, -0.0f, 3e38f};
    for (size_t i = 0; i < c.size(); i += 9) c.in[i] = odd[(i / 9) % std::size(odd)];
    for (size_t i = 0; i < c.size(); i += 4) c.cutoff[i] = NaN;
    Module& m = moduleOf(*inst);
    m.ladder.out[2] = 123.0f;
    m.hp.out[3] = -7.0f;
    std::vector<unsigned char> before(sizeof(Module));
    std::memcpy(before.data(), static_cast<const void*>(&m), sizeof(Module));
    EXPECT_TRUE(sameBits(renderControls(*inst, c), c.in));
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&m), sizeof(Module)), 0);
}

// "HP" on a constant input decays to 0, and Res changes nothing but the
// coefficient step.
TEST_F(PoleFigures, HighPassIgnoresResAndDecaysOnAConstantInput) {
    Controls c = modulatedControls(3000, 51);
    Controls noRes = c;
    std::fill(noRes.res.begin(), noRes.res.end(), 0.0f);
    auto a = streamingFilter(host, HP);
    auto b = streamingFilter(host, HP);
    EXPECT_TRUE(sameBits(renderControls(*a, c), renderControls(*b, noRes)));

    auto inst = streamingFilter(host, HP);
    const auto out = renderControls(*inst, constantControls(20000, 0.8f, 0.3f, 0.4f));
    EXPECT_NEAR(out[0], 0.8f * std::pow((tables.ohpPitch.data[3000] + 1.0f) * 0.5f, 4.0f), 1e-5f);
    EXPECT_LT(std::fabs(out.back()), 1e-6f);
}

// A "b" band-pass runs three high-pass stages and leaves the fourth alone.
TEST_F(PoleFigures, ThreeStageBandPassesLeaveTheFourthStageAlone) {
    for (const int16_t mode : {BP18B, BP12B, BP6B}) {
        auto inst = streamingFilter(host, mode);
        Module& m = moduleOf(*inst);
        m.hp.out[3] = 0.25f;
        m.hp.inPrev[3] = -0.5f;
        renderControls(*inst, modulatedControls(400, 53));
        EXPECT_EQ(m.hp.out[3], 0.25f) << modeName(mode);
        EXPECT_EQ(m.hp.inPrev[3], -0.5f) << modeName(mode);
    }
}

// The linear response of each mode, worked out in closed form from its
// coefficients: low-pass stage L(z) = p (1 + z^-1) / (1 + k z^-1), high-pass
// stage H(z) = hpP (1 - z^-1) / (1 - hpK z^-1), loop
// Y_j = L^j a X / (1 + fb z^-1 L^3); Out = scale L^tap H^n a / (1 + fb z^-1 L^3).
// The measured steady-state response must match it, and so fall where a
// low-, band- or high-pass must.
TEST_F(PoleFigures, FrequencyResponsesMatchTheirClosedForm) {
    const float cutoff = 0.5f;
    const double k = tables.ok0_18b.data[5000];
    const double p = (k + 1.0) * 0.5;
    const double hpK = tables.ohpPitch.data[5000];
    const double hpP = (hpK + 1.0) * 0.5;
    const double resScale = tables.or0_18b.data[5000];
    const int bins[] = {1, 16, 48, 128, 512, 1536};

    for (const int16_t mode : {LP18, BP18A, BP18B, LP12, BP12A, BP12B, LP6, BP6A, BP6B, HP}) {
        for (const float res : {0.0f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << modeName(mode) << " res " << res);
            const PoleShape shape = shapeOf(mode);
            std::vector<double> gains;
            for (const int bin : bins) {
                const double w = binFrequency(bin);
                const std::complex<double> zInv = std::polar(1.0, -w);
                const std::complex<double> low = p * (1.0 + zInv) / (1.0 + k * zInv);
                const std::complex<double> high = hpP * (1.0 - zInv) / (1.0 - hpK * zInv);
                std::complex<double> expected = std::pow(high, shape.highpassStages);
                if (mode != HP) {
                    const double a = (6.65 * res + 1.0) / (res + 1.0);
                    const double fb = 0.171 * res * resScale;
                    expected *= std::pow(low, shape.tap) * a / (1.0 + fb * zInv * std::pow(low, 3));
                    if (shape.scaled) expected *= 1.0 - 0.5 * res;
                }
                const double measured = std::abs(measuredResponse(host, mode, w, cutoff, res, 0.0f, 0.05f));
                EXPECT_NEAR(measured, std::abs(expected), 2e-3 * std::abs(expected) + 1e-6) << "bin " << bin;
                gains.push_back(measured);
            }
            const double dc = (6.65 * res + 1.0) / (res + 1.0) / (1.0 + 0.171 * res * resScale) *
                              (shape.scaled ? 1.0 - 0.5 * res : 1.0);
            if (mode == HP) {
                EXPECT_LT(gains.front(), 0.1);
                EXPECT_GT(gains.back(), 0.99);
            } else if (shape.highpassStages == 0) {
                // The loop lowers the gain at 0 Hz, not far above the cutoff.
                EXPECT_GT(gains.front(), 0.99 * dc);
                EXPECT_LT(gains.back(), 0.05 * dc);
            } else {
                const double peak = *std::max_element(gains.begin(), gains.end());
                EXPECT_LT(gains.front(), 0.2 * peak);
                EXPECT_LT(gains.back(), 0.2 * peak);
            }
        }
    }
}

// Well above the cutoff the low-passes fall by 18, 12 and 6 dB per octave.
TEST_F(PoleFigures, LowPassSlopesFollowTheirTaps) {
    struct Case {
        int16_t mode;
        double dbPerOctave;
    };
    for (const Case c : {Case{LP18, 18.0}, Case{LP12, 12.0}, Case{LP6, 6.0}}) {
        const double lower = std::abs(measuredResponse(host, c.mode, binFrequency(64), 0.2f, 0.0f, 0.0f));
        const double upper = std::abs(measuredResponse(host, c.mode, binFrequency(128), 0.2f, 0.0f, 0.0f));
        EXPECT_NEAR(20.0 * std::log10(lower / upper), c.dbPerOctave, 1.0) << modeName(c.mode);
    }
}

}  // namespace
}  // namespace filter_test
