// The pole-filter family ("LP18" .. "BP6b", "HP", "--"): hand-worked first
// samples, closed-form DC gains and frequency responses, and how its taps
// relate. Its transcription and the rule for odd control values run with
// every mode (mode_table_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "pole_reference.h"

namespace filter_test {
namespace {

class PoleFigures : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, Mode::LP18);
    const FilterTables& tables = moduleOf(*probe).tables();
};

// From cleared state at Cutoff 0.5 (table entry 5000 exactly) each bilinear
// stage gives (0 + x) p - 0 k = p x and each high-pass stage (x - 0) hpP +
// 0 hpK = hpP x. At Res 0 the loop input is In; at Res 0.5 it is
// 1 * 4.325 / 1.5 = 2.88, limited to 2.
TEST_F(PoleFigures, FirstSampleFromClearedState) {
    const float p = (tables.ok0_18b.data[5000] + 1.0f) * 0.5f;
    const float hpP = (tables.ohpPitch.data[5000] + 1.0f) * 0.5f;
    struct Case {
        Mode mode;
        float in, res, expected;
    };
    const Case cases[] = {
        {Mode::LP18, 1.0f, 0.0f, (p * p) * p},
        {Mode::LP12, 1.0f, 0.0f, p * p},
        {Mode::LP6, 1.0f, 0.0f, p},
        {Mode::LP18, 1.0f, 0.5f, ((2.0f * p) * p) * p},
        {Mode::LP12, 1.0f, 0.5f, 0.75f * ((2.0f * p) * p)},
        {Mode::LP6, 1.0f, 0.5f, 0.75f * (2.0f * p)},
        {Mode::LP6, -0.3f, 1.0f, 0.5f * ((-0.3f * 7.65f / 2.0f) * p)},
        {Mode::BP18a, 1.0f, 0.0f, ((((((p * p) * p) * hpP) * hpP) * hpP) * hpP)},
        {Mode::BP18b, 1.0f, 0.0f, (((((p * p) * p) * hpP) * hpP) * hpP)},
        {Mode::BP12a, 1.0f, 0.5f, 0.75f * (((((2.0f * p) * p) * hpP) * hpP) * hpP * hpP)},
        {Mode::BP6b, 1.0f, 0.5f, 0.75f * ((((2.0f * p) * hpP) * hpP) * hpP)},
        {Mode::HP, 1.0f, 0.7f, (((hpP * hpP) * hpP) * hpP)},
        {Mode::HP, 3.0f, 0.0f, ((((2.0f * hpP) * hpP) * hpP) * hpP)},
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
        Mode mode;
        float in, res;
    };
    const Case cases[] = {
        {Mode::LP18, 0.3f, 0.0f},  {Mode::LP18, 0.2f, 0.5f},
        {Mode::LP12, 0.2f, 0.5f},  {Mode::LP6, 0.2f, 0.6f},
        {Mode::LP6, -1.5f, 0.0f},  {Mode::LP18, 3.0f, 0.0f},  // the loop input is limited to 2
        {Mode::BP18a, 0.3f, 0.5f}, {Mode::BP12b, 0.3f, 0.5f},
        {Mode::BP6a, 0.3f, 0.0f},  {Mode::HP, 0.7f, 0.0f},
        {Mode::HP, 1.0f, 0.9f},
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
    auto lp18 = streamingFilter(host, Mode::LP18);
    const PoleFamily& loop = moduleOf(*lp18).family<PoleFamily>();
    std::vector<float> y1, y2;
    for (size_t i = 0; i < c.size(); ++i) {
        Controls one = constantControls(1, c.in[i], c.cutoff[i], c.res[i]);
        renderControls(*lp18, one);
        y1.push_back((1.0f - c.res[i] * 0.5f) * loop.ladder.out[0]);
        y2.push_back((1.0f - c.res[i] * 0.5f) * loop.ladder.out[1]);
    }
    auto lp12 = streamingFilter(host, Mode::LP12);
    auto lp6 = streamingFilter(host, Mode::LP6);
    EXPECT_TRUE(sameBitPatterns(renderControls(*lp12, c), y2));
    EXPECT_TRUE(sameBitPatterns(renderControls(*lp6, c), y1));

    for (const Mode mode :
         {Mode::LP12, Mode::LP6, Mode::BP12a, Mode::BP12b, Mode::BP6a, Mode::BP6b}) {
        auto inst = streamingFilter(host, mode);
        Controls loud = modulatedControls(500, 43);
        std::fill(loud.res.begin(), loud.res.end(), 2.0f);
        for (const float v : renderControls(*inst, loud)) ASSERT_EQ(v, 0.0f) << modeName(mode);
    }
}

// "--" hands every bit of In to Out, whatever the controls and the state.
TEST_F(PoleFigures, ThroughCopiesTheInputBitForBit) {
    auto inst = streamingFilter(host, Mode::Through);
    Controls c = modulatedControls(600, 47);
    const float odd[] = {NaN, -NaN, INF, -INF, 1e-45f, -0.0f, 3e38f};
    for (size_t i = 0; i < c.size(); i += 9) c.in[i] = odd[(i / 9) % std::size(odd)];
    for (size_t i = 0; i < c.size(); i += 4) c.cutoff[i] = NaN;
    Module& m = moduleOf(*inst);
    m.family<PoleFamily>().ladder.out[2] = 123.0f;
    m.family<PoleFamily>().hp.out[3] = -7.0f;
    const auto before = snapshot(m);
    EXPECT_TRUE(sameBitPatterns(renderControls(*inst, c), c.in));
    EXPECT_EQ(snapshot(m), before);
}

// "HP" on a constant input starts at In hpP^4 and decays to 0.
TEST_F(PoleFigures, HighPassDecaysOnAConstantInput) {
    auto inst = streamingFilter(host, Mode::HP);
    const auto out = renderControls(*inst, constantControls(20000, 0.8f, 0.3f, 0.4f));
    EXPECT_NEAR(out[0], 0.8f * std::pow((tables.ohpPitch.data[3000] + 1.0f) * 0.5f, 4.0f), 1e-5f);
    EXPECT_LT(std::fabs(out.back()), 1e-6f);
}

// A "b" band-pass runs three high-pass stages and leaves the fourth alone.
TEST_F(PoleFigures, ThreeStageBandPassesLeaveTheFourthStageAlone) {
    for (const Mode mode : {Mode::BP18b, Mode::BP12b, Mode::BP6b}) {
        auto inst = streamingFilter(host, mode);
        PoleFamily& m = moduleOf(*inst).family<PoleFamily>();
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

    for (const Mode mode : {Mode::LP18, Mode::BP18a, Mode::BP18b, Mode::LP12, Mode::BP12a,
                            Mode::BP12b, Mode::LP6, Mode::BP6a, Mode::BP6b, Mode::HP}) {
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
                if (mode != Mode::HP) {
                    const double a = (6.65 * res + 1.0) / (res + 1.0);
                    const double fb = 0.171 * res * resScale;
                    expected *= std::pow(low, shape.tap) * a / (1.0 + fb * zInv * std::pow(low, 3));
                    if (shape.scaled) expected *= 1.0 - 0.5 * res;
                }
                const double measured =
                    std::abs(measuredResponse(host, mode, w, cutoff, res, 0.0f, 0.05f));
                EXPECT_NEAR(measured, std::abs(expected), 2e-3 * std::abs(expected) + 1e-6)
                    << "bin " << bin;
                gains.push_back(measured);
            }
            const double dc = (6.65 * res + 1.0) / (res + 1.0) / (1.0 + 0.171 * res * resScale) *
                              (shape.scaled ? 1.0 - 0.5 * res : 1.0);
            if (mode == Mode::HP) {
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
        Mode mode;
        double dbPerOctave;
    };
    for (const Case c : {Case{Mode::LP18, 18.0}, Case{Mode::LP12, 12.0}, Case{Mode::LP6, 6.0}}) {
        const double lower =
            std::abs(measuredResponse(host, c.mode, binFrequency(64), 0.2f, 0.0f, 0.0f));
        const double upper =
            std::abs(measuredResponse(host, c.mode, binFrequency(128), 0.2f, 0.0f, 0.0f));
        EXPECT_NEAR(20.0 * std::log10(lower / upper), c.dbPerOctave, 1.0) << modeName(c.mode);
    }
}

}  // namespace
}  // namespace filter_test
