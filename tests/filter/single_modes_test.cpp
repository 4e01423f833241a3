// The single-stage state-variable modes ("LpCS", "HpCS", "BpCS"): Res
// outside its range, closed-form frequency responses, settling values and
// the frequency cap. Their transcription and the rule for odd control values
// run with every mode (mode_table_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "single_reference.h"

namespace filter_test {
namespace {

const Mode SINGLE_MODES[] = {Mode::LpCS, Mode::HpCS, Mode::BpCS};

class SingleFigures : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, Mode::LpCS);
    const FilterTables& tables = moduleOf(*probe).tables();
};

// From cleared state with In = 1: low = 0 f + 0 = 0, high = (1 - 0) - q 0 = 1,
// band = 1 f + 0 = f. The second sample with In = 1: low = f * f,
// high = (1 - f^2) - q f, band = high f + f.
TEST_F(SingleFigures, FirstSamplesFromClearedState) {
    for (const Mode mode : SINGLE_MODES) {
        SCOPED_TRACE(modeName(mode));
        const float f = tables.svVolt.data[5000];  // Cutoff 0.5: 440 Hz, below every cap
        const float q = 1.0f - 0.5f * resonanceFactor(mode);
        const float low2 = f * f;
        const float high2 = (1.0f - low2) - q * f;
        const float band2 = high2 * f + f;
        const float expected[2] = {mode == Mode::LpCS   ? 0.0f
                                   : mode == Mode::HpCS ? 1.0f
                                                        : f,
                                   mode == Mode::LpCS   ? low2
                                   : mode == Mode::HpCS ? high2
                                                        : band2};
        auto inst = streamingFilter(host, mode);
        const auto out = renderControls(*inst, constantControls(2, 1.0f, 0.5f, 0.5f));
        EXPECT_EQ(out[0], expected[0]);
        EXPECT_EQ(out[1], expected[1]);
    }
}

// The stage's z-domain response (see the state-variable family's tests):
// D = 1 - z^-1, N = D^2 + q f z^-1 D + f^2 z^-1; high = D^2 / N,
// band = f D / N, low = f^2 z^-1 / N. Resonance r = K Res with K 0.86
// ("LpCS", "HpCS") or 0.88 ("BpCS"), damping 1 - r; f capped by
// "ZQ-SV-res"[trunc(r 10000)].
TEST_F(SingleFigures, FrequencyResponsesMatchTheirClosedForm) {
    const int bins[] = {1, 16, 80, 200, 512, 1536};
    for (const float cutoff : {0.6f, 0.9f}) {
        for (const Mode mode : SINGLE_MODES) {
            for (const float res : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message()
                             << modeName(mode) << " cutoff " << cutoff << " res " << res);
                const float r = res * resonanceFactor(mode);
                const double q = 1.0 - r;
                const double f = std::min(lookup(tables.svVolt.data, cutoff),
                                          tables.svRes.data[static_cast<int>(r * 10000.0f)]);
                std::vector<double> gains;
                for (const int bin : bins) {
                    const double w = binFrequency(bin);
                    const std::complex<double> zInv = std::polar(1.0, -w);
                    const std::complex<double> d = 1.0 - zInv;
                    const std::complex<double> n = d * d + q * f * zInv * d + f * f * zInv;
                    const std::complex<double> expected = mode == Mode::LpCS   ? f * f * zInv / n
                                                          : mode == Mode::HpCS ? d * d / n
                                                                               : f * d / n;
                    const double measured =
                        std::abs(measuredResponse(host, mode, w, cutoff, res, 0.0f, 0.05f));
                    EXPECT_NEAR(measured, std::abs(expected), 2e-3 * std::abs(expected) + 1e-6)
                        << "bin " << bin;
                    gains.push_back(measured);
                }
                const double peak = *std::max_element(gains.begin(), gains.end());
                // 880 Hz is far below bin 1536 (16.5 kHz); the capped Cutoff 0.9 is not.
                const bool lowCutoff = cutoff < 0.7f;
                if (mode == Mode::LpCS) {
                    EXPECT_NEAR(gains.front(), 1.0, 1e-3);
                    if (lowCutoff) {
                        EXPECT_LT(gains.back(), 0.01);
                    }
                } else if (mode == Mode::HpCS) {
                    EXPECT_LT(gains.front(), 1e-3);
                    if (lowCutoff) {
                        EXPECT_GT(gains.back(), 0.9);
                    }
                } else {
                    EXPECT_LT(gains.front(), 0.1 * peak);
                }
            }
        }
    }
}

// At Res 0 the damping is 1 and the frequency coefficient is capped at
// "ZQ-SV-res"[0] = 0.78: every Cutoff whose coefficient lies above (0.88 and
// up, and everything beyond the limit 0.9) gives the same filter.
TEST_F(SingleFigures, WithoutResonanceHighCutoffsShareTheCap) {
    ASSERT_NEAR(tables.svRes.data[0], 0.78f, 1e-7f);
    ASSERT_GT(lookup(tables.svVolt.data, 0.88f), 0.78f);
    for (const Mode mode : SINGLE_MODES) {
        SCOPED_TRACE(modeName(mode));
        Controls c = modulatedControls(1000, 81);
        std::fill(c.res.begin(), c.res.end(), 0.0f);
        Controls other = c;
        std::fill(c.cutoff.begin(), c.cutoff.end(), 0.88f);
        std::fill(other.cutoff.begin(), other.cutoff.end(), 1.7f);
        auto a = streamingFilter(host, mode);
        auto b = streamingFilter(host, mode);
        EXPECT_TRUE(sameBitPatterns(renderControls(*a, c), renderControls(*b, other)));
    }
}

// "HpCS" on a constant input decays to 0; "LpCS" settles at In; "BpCS" at 0.
TEST_F(SingleFigures, ConstantInputSettles) {
    struct Case {
        Mode mode;
        float expected;
    };
    for (const Case c : {Case{Mode::HpCS, 0.0f}, Case{Mode::LpCS, -0.6f}, Case{Mode::BpCS, 0.0f}}) {
        auto inst = streamingFilter(host, c.mode);
        const auto out = renderControls(*inst, constantControls(30000, -0.6f, 0.5f, 0.9f));
        EXPECT_NEAR(out.back(), c.expected, 1e-6f) << modeName(c.mode);
    }
}

// Res outside 0 .. 1 would put the "ZQ-SV-res" position outside its table;
// the module's rule holds it there: NaN and values below read entry 0 (0.78),
// values above entry 10000 (1.9). At Cutoff 0.9 the frequency coefficient
// (0.96) lies between the two, so the cap shows which entry was read.
TEST_F(SingleFigures, ResOutsideItsRangeReadsTheEndsOfTheCapTable) {
    const float f = lookup(tables.svVolt.data, 0.9f);
    const float low = tables.svRes.data[0], high = tables.svRes.data[10000];
    ASSERT_GT(f, low);
    ASSERT_LT(f, high);
    struct Case {
        float res, f1;
    };
    for (const Mode mode : SINGLE_MODES) {
        for (const Case c : {Case{NaN, low}, Case{-INF, low}, Case{-0.5f, low}, Case{-1e30f, low},
                             Case{1.5f, f}, Case{INF, f}, Case{3e38f, f}}) {
            SCOPED_TRACE(testing::Message() << modeName(mode) << " res " << c.res);
            auto inst = streamingFilter(host, mode);
            renderControls(*inst, constantControls(1, 0.1f, 0.9f, c.res));
            EXPECT_EQ(moduleOf(*inst).family<SingleStageFamily>().coefs.f1, c.f1);
        }
    }
}

}  // namespace
}  // namespace filter_test
