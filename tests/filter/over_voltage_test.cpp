// "LP18*", "LP18d*", "Synthi*" and "Vcs3**": the voltage saturator at
// hand-worked points, the curves and the "SVF Poles" correction (with the
// rule for values beyond them), first samples and settling values in closed
// form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oversampled_reference.h"
#include "stages.h"

namespace filter_test {
namespace {

using zq::filter::saturateVoltage;

class OverVoltage : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, Mode::SynthiOver);
    const FilterTables& tables = moduleOf(*probe).tables();
    const double centre4 = 4.0 * tables.mgTanh.data[10000];  // 4 tanh(t / 4) at t = 0

    // The module after one sample of Synthi* at the given controls.
    const VoltageFamily& synthiAfter(float cutoff, float res, float svfPoles) {
        inst = streamingFilter(host, Mode::SynthiOver);
        renderControls(*inst, constantControls(1, 0.1f, cutoff, res, svfPoles));
        return moduleOf(*inst).family<VoltageFamily>();
    }
    std::unique_ptr<Instance> inst;
};

TEST_F(OverVoltage, SaturatorAtHandWorkedPoints) {
    const auto& tanhTable = tables.mgTanh;
    const auto synthi = [&](float t, float w, float res) {
        return saturateVoltage(tanhTable, t, 1.687f, 0.5927682f, w, res);
    };
    const auto vcs3 = [&](float t, float w, float res) {
        return saturateVoltage(tanhTable, t, 3.38f, 0.29585797f, w, res);
    };
    // Res 1, w 0, at the limit: z = 1, W = tanh(1) L.
    EXPECT_NEAR(vcs3(3.38f, 0.0f, 1.0f), 2.5742, 1e-4);
    // Half way: A = (tanh 0.5 - 0.5) 0.5 + 0.5.
    EXPECT_NEAR(vcs3(1.69f, 0.0f, 1.0f), ((std::tanh(0.5) - 0.5) * 0.5 + 0.5) * 3.38, 2e-6);
    // Res 0: t hard-limited to -L .. L.
    for (const float t : {-3.0f, -1.0f, 0.3f, 1.687f, 5.0f}) {
        const float limited = std::fmax(-1.687f, std::fmin(1.687f, t));
        EXPECT_NEAR(synthi(t, 0.7f, 0.0f), limited, 2e-7 * 1.687) << t;
    }
    // w pushes the negative half toward tanh(z) + z: at z = -1, w = 1,
    // Res = 1 the result is -(1 + tanh 1) L.
    EXPECT_NEAR(synthi(-1.687f, 1.0f, 1.0f), -(1.0 + std::tanh(1.0)) * 1.687, 2e-6);
    // ... and leaves the positive half alone.
    EXPECT_EQ(synthi(1.0f, 3.0f, 0.7f), synthi(1.0f, 0.0f, 0.7f));
    EXPECT_NE(synthi(-1.0f, 3.0f, 0.7f), synthi(-1.0f, 0.0f, 0.7f));
}

// resCurve follows outCurve at Res / 10 between entries; Res beyond 0 .. 1.1
// reads the nearest end, and a Res that is not a number counts as 0. The
// curves sit inside the Module, where the sanitizers would not see a stray
// read: the exact values show each read stays on its curve.
TEST_F(OverVoltage, OutputGainFollowsResAndStaysOnTheCurve) {
    struct Case {
        float res, resCurve;
    };
    const Case cases[] = {
        {0.75f, 1.075f}, {0.3f, 1.0f}, {0.65f, 1.075f}, {1.0f, 0.5f}, {1.1f, 0.5f}, {5.0f, 0.5f},
        {1e30f, 0.5f},   {INF, 0.5f},  {-1.0f, 1.0f},   {-INF, 1.0f}, {NaN, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.res);
        EXPECT_NEAR(synthiAfter(0.5f, c.res, 0.0f).coefs.resCurve, c.resCurve, 1e-6f);
    }
}

// cutoffTuned = c + the correction blended by "SVF Poles" between tuneCurveA
// (0) and tuneCurveB (1). At c = 0.35: A = -0.00089, B = 0.000257. Beyond
// 0 .. 1.055 it is held at the nearest end; "SVF Poles" that is not a number
// counts as the lower end.
TEST_F(OverVoltage, SvfPolesBlendsTheTuningAndStaysOnTheTables) {
    struct Case {
        float cutoff, svfPoles, cutoffTuned;
    };
    const Case cases[] = {
        {0.35f, 0.0f, 0.35f - 0.00089f},
        {0.35f, 1.0f, 0.35f + 0.000257f},
        {0.35f, 0.5f, 0.35f + (0.000257f - 0.00089f) / 2},
        {0.0f, 0.0f, 0.0f},  // -0.001 raised to 0
        {1.054f, 1.0f, 1.054f - 0.000317f},
        {0.35f, 1e6f, 1.055f},
        {0.35f, INF, 1.055f},
        {0.35f, -1e6f, 0.0f},
        {0.35f, -INF, 0.0f},
        {0.35f, NaN, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " " << c.svfPoles);
        EXPECT_NEAR(synthiAfter(c.cutoff, 0.4f, c.svfPoles).coefs.cutoffTuned, c.cutoffTuned,
                    1e-6f);
    }
}

// "SVF Poles" moves the tuning only with a coefficient step (a Cutoff or Res
// change); the saturator's asymmetry follows it every sample.
TEST_F(OverVoltage, SvfPolesTunesOnlyWithACoefficientStep) {
    auto filter = streamingFilter(host, Mode::Vcs3Over);
    Controls s = constantControls(64, 0.3f, 0.5f, 0.8f, 0.0f);
    std::fill(s.poles.begin() + 1, s.poles.end(), 1.0f);
    renderControls(*filter, s);
    EXPECT_NEAR(moduleOf(*filter).family<VoltageFamily>().coefs.cutoffTuned, 0.5f - 0.000793f,
                1e-7f);
}

// From cleared filters with In = 1 and Res = 0: the upsampling filter's first
// output is b0 / 2 * 0.98 (tripled in "LP18d*"), the core passes it through
// its stages (p per stage; "LP18*" adds 4 times the centre entry of
// "oMg_Tanh" in its saturator), and the downsampling filter's first output is
// b0 * 0.98 times that. "LP18*" reads its table at 1 + t / 4, a float whose
// steps of 1.2e-7 show at this small t (hence the wider tolerance).
TEST_F(OverVoltage, FirstSampleFromClearedFilters) {
    const double up = B0_2X * 0.5 * 0.98, down = B0_2X * 0.98;
    const double p18 = (tables.ok0_18bo.data[5000] + 1.0) * 0.5;
    const double pTuned =
        (at(tables.ok0_2Pitch.data, 0.5 - 0.000793) + 1.0) * 0.5;  // tuneCurveA at 0.5
    struct Case {
        Mode mode;
        double expected, tolerance;
    };
    const Case cases[] = {
        {Mode::LP18Over, down * std::pow(p18, 3) * (up + centre4), 2e-4},
        {Mode::LP18dOver, 0.5 * down * std::pow(p18, 3) * (3.0 * up + centre4), 2e-4},
        {Mode::SynthiOver, down * std::pow(pTuned, 4) * up, 1e-5},
        {Mode::Vcs3Over, down * std::pow(pTuned, 3) * up, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(modeName(c.mode));
        auto filter = streamingFilter(host, c.mode);
        const float out = renderControls(*filter, constantControls(1, 1.0f, 0.5f, 0.0f))[0];
        EXPECT_NEAR(out, c.expected, c.tolerance * c.expected);
    }
}

// Settling at 0 Hz for a constant input: the frame's gain around a unit-gain
// cascade; with Res a loop of gain L divides by 1 + L.
TEST_F(OverVoltage, SettleAtTheirClosedFormValues) {
    const double frame2 = GAIN_2X * GAIN_2X;
    const double scale18 = tables.or0_18bo.data[5000];
    struct Case {
        Mode mode;
        float in, res;
        double expected;
    };
    const Case cases[] = {
        // A small input: 4 tanh(t / 4) is about t there.
        {Mode::LP18Over, 0.01f, 0.0f, 0.01 * frame2 + GAIN_2X * centre4},  // about 0.01 x 0.92477
        // Raised by 6.65 Res + 1 before the frame, divided by Res + 1 in the loop.
        {Mode::LP18Over, 0.004f, 0.5f,
         GAIN_2X * ((0.004 * 4.325 * GAIN_2X) / 1.5 + centre4) / (1 + 0.5 * 0.171 * scale18)},
        {Mode::LP18dOver, 0.004f, 0.5f,
         0.5 * GAIN_2X * ((0.012 * 1.665 * GAIN_2X) / 1.5 + centre4) / (1 + 0.1 * scale18)},
        // Res 0: the loop input is t hard-limited to -L .. L.
        {Mode::SynthiOver, 0.5f, 0.0f, 0.5 * frame2},
        {Mode::SynthiOver, 3.0f, 0.0f, 1.687 * GAIN_2X},
        {Mode::Vcs3Over, 0.5f, 0.0f, 0.5 * frame2},
        {Mode::Vcs3Over, 5.0f, 0.0f, 3.38 * GAIN_2X},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in << " res " << c.res);
        auto filter = streamingFilter(host, c.mode);
        const auto out = renderControls(*filter, constantControls(30000, c.in, 0.5f, c.res));
        EXPECT_NEAR(out.back(), c.expected, 2e-7 + 2e-6 * std::fabs(c.expected));
    }
}

// What the 18 dB modes feed the frame and the loop at Res 1.
TEST_F(OverVoltage, Pole18InputAndLoopGainAtFullRes) {
    auto plain = streamingFilter(host, Mode::LP18Over);
    renderControls(*plain, constantControls(1, 0.2f, 0.5f, 1.0f));
    const Pole2xFamily& p = moduleOf(*plain).family<Pole2xFamily>();
    EXPECT_EQ(p.frame2x.state.prev, (1.0f * 6.65f + 1.0f) * 0.2f);  // 7.65 In
    EXPECT_EQ(p.coefs.feedback, (1.0f * 0.171f) * tables.or0_18bo.data[5000]);

    auto driven = streamingFilter(host, Mode::LP18dOver);
    renderControls(*driven, constantControls(1, 0.2f, 0.5f, 1.0f));
    const Pole2xFamily& d = moduleOf(*driven).family<Pole2xFamily>();
    EXPECT_EQ(d.frame2x.state.prev, (0.2f * 6.65f + 1.0f) * (0.2f * 3.0f));  // 6.99 In
    EXPECT_EQ(d.coefs.feedback, tables.or0_18bo.data[5000] * 0.2f);
}

// Without resonance "LP18d*" is "LP18*" fed three times the input, at half the
// output.
TEST_F(OverVoltage, LP18dWithoutResonanceTriplesAndHalves) {
    Controls s = modulatedOver(3000, 43);
    std::fill(s.res.begin(), s.res.end(), 0.0f);
    Controls tripled = s;
    for (auto& v : tripled.in) v *= 3.0f;
    auto driven = streamingFilter(host, Mode::LP18dOver);
    auto plain = streamingFilter(host, Mode::LP18Over);
    const auto drivenOut = renderControls(*driven, s);
    auto halved = renderControls(*plain, tripled);
    for (auto& v : halved) v *= 0.5f;
    EXPECT_TRUE(sameBitPatterns(drivenOut, halved));
}

}  // namespace
}  // namespace filter_test
