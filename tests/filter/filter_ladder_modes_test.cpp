// "NoRes", "MgL", "Hq", "HqM" and "LoM": hand-worked first samples,
// closed-form settling values, and how their resonant and plain cascades
// relate. Their transcription and the rule for odd control values run with
// every mode (mode_table_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

class LadderFigures : public ::testing::Test {
protected:
    Host host;
};

// From cleared state with In = 1 at Cutoff 0.5 (table entry 5000 exactly):
// each bilinear stage gives (0 + x) p - 0 k, so y4 = p^4; each one-pole stage
// gives (x - 0) g + 0, so s4 = g^4 and Out = (0 + g^4) / 2.
TEST_F(LadderFigures, FirstSampleFromClearedState) {
    for (const Mode mode : {Mode::NoRes, Mode::Hq, Mode::HqM, Mode::LoM, Mode::MgL}) {
        SCOPED_TRACE(modeName(mode));
        auto inst = streamingFilter(host, mode);
        const FilterTables& m = moduleOf(*inst).tables();
        const float out = renderControls(*inst, constantControls(1, 1.0f, 0.5f, 0.0f))[0];
        if (mode == Mode::MgL) {
            const float g = m.ok2vg.data[5000];
            EXPECT_EQ(out, (((g * g) * g) * g) * 0.5f);
        } else {
            const float p = (m.ok0Pitch.data[5000] + 1.0f) * 0.5f;
            EXPECT_EQ(out, ((p * p) * p) * p);
        }
    }
}

// The resonant path's soft saturation: 0.5 passes, 0.6 at Res 1 (with y4 = 0)
// becomes 0.6 - (0.216 / 6) * 0.015 = 0.59946.
TEST_F(LadderFigures, HqSoftSaturationStartsAboveOneHalf) {
    struct Case {
        float in, ladderIn;
    };
    for (const Case c : {Case{0.5f, 0.5f}, Case{0.6f, 0.59946f}, Case{-0.6f, -0.59946f},
                         Case{20.0f, 15.0f - 3375.0f / 6.0f * 0.015f}}) {
        auto inst = streamingFilter(host, Mode::Hq);
        renderControls(*inst, constantControls(1, c.in, 0.5f, 1.0f));
        EXPECT_NEAR(moduleOf(*inst).family<LadderFamily>().ladder.in, c.ladderIn, 2e-6f) << c.in;
    }
}

// Settling values at 0 Hz. Every bilinear stage and every one-pole stage has
// gain 1 there, so with loop gain G and input scale a the ladder settles at
// Y = a In / (1 + G) (when no limit or saturation is reached).
TEST_F(LadderFigures, SettleAtTheirClosedFormDcValues) {
    Host tablesHost;
    auto probe = streamingFilter(tablesHost, Mode::NoRes);
    const FilterTables& t = moduleOf(*probe).tables();
    const double os0 = t.os0Pitch.data[5000];
    const double osloo1 = t.osloo1Pitch.data[5000];
    const double comp = t.okacr.data[5000];

    struct Case {
        Mode mode;
        float in, res;
        double expected;
    };
    const Case cases[] = {
        {Mode::NoRes, 1.0f, 0.7f, 1.0},
        {Mode::NoRes, -1.7f, 0.0f, -1.7},
        {Mode::LoM, 0.5f, 0.0f, 0.5},
        {Mode::LoM, 0.5f, 0.5f, 0.5 / 1.5 / (1 + 0.171 * 0.5 * osloo1)},
        {Mode::Hq, 0.4f, 0.0f, 0.4},
        {Mode::Hq, 0.4f, 0.5f, 0.85 * 0.4 + 0.15 * 0.4 / (1 + 0.9 * 0.5 * os0)},
        {Mode::HqM, 0.4f, 0.0f, 0.4},
        {Mode::HqM, 2.0f, 0.0f, 1.5},  // the plain input is limited to 1.5
        {Mode::HqM, 0.4f, 0.5f, (3.2 * 0.5 * (0.4 / (1 + 0.74 * 0.5 * os0)) + 0.4) / 2.0},
        {Mode::MgL, 0.8f, 0.0f, 0.8},
        {Mode::MgL, 0.8f, 0.3f, 0.8 / (1 + 3.52 * 0.3 * comp)},
        {Mode::MgL, 6.0f, 0.0f, 2.0},  // the output is clipped, the stages are not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in << " res " << c.res);
        auto inst = streamingFilter(host, c.mode);
        const auto out = renderControls(*inst, constantControls(30000, c.in, 0.5f, c.res));
        EXPECT_NEAR(out.back(), c.expected, 1e-5 * std::fabs(c.expected) + 1e-6);
        if (c.mode == Mode::MgL && c.in > 2.0f) {
            EXPECT_NEAR(moduleOf(*inst).family<OnePoleFamily>().ladder.stage[3], c.in, 1e-4);
        }
    }
}

// With no resonance "LoM", "Hq" and "HqM" are the plain four-stage cascade of
// "NoRes", sample for sample, while their inputs stay inside their limits.
TEST_F(LadderFigures, WithoutResonanceTheyAreThePlainCascade) {
    Controls s = ladderControls(3000, 17);
    for (auto& v : s.in) v *= 0.5f;  // within -1.5 .. 1.5
    std::fill(s.res.begin(), s.res.end(), 0.0f);
    auto plain = streamingFilter(host, Mode::NoRes);
    const auto expected = renderControls(*plain, s);
    for (const Mode mode : {Mode::LoM, Mode::Hq, Mode::HqM}) {
        SCOPED_TRACE(modeName(mode));
        auto inst = streamingFilter(host, mode);
        EXPECT_TRUE(sameBitPatterns(renderControls(*inst, s), expected));
    }
}

// While Res <= 0 "Hq" and "HqM" hold their resonant cascade; it resumes from
// the held values when Res turns positive again.
TEST_F(LadderFigures, ResonantCascadeHoldsWhileResIsNotPositive) {
    for (const Mode mode : {Mode::Hq, Mode::HqM}) {
        SCOPED_TRACE(modeName(mode));
        auto inst = streamingFilter(host, mode);
        const LadderFamily& m = moduleOf(*inst).family<LadderFamily>();
        Controls s = ladderControls(200, 23);
        s.res.assign(200, 0.6f);
        renderControls(*inst, s);
        float held[4];
        std::copy_n(m.ladder.out, 4, held);
        s.res.assign(200, 0.0f);
        renderControls(*inst, s);
        s.res.assign(200, -0.3f);
        renderControls(*inst, s);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m.ladder.out[j], held[j]);
    }
}

}  // namespace
}  // namespace filter_test
