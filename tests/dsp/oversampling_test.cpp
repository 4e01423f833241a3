// The oversampling lowpass filters and the frame around a core, checked
// against hand-worked first steps, closed-form DC gains and a reference
// written from the filter equation over whole signal arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "oversampling.h"

namespace {

using zq::dsp::COEFS_2X;
using zq::dsp::COEFS_4X;
using zq::dsp::LowpassCoefs;
using zq::dsp::LowpassState;
using zq::dsp::lowpassStep;

// y[n] = b0 x[n] + sum_j (b[j] x[n-j] - a[j] y[n-j]), summed in the written
// order, over a whole signal with zeros before it; returns y[n] * 0.98.
template <class T>
std::vector<T> referenceLowpass(const LowpassCoefs<T>& c, const std::vector<float>& in) {
    // y keeps the unscaled sums, because the recursion feeds on them; the 0.98 goes into out
    // alone.
    std::vector<T> x(in.size()), y(in.size()), out(in.size());
    for (size_t n = 0; n < in.size(); ++n) {
        x[n] = static_cast<T>(in[n]);
        T acc = c.b[0] * x[n];
        for (size_t j = 1; j <= 6; ++j) {
            // The test has to come before the index: n - j is unsigned, so at n = 2 and j = 3 it
            // would wrap to a huge number, not give -1.
            const T xj = n >= j ? x[n - j] : T(0);
            const T yj = n >= j ? y[n - j] : T(0);
            acc = (c.b[j] * xj - c.a[j] * yj) + acc;
        }
        y[n] = acc;
        out[n] = acc * static_cast<T>(0.98);
    }
    return out;
}

// Gain for a constant input, without the 0.98: with x stuck at X and y at Y the filter equation
// becomes Y (1 + a1 + .. + a6) = X (b0 + .. + b6). The leading 1 is why den starts at 1 and the
// second loop at j = 1.
template <class T>
double dcGain(const LowpassCoefs<T>& c) {
    double num = 0.0;
    double den = 1.0;
    for (int j = 0; j <= 6; ++j) num += static_cast<double>(c.b[j]);
    for (int j = 1; j <= 6; ++j) den += static_cast<double>(c.a[j]);
    return num / den;
}

TEST(Lowpass, ImpulseIntoCleared2xFilterStartsWithB0Times098) {
    const auto& c = COEFS_2X;
    LowpassState<float> s{};
    const float out0 = lowpassStep(c, s, 1.0f);
    const float out1 = lowpassStep(c, s, 0.0f);
    const float out2 = lowpassStep(c, s, 0.0f);

    // By hand: y0 = b0; y1 = b1 - a1 y0; y2 = -a1 y1 + (b2 - a2 y0).
    const float y0 = c.b[0];
    const float y1 = c.b[1] * 1.0f - c.a[1] * y0;
    // The j = 1 term has x = 0 here and is formed first, then the j = 2 term is added to it. Float
    // sums depend on this grouping, and EXPECT_EQ allows no difference in the last bit.
    const float y2 = (c.b[2] * 1.0f - c.a[2] * y0) + (0.0f - c.a[1] * y1);
    EXPECT_EQ(out0, y0 * 0.98f);
    EXPECT_EQ(out1, y1 * 0.98f);
    EXPECT_EQ(out2, y2 * 0.98f);

    // The values above are taken from COEFS_2X and would follow a changed table; these fixed
    // figures would not.
    EXPECT_NEAR(out0, 0.0030586, 5e-8);
    EXPECT_NEAR(out1, 0.0268047, 5e-8);
    EXPECT_NEAR(out2, 0.1062703, 5e-8);
}

TEST(Lowpass, HistoriesKeepTheUnscaledSum) {
    LowpassState<float> s{};
    lowpassStep(COEFS_2X, s, 1.0f);
    EXPECT_EQ(s.y[0], COEFS_2X.b[0]);
    EXPECT_EQ(s.x[0], 1.0f);
    // The second step moves the older values up by one index: 0 is the newest place, so 1.0 goes
    // on to x[1] and the first sum, b0, to y[1].
    lowpassStep(COEFS_2X, s, 0.5f);
    EXPECT_EQ(s.x[0], 0.5f);
    EXPECT_EQ(s.x[1], 1.0f);
    EXPECT_EQ(s.y[1], COEFS_2X.b[0]);
}

TEST(Lowpass, DoubleVariantFormsTheOutputGainInDouble) {
    LowpassState<double> s{};
    const double out = lowpassStep(COEFS_4X, s, 1.0f);
    // 0.98f widened to double differs from 0.98 at about the eighth digit, so a gain formed in
    // float would fail this exact comparison.
    EXPECT_EQ(out, 5.014767713646144e-05 * 0.98);
    EXPECT_EQ(s.y[0], 5.014767713646144e-05);
}

TEST(Lowpass, CoefficientSetsHaveBinomialZerosAndTheirDcGains) {
    // The coefficients of (1 + z^-1)^6, which puts all six zeros at half the filter's sample rate.
    // For the 2x set b[3] is thus 20 b[0].
    const double binomial[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int j = 0; j <= 6; ++j) {
        EXPECT_NEAR(COEFS_2X.b[j], COEFS_2X.b[0] * binomial[j], 2e-8) << j;
        EXPECT_NEAR(COEFS_4X.b[j], COEFS_4X.b[0] * binomial[j], 1e-15) << j;
    }
    EXPECT_NEAR(dcGain(COEFS_2X), 0.9812773, 2e-6);
    EXPECT_NEAR(dcGain(COEFS_4X), 1.0242785, 2e-6);
}

TEST(Lowpass, ConstantInputSettlesAtDcGainTimes098) {
    LowpassState<float> s2{};
    LowpassState<double> s4{};
    float out2 = 0.0f;
    double out4 = 0.0;
    for (int n = 0; n < 20000; ++n) {
        out2 = lowpassStep(COEFS_2X, s2, 1.0f);
        out4 = lowpassStep(COEFS_4X, s4, 1.0f);
    }
    // DC gain times 0.98: 0.9812773 * 0.98 = 0.961652, and for the 4x set 1.0242785 * 0.98 =
    // 1.003793.
    EXPECT_NEAR(out2, 0.961652, 2e-6);
    EXPECT_NEAR(static_cast<float>(out4), 1.003793, 2e-6);
}

TEST(Lowpass, FollowsTheReferenceToTheBitOnNoise) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> in(4000);
    for (float& v : in) v = dist(rng);

    const auto ref2 = referenceLowpass(COEFS_2X, in);
    const auto ref4 = referenceLowpass(COEFS_4X, in);
    LowpassState<float> s2{};
    LowpassState<double> s4{};
    for (size_t n = 0; n < in.size(); ++n) {
        // ASSERT stops at the first differing sample; the feedback would carry that difference
        // into the samples after it.
        ASSERT_EQ(lowpassStep(COEFS_2X, s2, in[n]), ref2[n]) << n;
        ASSERT_EQ(lowpassStep(COEFS_4X, s4, in[n]), ref4[n]) << n;
    }
}

// The frame rebuilt from its definition: the straight line from the previous
// input to the present one, N points per input, each through the upsampling
// filter, the core and the downsampling filter, keeping the first output.
template <int N, class T, class Core>
std::vector<float> referenceFrame(const LowpassCoefs<T>& c, const std::vector<float>& in,
                                  Core core) {
    std::vector<float> line;
    float prev = 0.0f;
    for (float x : in) {
        // One Nth of the way. From 0 to 1 with N = 4, d is 0.25 and the points are 0.25, 0.5, 0.75
        // and 1; the previous input itself is not repeated.
        const float d = (x - prev) * (N == 2 ? 0.5f : 0.25f);
        for (int j = 1; j <= N; ++j) line.push_back(static_cast<float>(j) * d + prev);
        prev = x;
    }
    std::vector<float> shaped;
    // Taking each stage over the whole signal gives the same values as going point by point, since
    // no stage looks ahead.
    for (T v : referenceLowpass(c, line)) shaped.push_back(core(static_cast<float>(v)));
    const auto down = referenceLowpass(c, shaped);
    std::vector<float> out;
    // The other N - 1 outputs are dropped only after filtering: they still have to pass through
    // the filter's history. With N = 4, input 1 yields down[4].
    for (size_t i = 0; i < in.size(); ++i) out.push_back(static_cast<float>(down[i * N]));
    return out;
}

template <int N, class T>
void expectFrameMatchesReference(const LowpassCoefs<T>& c) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
    std::vector<float> in(3000);
    for (float& v : in) v = dist(rng);
    // A cubic, so the result depends on the value of each point handed to the core: 1.5 becomes
    // 1.5 - 3.375 / 4 = 0.65625.
    const auto core = [](float v) { return v - (v * v) * v * 0.25f; };

    const auto ref = referenceFrame<N>(c, in, core);
    LowpassState<T> up{}, down{};
    float prev = 0.0f;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(zq::dsp::oversample<N>(c, up, down, prev, in[i], core), ref[i]) << i;
        // The frame itself moves prev on to the present input; the caller only keeps the variable
        // between calls.
        ASSERT_EQ(prev, in[i]);
    }
}

TEST(OversamplingFrame, FollowsTheReferenceToTheBitWithANonlinearCore) {
    expectFrameMatchesReference<2>(COEFS_2X);
    expectFrameMatchesReference<4>(COEFS_4X);
}

// With the previous input 0 and the present 1, the upsampling filter sees
// the points of the line 0 .. 1, ending at 1 itself.
template <int N, class T>
void expectLineIntoUpsampler(const LowpassCoefs<T>& c, const std::vector<float>& points) {
    LowpassState<T> up{}, down{};
    float prev = 0.0f;
    std::vector<float> seen;
    // The core serves as a probe: it notes each upsampled point and passes it on unchanged.
    zq::dsp::oversample<N>(c, up, down, prev, 1.0f, [&](float v) {
        seen.push_back(v);
        return v;
    });
    std::vector<float> expected;
    for (T v : referenceLowpass(c, points)) expected.push_back(static_cast<float>(v));
    // Comparing whole vectors also checks the number of core calls, which must be N for one input.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(up.x[0], 1.0);
}

TEST(OversamplingFrame, FeedsTheStraightLineFromThePreviousInput) {
    expectLineIntoUpsampler<2>(COEFS_2X, {0.5f, 1.0f});
    expectLineIntoUpsampler<4>(COEFS_4X, {0.25f, 0.5f, 0.75f, 1.0f});
}

TEST(OversamplingFrame, PassThroughCoreSettlesAtBothFiltersGains) {
    LowpassState<float> up2{}, down2{};
    LowpassState<double> up4{}, down4{};
    float prev2 = 0.0f, prev4 = 0.0f;
    float out2 = 0.0f, out4 = 0.0f;
    const auto pass = [](float v) { return v; };
    for (int n = 0; n < 20000; ++n) {
        out2 = zq::dsp::oversample<2>(COEFS_2X, up2, down2, prev2, 1.0f, pass);
        out4 = zq::dsp::oversample<4>(COEFS_4X, up4, down4, prev4, 1.0f, pass);
    }
    // The signal passes two filters in series, so the settled gain of one enters squared: 0.961652
    // squared is 0.924775.
    EXPECT_NEAR(out2, 0.961652 * 0.961652, 4e-6);
    EXPECT_NEAR(out2, 0.92477, 1e-5);
    EXPECT_NEAR(out4, 1.003793 * 1.003793, 4e-6);
    EXPECT_NEAR(out4, 1.0076, 1e-4);
}

TEST(OversamplingFrame, ClearedHistoriesAreAllZero) {
    LowpassState<double> s{};
    // Ten steps are more than the seven places of a history, so 1.0 has reached x[6] before the
    // clear.
    for (int n = 0; n < 10; ++n) lowpassStep(COEFS_4X, s, 1.0f);
    zq::dsp::clearHistory(s);
    for (int j = 0; j <= 6; ++j) {
        EXPECT_EQ(s.x[j], 0.0);
        EXPECT_EQ(s.y[j], 0.0);
    }
}

}  // namespace
