// "NoRes", "MgL", "Hq", "HqM" and "LoM" against a step-by-step transcription
// of their algorithms, hand-worked first samples and closed-form settling
// values, and the rule for control values outside their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

const int16_t LADDER_MODES[] = {NO_RES, MG_L, HQ, HQ_M, LO_M};

// ---------------------------------------------------------------------------
// The five algorithms written out plainly, one sample at a time. They share
// nothing with the module but its tables (checked on their own).
// ---------------------------------------------------------------------------
struct Reference {
    const Module& tables;
    int16_t mode;

    float cutoffLast = NaN, resLast = NaN;
    float cutoffNorm = 0, k = 0, p = 0, resScale = 0, feedback = 0;
    float y[4] = {}, yPrevIn[4] = {};  // resonant cascade
    float z[4] = {}, zPrevIn[4] = {};  // plain cascade
    float mgCutoff = 0, mgRes = 0, mgG = 0, mgComp = 0;
    float s[4] = {}, mgClipPrev = 0, mgClip = 0, mgOut = 0;

    void stages(float* out, float* prevIn, float x) const {
        for (int j = 0; j < 4; ++j) {
            const float stage = (prevIn[j] + x) * p - out[j] * k;
            prevIn[j] = x;
            out[j] = stage;
            x = stage;
        }
    }
    static float saturate(float v, float res) {
        if (std::fabs(v) > 0.5f) v = v - (((v * v) * v) * 0.16666667f) * (res * 0.015f);
        return v;
    }
    void poles(float cutoff, const float* scaleTable) {
        cutoffNorm = limited(cutoff, 0.0f, 0.99f);
        k = lookup(tables.ok0Pitch.data, cutoffNorm);
        p = (k + 1.0f) * 0.5f;
        if (scaleTable != nullptr) resScale = lookup(scaleTable, cutoffNorm);
    }

    float step(float in, float cutoff, float res) {
        switch (mode) {
        case NO_RES:
            if (cutoff != cutoffLast) {
                cutoffLast = cutoff;
                poles(cutoff, nullptr);
            }
            stages(y, yPrevIn, in);
            return y[3];
        case LO_M:
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.osloo1Pitch.data);
                feedback = (resLast * 0.171f) * resScale;
            }
            stages(y, yPrevIn, limited(in / (resLast + 1.0f) - y[3] * feedback, -2.0f, 2.0f));
            return y[3];
        case HQ: {
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.os0Pitch.data);
                feedback = (resScale * resLast) * 0.9f;
            }
            if (resLast > 0.0f) {
                const float v = limited(in - feedback * y[3], -15.0f, 15.0f);
                stages(y, yPrevIn, saturate(v, resLast));
            }
            stages(z, zPrevIn, in);
            return resLast > 0.0f ? (y[3] - z[3]) * 0.15f + z[3] : z[3];
        }
        case HQ_M:
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                resLast = res;
                poles(cutoff, tables.os0Pitch.data);
                feedback = (resLast * 0.74f) * resScale;
            }
            stages(z, zPrevIn, limited(in, -1.5f, 1.5f));
            if (resLast > 0.0f) {
                const float v = limited(in - feedback * y[3], -1.5f, 1.5f);
                stages(y, yPrevIn, saturate(v, resLast));
            }
            return ((resLast * y[3]) * 3.2f + z[3]) / (resLast * 2.0f + 1.0f);
        case MG_L: {
            if (cutoff != cutoffLast || res != resLast) {
                cutoffLast = cutoff;
                mgCutoff = cutoff;
                resLast = res;
                mgRes = res * 0.88f;
                mgCutoff = limited(mgCutoff, 0.0f, 1.011f);
                mgComp = lookup(tables.okacr.data, mgCutoff);
                mgG = lookup(tables.ok2vg.data, mgCutoff);
            }
            const float u = in - ((mgRes * 4.0f) * mgOut) * mgComp;
            s[0] = (u - s[0]) * mgG + s[0];
            s[1] = (s[0] - s[1]) * mgG + s[1];
            s[2] = (s[1] - s[2]) * mgG + s[2];
            s[3] = (s[2] - s[3]) * mgG + s[3];
            mgClip = limited(s[3], -2.0f, 2.0f);
            mgOut = (mgClipPrev + mgClip) * 0.5f;
            mgClipPrev = mgClip;
            return mgOut;
        }
        default: return NaN;
        }
    }
};

std::vector<float> referenceRun(const Module& tables, int16_t mode, const Controls& s) {
    Reference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < s.size(); ++i) out.push_back(r.step(s.in[i], s.cutoff[i], s.res[i]));
    return out;
}

class LadderModes : public ::testing::TestWithParam<int16_t> {
protected:
    int16_t mode() const { return GetParam(); }
    Host host;
};

TEST_P(LadderModes, FollowTheirAlgorithmsToTheBit) {
    const Controls s = ladderControls(4000, 7);
    auto inst = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(renderControls(*inst, s), referenceRun(moduleOf(*inst), mode(), s)));
}

// The one rule for controls that are not numbers: a NaN Cutoff counts as the
// lower limit of the table range, an infinity as the nearest limit, like any
// value beyond it.
TEST_P(LadderModes, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    const float top = mode() == MG_L ? 1.011f : 0.99f;
    const float oddValues[] = {NaN, INF, -INF, 2.0f, -1.0f, 1e30f, -1e30f, 1e-42f, -0.0f};
    const float limits[] = {0.0f, top, 0.0f, top, 0.0f, top, 0.0f, 1e-42f, -0.0f};
    expectCutoffActsAsLimits(host, mode(), ladderControls(1500, 21), oddValues, limits);
}

// Res is arithmetic only in these modes (no table position depends on it), so
// a value that is not a number acts on the signal like a NaN input would; it
// must never make a read leave its table, and a reset brings the filter back.
TEST_P(LadderModes, AnyResValueKeepsEveryReadInsideItsTable) {
    Controls s = ladderControls(1200, 33);
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, -1.0f, -0.5f, 3e38f};
    for (size_t i = 0; i < s.size(); ++i) {
        s.res[i] = oddValues[(i / 7) % std::size(oddValues)];
        if (i % 5 == 0) s.cutoff[i] = oddValues[(i / 5) % std::size(oddValues)];
    }
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, s);
    expectFiniteAfterVoiceRise(*inst, ladderControls(500, 34));
}

INSTANTIATE_TEST_SUITE_P(Modes, LadderModes, ::testing::ValuesIn(LADDER_MODES),
                         [](const auto& info) { return std::string(modeTable[info.param].name); });

// ---------------------------------------------------------------------------
// Figures worked out by hand
// ---------------------------------------------------------------------------

class LadderFigures : public ::testing::Test {
protected:
    Host host;
};

// From cleared state with In = 1 at Cutoff 0.5 (table entry 5000 exactly):
// each bilinear stage gives (0 + x) p - 0 k, so y4 = p^4; each one-pole stage
// gives (x - 0) g + 0, so s4 = g^4 and Out = (0 + g^4) / 2.
TEST_F(LadderFigures, FirstSampleFromClearedState) {
    for (const int16_t mode : {NO_RES, HQ, HQ_M, LO_M, MG_L}) {
        SCOPED_TRACE(modeTable[mode].name);
        auto inst = streamingFilter(host, mode);
        const Module& m = moduleOf(*inst);
        const float out = renderControls(*inst, constantControls(1, 1.0f, 0.5f, 0.0f))[0];
        if (mode == MG_L) {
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
        auto inst = streamingFilter(host, HQ);
        renderControls(*inst, constantControls(1, c.in, 0.5f, 1.0f));
        EXPECT_NEAR(moduleOf(*inst).ladder.in, c.ladderIn, 2e-6f) << c.in;
    }
}

// Settling values at 0 Hz. Every bilinear stage and every one-pole stage has
// gain 1 there, so with loop gain G and input scale a the ladder settles at
// Y = a In / (1 + G) (when no limit or saturation is reached).
TEST_F(LadderFigures, SettleAtTheirClosedFormDcValues) {
    Host tablesHost;
    auto probe = streamingFilter(tablesHost, NO_RES);
    const Module& t = moduleOf(*probe);
    const double os0 = t.os0Pitch.data[5000];
    const double osloo1 = t.osloo1Pitch.data[5000];
    const double comp = t.okacr.data[5000];

    struct Case {
        int16_t mode;
        float in, res;
        double expected;
    };
    const Case cases[] = {
        {NO_RES, 1.0f, 0.7f, 1.0},
        {NO_RES, -1.7f, 0.0f, -1.7},
        {LO_M, 0.5f, 0.0f, 0.5},
        {LO_M, 0.5f, 0.5f, 0.5 / 1.5 / (1 + 0.171 * 0.5 * osloo1)},
        {HQ, 0.4f, 0.0f, 0.4},
        {HQ, 0.4f, 0.5f, 0.85 * 0.4 + 0.15 * 0.4 / (1 + 0.9 * 0.5 * os0)},
        {HQ_M, 0.4f, 0.0f, 0.4},
        {HQ_M, 2.0f, 0.0f, 1.5},  // the plain input is limited to 1.5
        {HQ_M, 0.4f, 0.5f, (3.2 * 0.5 * (0.4 / (1 + 0.74 * 0.5 * os0)) + 0.4) / 2.0},
        {MG_L, 0.8f, 0.0f, 0.8},
        {MG_L, 0.8f, 0.3f, 0.8 / (1 + 3.52 * 0.3 * comp)},
        {MG_L, 6.0f, 0.0f, 2.0},  // the output is clipped, the stages are not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << modeTable[c.mode].name << " in " << c.in << " res " << c.res);
        auto inst = streamingFilter(host, c.mode);
        const auto out = renderControls(*inst, constantControls(30000, c.in, 0.5f, c.res));
        EXPECT_NEAR(out.back(), c.expected, 1e-5 * std::fabs(c.expected) + 1e-6);
        if (c.mode == MG_L && c.in > 2.0f) {
            EXPECT_NEAR(moduleOf(*inst).onePole.stage[3], c.in, 1e-4);
        }
    }
}

// With no resonance "LoM", "Hq" and "HqM" are the plain four-stage cascade of
// "NoRes", sample for sample, while their inputs stay inside their limits.
TEST_F(LadderFigures, WithoutResonanceTheyAreThePlainCascade) {
    Controls s = ladderControls(3000, 17);
    for (auto& v : s.in) v *= 0.5f;  // within -1.5 .. 1.5
    std::fill(s.res.begin(), s.res.end(), 0.0f);
    auto plain = streamingFilter(host, NO_RES);
    const auto expected = renderControls(*plain, s);
    for (const int16_t mode : {LO_M, HQ, HQ_M}) {
        SCOPED_TRACE(modeTable[mode].name);
        auto inst = streamingFilter(host, mode);
        EXPECT_TRUE(sameBits(renderControls(*inst, s), expected));
    }
}

TEST_F(LadderFigures, NoResNeverReadsRes) {
    Controls s = ladderControls(2000, 19);
    Controls noRes = s;
    std::fill(noRes.res.begin(), noRes.res.end(), 0.0f);
    s.res.assign(s.size(), NaN);
    auto a = streamingFilter(host, NO_RES);
    auto b = streamingFilter(host, NO_RES);
    EXPECT_TRUE(sameBits(renderControls(*a, s), renderControls(*b, noRes)));
}

// While Res <= 0 "Hq" and "HqM" hold their resonant cascade; it resumes from
// the held values when Res turns positive again.
TEST_F(LadderFigures, ResonantCascadeHoldsWhileResIsNotPositive) {
    for (const int16_t mode : {HQ, HQ_M}) {
        SCOPED_TRACE(modeTable[mode].name);
        auto inst = streamingFilter(host, mode);
        const Module& m = moduleOf(*inst);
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
