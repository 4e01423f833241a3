// The state-variable family ("SvLP" .. "SvBR", "RsvLp" .. "RsvBr"):
// closed-form frequency responses and DC levels, the Res-dependent level
// tables, the loudness reduction, and Res outside its range. Its
// transcription and the rule for odd control values run with every mode
// (mode_table_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "res_ranges.h"
#include "svf_reference.h"

namespace filter_test {
namespace {

const Mode SVF_MODES[] = {Mode::SvLP,  Mode::SvHP,  Mode::SvBP,  Mode::SvBR,
                          Mode::RsvLp, Mode::RsvHp, Mode::RsvBp, Mode::RsvBr};

class SvfFigures : public ::testing::Test {
protected:
    Host host;
    std::unique_ptr<Instance> probe = streamingFilter(host, Mode::SvLP);
    const FilterTables& tables = moduleOf(*probe).tables();

    // The "ZQ-SV-res" entry a damping 1 - r is capped by, by the module's
    // rule for positions: NaN and r < 0 read entry 0, r > 1 entry 10000.
    float capFor(float r) const {
        const float position = !(r >= 0.0f) ? 0.0f : (r > 1.0f ? 1.0f : r);
        return tables.svRes.data[static_cast<int>(position * 10000.0f)];
    }
};

// One state-variable stage, worked out in the z domain from
//   low = low z^-1 + f band z^-1, high = x - low - q band z^-1,
//   band = band z^-1 + f high:
// with D = 1 - z^-1 and N = D^2 + q f z^-1 D + f^2 z^-1,
// high / x = D^2 / N, band / x = f D / N, low / x = f^2 z^-1 / N.
std::complex<double> stageResponse(Mode mode, double f, double q, std::complex<double> zInv) {
    const std::complex<double> d = 1.0 - zInv;
    const std::complex<double> n = d * d + q * f * zInv * d + f * f * zInv;
    return modeOutput(mode, f * f * zInv / n, f * d / n, d * d / n);
}

// Each mode's linear response from its coefficients, worked out from Cutoff
// and Res by hand: stage 2 filters stage 1's response, "SVF Poles" P
// cross-fades T1 + P (T2 - T1) (P 0.98 and the level factors in the "Rsv"
// modes). The measured steady-state response must match it, and so fall where
// a low-, band- or high-pass or a band-reject must.
TEST_F(SvfFigures, FrequencyResponsesMatchTheirClosedForm) {
    // Cutoff at the frequency of bin 80 (861 Hz), where the notches are.
    const int bins[] = {1, 16, 80, 200, 512, 1536};
    const auto cutoff =
        static_cast<float>((std::log2(80.0 * 44100.0 / 4096.0 / 440.0) + 5.0) / 10.0);
    const double volt = lookup(tables.svVolt.data, cutoff);

    for (const Mode mode : SVF_MODES) {
        for (const float res : {0.0f, 0.5f, 0.95f}) {
            if (mode == Mode::RsvBr && res != 0.0f) continue;  // Res is not read
            for (const float poles : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE(testing::Message()
                             << modeName(mode) << " res " << res << " poles " << poles);
                double f1 = volt, f2 = volt, q1 = 1.0, q2 = 1.0, gain = 1.0, fade = poles;
                if (mode == Mode::SvBR) {
                    const float r = res * 0.13f + 0.82f;
                    q1 = q2 = 1.0 - r;
                    f1 = f2 = std::min<double>(volt, capFor(r));
                } else if (mode == Mode::RsvBr) {
                } else if (isRsv(mode)) {
                    const float r = res * 0.996f;
                    q1 = 1.0 - r;
                    f1 = std::min<double>(volt, capFor(r));
                    f2 = std::min<double>(volt, capFor(0.0f));
                    const int j = static_cast<int>(res * 20.0f);
                    gain = static_cast<double>(LEVELS[j]) * MAKEUPS[j];
                    fade = 0.98 * poles;
                } else {
                    const float r = res * 0.98f;
                    q1 = 1.0 - r;
                    q2 = 1.0 - (r - r * r);
                    f1 = std::min<double>(volt, capFor(r));
                    f2 = std::min<double>(volt, capFor(r - r * r));
                }
                std::vector<double> gains;
                for (const int bin : bins) {
                    const double w = binFrequency(bin);
                    const std::complex<double> zInv = std::polar(1.0, -w);
                    const std::complex<double> t1 = stageResponse(mode, f1, q1, zInv);
                    const std::complex<double> t2 = t1 * stageResponse(mode, f2, q2, zInv);
                    const std::complex<double> expected = gain * (t1 + fade * (t2 - t1));
                    const double measured =
                        std::abs(measuredResponse(host, mode, w, cutoff, res, poles, 0.05f));
                    EXPECT_NEAR(measured, std::abs(expected), 2e-3 * std::abs(expected) + 1e-6)
                        << "bin " << bin;
                    gains.push_back(measured / gain);
                }
                const double peak = *std::max_element(gains.begin(), gains.end());
                switch (mode) {
                case Mode::SvLP:
                case Mode::RsvLp:
                    EXPECT_NEAR(gains.front(), 1.0, 1e-3);
                    EXPECT_LT(gains.back(), 0.01);
                    break;
                case Mode::SvHP:
                case Mode::RsvHp:
                    EXPECT_LT(gains.front(), 1e-3);
                    EXPECT_GT(gains.back(), 0.9);
                    break;
                case Mode::SvBP:
                case Mode::RsvBp:
                    EXPECT_LT(gains.front(), 0.1 * peak);
                    EXPECT_LT(gains.back(), 0.1 * peak);
                    break;
                default:
                    EXPECT_NEAR(gains.front(), 1.0, 1e-3);
                    EXPECT_GT(gains.back(), 0.9);
                    EXPECT_LT(gains[2], 0.01);  // the notch
                }
            }
        }
    }
}

// A stage's output as each mode takes it.
float response(Mode mode, float low, float band, float high) {
    switch (mode) {
    case Mode::SvLP: return low;
    case Mode::SvHP: return high;
    case Mode::SvBP: return band;
    default: return high + low;
    }
}

// "SVF Poles" 0 is exactly the first stage's output, 1 the second stage's
// (up to the rounding of (t2 - t1) + t1), sample by sample.
TEST_F(SvfFigures, PolesZeroAndOneGiveTheFirstAndSecondStage) {
    for (const Mode mode : {Mode::SvLP, Mode::SvHP, Mode::SvBP, Mode::SvBR, Mode::RsvBr}) {
        for (const float poles : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << modeName(mode) << " poles " << poles);
            auto inst = streamingFilter(host, mode);
            const StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
            Controls c = modulatedControls(2000, 61);
            std::fill(c.poles.begin(), c.poles.end(), poles);
            for (size_t i = 0; i < c.size(); ++i) {
                const Controls one{{c.in[i]}, {c.cutoff[i]}, {c.res[i]}, {poles}};
                const float out = renderControls(*inst, one)[0];
                const float first = response(mode, m.sv.one.low, m.sv.one.band, m.sv.one.high);
                const float second = response(mode, m.sv.two.low, m.sv.two.band, m.sv.two.high);
                if (poles == 0.0f) {
                    ASSERT_EQ(out, first) << i;
                } else {
                    ASSERT_NEAR(out, second, 4e-7f * (std::fabs(first) + std::fabs(second))) << i;
                }
            }
        }
    }
}

// The "Rsv" level and make-up factors, read at Res * 20 with interpolation,
// and the DC level they give: Out = 4 makeup level (In / 4).
TEST_F(SvfFigures, RsvLevelAndMakeupFollowRes) {
    struct Case {
        float res, level, makeup;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f},       {0.85f, 0.75f, 1.0f},
        {0.9f, 0.5f, 1.0f}, {0.975f, 0.1875f, 1.75f}, {1.0f, 0.125f, 2.0f},
    };
    for (const Mode mode : {Mode::RsvLp, Mode::RsvHp, Mode::RsvBp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << modeName(mode) << " res " << c.res);
            auto inst = streamingFilter(host, mode);
            const StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
            const auto out = renderControls(*inst, constantControls(200000, 0.4f, 0.5f, c.res));
            EXPECT_EQ(m.coefs.rsvLevel, c.level);
            EXPECT_EQ(m.coefs.rsvMakeup, c.makeup);
            const double dc = mode == Mode::RsvLp ? 0.4 * c.level * c.makeup : 0.0;
            EXPECT_NEAR(out.back(), dc, 1e-4);
        }
    }
}

// A Cutoff change with Res unchanged renews the frequency, not the factors.
TEST_F(SvfFigures, RsvFactorsFollowResOnly) {
    auto inst = streamingFilter(host, Mode::RsvLp);
    StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
    renderControls(*inst, constantControls(1, 0.1f, 0.5f, 0.85f));
    m.coefs.rsvLevel = 0.3f;
    m.coefs.rsvMakeup = 0.7f;
    renderControls(*inst, constantControls(5, 0.1f, 0.6f, 0.85f));
    EXPECT_EQ(m.coefs.rsvLevel, 0.3f);
    EXPECT_EQ(m.coefs.rsvMakeup, 0.7f);
    EXPECT_EQ(m.coefs.f1, std::min(lookup(tables.svVolt.data, 0.6f), capFor(0.85f * 0.996f)));
}

// The loudness reduction is evaluated in coefficient steps only: with steady
// controls a loud output leaves the damping alone; the next Cutoff change
// lowers the resonance by the previous sample's level (25 % at |Out| >= 2,
// (|Out| - 1) / 4 below). The "Rsv" detector sees the level before the
// factor 4 and the make-up.
TEST_F(SvfFigures, LoudOutputLowersTheResonanceAtTheNextCoefficientStep) {
    struct Case {
        Mode mode;
        float in, res, duck;
    };
    const Case cases[] = {
        {Mode::SvLP, 3.0f, 0.5f, 0.25f},    // settles at |Out| = 3
        {Mode::SvLP, -1.4f, 0.5f, 0.1f},    // |Out| = 1.4: (1.4 - 1) / 4
        {Mode::SvBR, 1.2f, 0.3f, 0.05f},    // the notch passes 0 Hz
        {Mode::RsvLp, 6.0f, 0.5f, 0.125f},  // the detector sees 6 / 4, not 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeName(c.mode) << " in " << c.in);
        auto inst = streamingFilter(host, c.mode);
        const StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
        const float q1 = m.coefs.q1;
        renderControls(*inst, constantControls(30000, c.in, 0.5f, c.res));
        const float steady = c.mode == Mode::SvBR    ? 1.0f - (c.res * 0.13f + 0.82f)
                             : c.mode == Mode::RsvLp ? 1.0f - c.res * 0.996f
                                                     : 1.0f - c.res * 0.98f;
        EXPECT_EQ(m.coefs.q1, steady) << "(was " << q1 << ")";
        EXPECT_EQ(m.sv.duck, 0.0f);

        renderControls(*inst, constantControls(1, c.in, 0.51f, c.res));
        EXPECT_NEAR(m.sv.duck, c.duck, 1e-5f);
        const float r = c.mode == Mode::SvBR    ? (c.res * 0.13f + 0.82f) * (1.0f - m.sv.duck)
                        : c.mode == Mode::RsvLp ? (c.res * 0.996f) * (1.0f - m.sv.duck)
                                                : (c.res * 0.98f) * (1.0f - m.sv.duck);
        EXPECT_EQ(m.coefs.q1, 1.0f - r);
    }
}

// "SvHP" on a constant input decays to 0; "SvLP" with Poles 0 settles at In.
TEST_F(SvfFigures, ConstantInputSettles) {
    auto hp = streamingFilter(host, Mode::SvHP);
    EXPECT_LT(
        std::fabs(renderControls(*hp, constantControls(30000, 0.7f, 0.5f, 0.6f, 1.0f)).back()),
        1e-6f);
    auto lp = streamingFilter(host, Mode::SvLP);
    EXPECT_NEAR(renderControls(*lp, constantControls(30000, 0.7f, 0.5f, 0.6f, 0.0f)).back(), 0.7f,
                1e-6f);
}

// Res as a mode takes it: held to the mode's range (res_ranges.h), a NaN at
// its lower end.
float resIn(Mode mode, float res) {
    const zq::filter::ResRange range = zq::filter::resRangeOf(mode);
    if (!(res >= range.low)) return range.low;
    return res > range.high ? range.high : res;
}

// Res outside 0 .. 1, once held to the mode's range, can still put the
// "ZQ-SV-res" position and the position in the 22-entry tables outside their
// tables; the module's rule holds each position to its table: NaN and values
// below read the first entry, values above the last. Checked on the
// coefficients of the first sample at Cutoff 0.9, where the frequency
// coefficient (0.96) lies between entry 0 (0.78) and entry 10000 (1.9) of
// "ZQ-SV-res".
TEST_F(SvfFigures, ResOutsideItsRangeReadsTheEndsOfItsTables) {
    const float f = lookup(tables.svVolt.data, 0.9f);
    ASSERT_GT(f, capFor(0.0f));
    ASSERT_LT(f, capFor(1.0f));
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, 1.5f, -0.3f, 25.0f};
    for (const float odd : oddValues) {
        SCOPED_TRACE(odd);
        for (const Mode mode : {Mode::SvLP, Mode::SvBR}) {
            auto inst = streamingFilter(host, mode);
            const StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
            renderControls(*inst, constantControls(1, 0.1f, 0.9f, odd));
            const float res = resIn(mode, odd);
            const float r = mode == Mode::SvBR ? res * 0.13f + 0.82f : res * 0.98f;
            EXPECT_EQ(m.coefs.f1, std::min(f, capFor(r))) << modeName(mode);
            EXPECT_EQ(m.coefs.f2, mode == Mode::SvBR ? m.coefs.f1 : std::min(f, capFor(r - r * r)));
        }
        auto inst = streamingFilter(host, Mode::RsvLp);
        const StateVariableFamily& m = moduleOf(*inst).family<StateVariableFamily>();
        renderControls(*inst, constantControls(1, 0.1f, 0.9f, odd));
        const float res = resIn(Mode::RsvLp, odd);
        const bool low = !(res >= 0.0f);
        EXPECT_EQ(m.coefs.rsvLevel, low ? 1.0f : 0.125f);
        EXPECT_EQ(m.coefs.rsvMakeup, low ? 1.0f : 2.0f);
        EXPECT_EQ(m.coefs.f1, std::min(f, capFor(res * 0.996f)));
        EXPECT_EQ(m.coefs.f2, capFor(0.0f));
    }
}

}  // namespace
}  // namespace filter_test
