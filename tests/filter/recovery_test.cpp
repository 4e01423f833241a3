// Recovery from values that are not finite: one NaN or infinite sample on any
// input, or "In" at the float maximum for a while, may spoil at most the block
// it arrives in. From the next block on, every mode gives finite output again,
// and ordinary output: that of a fresh instance fed the same later signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mode_rows.h"

namespace filter_test {
namespace {

constexpr int32_t BLOCK = 256;
constexpr size_t LENGTH = 24 * BLOCK;
// The bad sample sits inside the third block, away from its edges.
constexpr size_t BAD_AT = 2 * BLOCK + 100;
// The stretch compared with a fresh instance, long after the bad sample.
constexpr size_t TAIL = 2048;

// An ordinary signal every mode handles: an input peaking near 0.8, Cutoff
// sweeping slowly over 0.35 .. 0.85, Res 0.5 and "SVF Poles" 0.5.
Controls ordinary(size_t n) {
    Controls c;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        c.in.push_back(0.5f * std::sin(t * 0.061f) + 0.3f * std::sin(t * 0.0173f));
        c.cutoff.push_back(0.6f + 0.25f * std::sin(t * 0.0011f));
        c.res.push_back(0.5f);
        c.poles.push_back(0.5f);
    }
    return c;
}

// The samples from `from` on.
Controls from(const Controls& c, size_t at) {
    const auto cut = [at](const std::vector<float>& v) {
        return std::vector<float>(v.begin() + at, v.end());
    };
    return {cut(c.in), cut(c.cutoff), cut(c.res), cut(c.poles)};
}

std::vector<float>& inputOf(Controls& c, int32_t pin) {
    switch (pin) {
    case CUTOFF: return c.cutoff;
    case RES: return c.res;
    case SVF_POLES: return c.poles;
    default: return c.in;
    }
}

double rms(const float* y, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(y[i]) * y[i];
    return std::sqrt(sum / static_cast<double>(n));
}

class Recovery : public ::testing::TestWithParam<ModeRow> {
protected:
    Mode mode() const { return GetParam().mode; }

    // Renders `bad`, whose last bad sample is at `lastBad`, in blocks of
    // BLOCK, and checks the output from the next block on: finite, and in
    // the tail as loud as a fresh instance on the same later signal (within
    // 1 %) and close to it sample by sample. Returns the output from the
    // next block on, and in `fresh` the fresh instance's.
    std::vector<float> expectRecovers(const Controls& bad, size_t lastBad,
                                      std::vector<float>& fresh) {
        auto inst = streamingFilter(host, mode(), 44100.0f, BLOCK);
        const std::vector<float> all = renderControls(*inst, bad, {BLOCK});
        const size_t next = (lastBad / BLOCK + 1) * BLOCK;
        const std::vector<float> out(all.begin() + static_cast<std::ptrdiff_t>(next), all.end());
        for (size_t i = 0; i < out.size(); ++i)
            if (!std::isfinite(out[i])) {
                ADD_FAILURE() << "sample " << next + i << " is " << out[i];
                break;
            }

        auto clean = streamingFilter(host, mode(), 44100.0f, BLOCK);
        fresh = renderControls(*clean, from(bad, next), {BLOCK});
        const size_t tail = out.size() - TAIL;
        const double got = rms(out.data() + tail, TAIL), want = rms(fresh.data() + tail, TAIL);
        EXPECT_NEAR(got, want, 0.01 * want + 1e-6) << "level of the tail";
        double worst = 0;
        for (size_t i = tail; i < out.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - fresh[i]));
        EXPECT_LT(worst, 0.01 * want + 1e-6) << "largest difference in the tail";
        return out;
    }

    Host host;
};

// One NaN or infinite sample on each input the modes read.
TEST_P(Recovery, OneBadSampleSpoilsAtMostItsBlock) {
    const float NEG_INF = -INF;
    for (const int32_t pin : {IN, CUTOFF, RES, SVF_POLES}) {
        for (const float value : {NaN, INF, NEG_INF}) {
            SCOPED_TRACE(testing::Message() << "pin " << pin << " = " << value);
            Controls c = ordinary(LENGTH);
            inputOf(c, pin)[BAD_AT] = value;
            std::vector<float> fresh;
            const std::vector<float> out = expectRecovers(c, BAD_AT, fresh);
            // A NaN input reaches every recursive state, so the block ends
            // with a reset: from then on the output is a fresh instance's,
            // bit for bit.
            if (pin == IN && std::isnan(value)) {
                EXPECT_TRUE(sameBitPatterns(out, fresh));
            }
        }
    }
}

// "In" held at the float maximum (either sign) for longer than a block,
// then ordinary signal.
TEST_P(Recovery, InputAtTheFloatMaximumLeavesNothingBehind) {
    constexpr float MAX = std::numeric_limits<float>::max();
    for (const float value : {MAX, -MAX}) {
        SCOPED_TRACE(value);
        Controls c = ordinary(LENGTH);
        const size_t last = BAD_AT + 300;
        std::fill(c.in.begin() + BAD_AT, c.in.begin() + last + 1, value);
        std::vector<float> fresh;
        expectRecovers(c, last, fresh);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Recovery, ::testing::ValuesIn(MODE_ROWS), rowName);

}  // namespace
}  // namespace filter_test
