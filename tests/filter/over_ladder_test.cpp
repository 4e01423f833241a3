// "*Mgd", "Mg*", "MgL2*", "MgL3*" and "MgLd*": their saturators at hand-worked
// points, first samples and settling values in closed form, and how "MgLd*"
// drives its input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oversampled_reference.h"
#include "stages.h"

namespace filter_test {
namespace {

using zq::filter::saturateBlend;
using zq::filter::saturateTanh15;
using zq::filter::saturateTanh4;

class OverLadder : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, Mode::MgOver);
    const FilterTables& tables = moduleOf(*probe).tables();
};

TEST_F(OverLadder, SaturatorsAtHandWorkedPoints) {
    const auto& tanhTable = tables.mgTanh;
    const float top = tanhTable.data[20000], bottom = tanhTable.data[0],
                centre = tanhTable.data[10000];
    // S(z) = (tanh z - z) |z| + z within +-1, the table's ends beyond.
    EXPECT_NEAR(saturateBlend(tanhTable, 0.5f), (std::tanh(0.5) - 0.5) * 0.5 + 0.5,
                2e-7);  // 0.48106
    EXPECT_NEAR(saturateBlend(tanhTable, 2.0f), 0.7615941, 2e-7);
    EXPECT_NEAR(saturateBlend(tanhTable, -2.0f), -0.7615942, 2e-7);
    EXPECT_NEAR(saturateBlend(tanhTable, -0.25f), (std::tanh(-0.25) + 0.25) * 0.25 - 0.25, 2e-7);
    EXPECT_EQ(saturateBlend(tanhTable, 0.0f), 0.0f);
    // G(z) = 1.5 tanh(z / 1.5), flat at the table's ends beyond |z| = 1.5.
    EXPECT_NEAR(saturateTanh15(tanhTable, 0.75f), 1.5 * std::tanh(0.5), 2e-7);
    EXPECT_EQ(saturateTanh15(tanhTable, 1.5f), top * 1.5f);
    EXPECT_EQ(saturateTanh15(tanhTable, 30.0f), top * 1.5f);
    EXPECT_EQ(saturateTanh15(tanhTable, -1.5f), bottom * 1.5f);
    EXPECT_EQ(saturateTanh15(tanhTable, 0.0f), centre * 1.5f);
    // 4 tanh(t / 4), flat beyond |t| = 4.
    EXPECT_NEAR(saturateTanh4(tanhTable, 2.0f), 4.0 * std::tanh(0.5), 5e-7);
    EXPECT_EQ(saturateTanh4(tanhTable, 8.0f), top * 4.0f);
    EXPECT_EQ(saturateTanh4(tanhTable, -INFINITY), bottom * 4.0f);
    // A NaN loop signal reads the lowest entry.
    EXPECT_EQ(saturateTanh4(tanhTable, NAN), bottom * 4.0f);
    EXPECT_EQ(saturateTanh15(tanhTable, NAN), bottom * 1.5f);
}

// From cleared filters with In = 1: the first sub-sample feeds 1 / 2 into the
// upsampling filter, whose first output is b0 / 2 * 0.98; the core's response
// to it passes the downsampling filter as b0 * 0.98 times that. At Res 0 four
// bilinear stages give p^4 times their input; "Mg*" adds 4 times the centre
// entry of "oMg_Tanh" to it, and reads its table at 1 + t / 4, a float whose
// steps of 1.2e-7 show at this small t (hence the wider tolerance).
// "MgL3*": each stage gives g times its input (S is about linear near 0),
// and the output is half the fourth stage. The first sample of the 4x ladders
// is far below the table's resolution; the transcription covers them.
TEST_F(OverLadder, FirstSampleFromClearedFilters) {
    struct Case {
        Mode mode;
        float cutoff;  // lands on table entry 5000
        double expected, tolerance;
    };
    const double pMgd = (tables.ok0_2Pitch.data[5000] + 1.0) * 0.5;
    const double g2 = tables.ok2vgo.data[5000];
    const double up2 = B0_2X * 0.5 * 0.98;
    const double centre4 = 4.0 * tables.mgTanh.data[10000];
    const Case cases[] = {
        {Mode::MgdOver, 0.5f + 0.00395f, B0_2X * 0.98 * std::pow(pMgd, 4) * up2, 1e-5},
        {Mode::MgOver, 0.5f + 0.0009f, B0_2X * 0.98 * std::pow(pMgd, 4) * (up2 + centre4), 2e-4},
        {Mode::MgL3Over, 0.5f, B0_2X * 0.98 * 0.5 * std::pow(g2, 4) * up2, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(modeName(c.mode));
        auto inst = streamingFilter(host, c.mode);
        const float out = renderControls(*inst, constantControls(1, 1.0f, c.cutoff, 0.0f))[0];
        EXPECT_NEAR(out, c.expected, c.tolerance * c.expected);
    }
}

// Settling at 0 Hz for a constant input. Without resonance every core passes
// a small input unchanged there, so Out = In times the frame's gain. With
// Res, a loop of gain L around a unit-gain core divides by 1 + L. Two float
// effects bound the agreement: "Mg*" reads its table at 1 + t / 4, in steps
// of 1.2e-7, so a small t comes out within about 2.4e-7; a one-pole stage
// stops moving once g (F(x) - F(s)) is below half a float step of s, which at
// Cutoff 0.8 leaves the ladders a few 1e-7 short of their input.
TEST_F(OverLadder, SettleAtTheirClosedFormValues) {
    const double frame2 = GAIN_2X * GAIN_2X, frame4 = GAIN_4X * GAIN_4X;
    const double mgdScale = at(tables.osloPitch.data, 0.5f - 0.00395f);
    const double mgScale = at(tables.osloPitch.data, 0.5f - 0.0009f);
    const double comp4 = tables.okacro4.data[8000], comp2 = tables.okacro.data[8000];
    const double centre4 = 4.0 * tables.mgTanh.data[10000];  // what "Mg*" adds to its loop input
    struct Case {
        Mode mode;
        float in, cutoff, res;
        double expected, tolerance;
    };
    const Case cases[] = {
        {Mode::MgdOver, 1.0f, 0.5f, 0.0f, 0.92477, 1e-5},  // the linear cascade: the frame's gain
        {Mode::MgdOver, 0.01f, 0.5f, 0.5f, 0.01 * frame2 / (1 + 0.5 * mgdScale), 2e-7},
        // The saturator limits 8 at 4 tanh(1) before the cascade; only the
        // downsampling filter's gain remains.
        {Mode::MgOver, 8.0f, 0.5f, 0.0f, 2.92955, 1e-5},
        {Mode::MgOver, 0.01f, 0.5f, 0.0f, GAIN_2X * (0.01 * GAIN_2X + centre4), 3e-7},
        {Mode::MgOver, 0.01f, 0.5f, 0.5f,
         GAIN_2X * (0.01 * GAIN_2X + centre4) / (1 + 0.935 * 0.5 * mgScale), 3e-7},
        {Mode::MgL2Over, 0.5f, 0.8f, 0.0f, 0.5 * frame4, 1e-6},
        {Mode::MgL2Over, 0.5f, 0.8f, 0.3f, 0.5 * frame4 / (1 + 4 * 0.3 * 1.105272 * comp4), 1e-6},
        {Mode::MgL3Over, 0.5f, 0.8f, 0.0f, 0.5 * frame2, 1e-6},
        {Mode::MgL3Over, 0.5f, 0.8f, 0.3f, 0.5 * frame2 / (1 + 4 * 0.3 * 1.05264 * comp2), 1e-6},
        {Mode::MgLdOver, 0.2f, 0.8f, 0.0f, 0.5 * 0.6 * frame4, 1e-6},
        {Mode::MgLdOver, 0.2f, 0.8f, 0.3f, 0.5 * 0.6 * frame4 / (1 + 4 * 0.3 * 1.105272 * comp4),
         1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in << " res " << c.res);
        auto inst = streamingFilter(host, c.mode);
        const auto out = renderControls(*inst, constantControls(40000, c.in, c.cutoff, c.res));
        EXPECT_NEAR(out.back(), c.expected, c.tolerance);
    }
}

// After a reset a silent input stays exactly silent, except in "Mg*": the
// centre entry of "oMg_Tanh" is about -2.5262125e-08 rather than 0, and the
// saturator multiplies it by 4 before the cascade.
TEST_F(OverLadder, SilentInputAfterReset) {
    for (const Mode mode : {Mode::MgdOver, Mode::MgL2Over, Mode::MgL3Over, Mode::MgLdOver}) {
        SCOPED_TRACE(modeName(mode));
        auto inst = streamingFilter(host, mode);
        for (const float v : renderControls(*inst, constantControls(3000, 0.0f, 0.4f, 0.8f)))
            ASSERT_EQ(v, 0.0f);
    }
    auto mg = streamingFilter(host, Mode::MgOver);
    const auto out = renderControls(*mg, constantControls(30000, 0.0f, 0.4f, 0.0f));
    EXPECT_NEAR(out.back(), 4.0 * tables.mgTanh.data[10000] * GAIN_2X, 1e-12);  // about -9.7e-08
}

// "MgLd*" is "MgL2*" fed three times the input, at half the output.
TEST_F(OverLadder, MgLdTriplesItsInputAndHalvesItsOutput) {
    const Controls s = modulatedOver(3000, 41);
    Controls tripled = s;
    for (auto& v : tripled.in) v *= 3.0f;
    auto driven = streamingFilter(host, Mode::MgLdOver);
    auto plain = streamingFilter(host, Mode::MgL2Over);
    const auto drivenOut = renderControls(*driven, s);
    auto halved = renderControls(*plain, tripled);
    for (auto& v : halved) v *= 0.5f;
    EXPECT_TRUE(sameBitPatterns(drivenOut, halved));
    EXPECT_EQ(moduleOf(*driven).family<OnePoleFamily>().frame4x.state.prev,
              s.in.back() * 3.0f);  // the frame holds the tripled input
}

// A Res change alone renews mgRes and reads mgComp and mgG again at the
// unchanged position.
TEST_F(OverLadder, ResChangeAloneKeepsTheLadderPosition) {
    auto inst = streamingFilter(host, Mode::MgL3Over);
    const OnePoleFamily& m = moduleOf(*inst).family<OnePoleFamily>();
    Controls s = constantControls(2, 0.3f, 0.5f, 0.2f);
    s.res[1] = 0.9f;
    renderControls(*inst, s);
    EXPECT_EQ(m.coefs.res, 0.9f * 1.05264f);
    EXPECT_EQ(m.coefs.cutoff, 0.5f);
    EXPECT_EQ(m.coefs.comp, tables.okacro.data[5000]);
    EXPECT_EQ(m.coefs.g, tables.ok2vgo.data[5000]);
}

}  // namespace
}  // namespace filter_test
