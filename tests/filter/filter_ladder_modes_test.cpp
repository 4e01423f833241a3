// "NoRes", "MgL", "Hq", "HqM" and "LoM" against a step-by-step transcription
// of their algorithms, hand-worked first samples and closed-form settling
// values, and the invariants every routine keeps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "filter_fixture.h"
#include "modes.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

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

    static float lookup(const float* t, float v) {
        const float pos = v * 10000.0f;
        const int n = static_cast<int>(pos);
        return (t[n + 1] - t[n]) * (pos - static_cast<float>(n)) + t[n];
    }
    static float limited(float v, float a, float b) { return v > b ? b : (v < a ? a : v); }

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

std::vector<float> referenceRun(const Module& tables, int16_t mode, const Signal& s) {
    Reference r{tables, mode};
    std::vector<float> out;
    for (size_t i = 0; i < s.size(); ++i) out.push_back(r.step(s.in[i], s.cutoff[i], s.res[i]));
    return out;
}

// A loud input under Cutoff and Res that hold, sweep and jump, partly outside
// their useful ranges, so that every limit and the change detection are hit.
Signal testSignal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Signal s;
    float cutoffHeld = 0.5f, resHeld = 0.3f;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        s.in.push_back(1.6f * std::sin(t * 0.081f) + 0.9f * std::sin(t * 0.013f) + 0.3f * uniform(rng));
        if (i % 50 == 0) cutoffHeld = 0.7f * uniform(rng) + 0.5f;  // -0.2 .. 1.2
        s.cutoff.push_back((i / 50) % 2 == 0 ? cutoffHeld : 0.5f + 0.45f * std::sin(t * 0.02f));
        if (i % 70 == 0) {
            const float held[] = {0.0f, 0.3f, 0.7f, 1.0f, -0.2f, 1.4f, 0.0f};
            resHeld = held[(i / 70) % std::size(held)];
        }
        s.res.push_back((i / 70) % 3 == 2 ? 0.5f + 0.5f * std::sin(t * 0.03f) : resHeld);
    }
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) {
            ADD_FAILURE() << "first difference at sample " << i << ": " << a[i] << " vs " << b[i];
            return false;
        }
    return true;
}

class LadderModes : public ::testing::TestWithParam<int16_t> {
protected:
    int16_t mode() const { return GetParam(); }
    Host host;
};

TEST_P(LadderModes, FollowTheirAlgorithmsToTheBit) {
    const Signal s = testSignal(4000, 7);
    auto inst = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(render(*inst, s), referenceRun(moduleOf(*inst), mode(), s)));
}

TEST_P(LadderModes, AnyBlockSplitGivesTheWholeBlockResult) {
    const Signal s = testSignal(2000, 11);
    auto whole = streamingFilter(host, mode());
    auto split = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(render(*whole, s), render(*split, s, {1, 7, 64, 3, 256, 100, 2})));
}

TEST_P(LadderModes, ResetInstanceMatchesAFreshOne) {
    const Signal before = testSignal(700, 3);
    const Signal after = testSignal(900, 4);
    auto used = streamingFilter(host, mode());
    render(*used, before);
    used->buffer(VOICE)[0] = 1.0f;
    used->sendEvent({0, VOICE, STATE_STEP});
    auto fresh = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(render(*used, after), render(*fresh, after)));
}

TEST_P(LadderModes, ProcessInPlaceWhenTheHostSharesInAndOut) {
    const Signal s = testSignal(256, 5);
    auto separate = streamingFilter(host, mode());
    const auto expected = render(*separate, s);

    auto shared = streamingFilter(host, mode());
    Module& m = moduleOf(*shared);
    std::copy(s.in.begin(), s.in.end(), shared->buffer(IN));
    std::copy(s.cutoff.begin(), s.cutoff.end(), shared->buffer(CUTOFF));
    std::copy(s.res.begin(), s.res.end(), shared->buffer(RES));
    m.outBuf = m.inBuf;
    shared->run(256);
    EXPECT_TRUE(sameBits(std::vector<float>(shared->buffer(IN), shared->buffer(IN) + 256), expected));
}

TEST_P(LadderModes, EmptyCallChangesNothing) {
    auto inst = streamingFilter(host, mode());
    render(*inst, testSignal(300, 9));
    const Module& m = moduleOf(*inst);
    std::vector<unsigned char> before(sizeof(Module));
    std::memcpy(before.data(), static_cast<const void*>(&m), sizeof(Module));
    std::fill_n(inst->buffer(OUT), 256, 5.0f);
    modeTable[mode()].routine(inst->record()->object, 10, 0);
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&m), sizeof(Module)), 0);
    EXPECT_EQ(inst->buffer(OUT)[10], 5.0f);
}

// The one rule for controls that are not numbers: a NaN Cutoff counts as the
// lower limit of the table range, an infinity as the nearest limit, like any
// value beyond it.
TEST_P(LadderModes, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    const float top = mode() == MG_L ? 1.011f : 0.99f;
    Signal odd = testSignal(1500, 21);
    Signal limited = odd;
    const float oddValues[] = {NaN, INF, -INF, 2.0f, -1.0f, 1e30f, -1e30f, 1e-42f, -0.0f};
    const float asLimits[] = {0.0f, top, 0.0f, top, 0.0f, top, 0.0f, 1e-42f, -0.0f};
    for (size_t i = 0; i < odd.size(); ++i) {
        if ((i / 40) % 2 == 1) continue;  // stretches of in-range Cutoff in between
        const size_t v = (i / 13) % std::size(oddValues);
        odd.cutoff[i] = oddValues[v];
        limited.cutoff[i] = asLimits[v];
    }
    auto a = streamingFilter(host, mode());
    auto b = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(render(*a, odd), render(*b, limited)));
}

// Res is arithmetic only in these modes (no table position depends on it), so
// a value that is not a number acts on the signal like a NaN input would; it
// must never make a read leave its table, and a reset brings the filter back.
TEST_P(LadderModes, AnyResValueKeepsEveryReadInsideItsTable) {
    Signal s = testSignal(1200, 33);
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, -1.0f, -0.5f, 3e38f};
    for (size_t i = 0; i < s.size(); ++i) {
        s.res[i] = oddValues[(i / 7) % std::size(oddValues)];
        if (i % 5 == 0) s.cutoff[i] = oddValues[(i / 5) % std::size(oddValues)];
    }
    auto inst = streamingFilter(host, mode());
    render(*inst, s);

    inst->buffer(VOICE)[0] = 1.0f;
    inst->sendEvent({0, VOICE, STATE_STEP});
    const auto out = render(*inst, testSignal(500, 34));
    for (const float v : out) ASSERT_TRUE(std::isfinite(v));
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
        const float out = render(*inst, constantSignal(1, 1.0f, 0.5f, 0.0f))[0];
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
        render(*inst, constantSignal(1, c.in, 0.5f, 1.0f));
        EXPECT_NEAR(moduleOf(*inst).ladderIn, c.ladderIn, 2e-6f) << c.in;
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
        const auto out = render(*inst, constantSignal(30000, c.in, 0.5f, c.res));
        EXPECT_NEAR(out.back(), c.expected, 1e-5 * std::fabs(c.expected) + 1e-6);
        if (c.mode == MG_L && c.in > 2.0f) {
            EXPECT_NEAR(moduleOf(*inst).mgStage[3], c.in, 1e-4);
        }
    }
}

// With no resonance "LoM", "Hq" and "HqM" are the plain four-stage cascade of
// "NoRes", sample for sample, while their inputs stay inside their limits.
TEST_F(LadderFigures, WithoutResonanceTheyAreThePlainCascade) {
    Signal s = testSignal(3000, 17);
    for (auto& v : s.in) v *= 0.5f;  // within -1.5 .. 1.5
    std::fill(s.res.begin(), s.res.end(), 0.0f);
    auto plain = streamingFilter(host, NO_RES);
    const auto expected = render(*plain, s);
    for (const int16_t mode : {LO_M, HQ, HQ_M}) {
        SCOPED_TRACE(modeTable[mode].name);
        auto inst = streamingFilter(host, mode);
        EXPECT_TRUE(sameBits(render(*inst, s), expected));
    }
}

TEST_F(LadderFigures, NoResNeverReadsRes) {
    Signal s = testSignal(2000, 19);
    Signal noRes = s;
    std::fill(noRes.res.begin(), noRes.res.end(), 0.0f);
    s.res.assign(s.size(), NaN);
    auto a = streamingFilter(host, NO_RES);
    auto b = streamingFilter(host, NO_RES);
    EXPECT_TRUE(sameBits(render(*a, s), render(*b, noRes)));
}

// While Res <= 0 "Hq" and "HqM" hold their resonant cascade; it resumes from
// the held values when Res turns positive again.
TEST_F(LadderFigures, ResonantCascadeHoldsWhileResIsNotPositive) {
    for (const int16_t mode : {HQ, HQ_M}) {
        SCOPED_TRACE(modeTable[mode].name);
        auto inst = streamingFilter(host, mode);
        const Module& m = moduleOf(*inst);
        Signal s = testSignal(200, 23);
        s.res.assign(200, 0.6f);
        render(*inst, s);
        float held[4];
        std::copy_n(m.stageOut, 4, held);
        s.res.assign(200, 0.0f);
        render(*inst, s);
        s.res.assign(200, -0.3f);
        render(*inst, s);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(m.stageOut[j], held[j]);
    }
}

}  // namespace
}  // namespace filter_test
