/*
 * Checks the test for usable filter state, which is stricter than a test for finite values: a
 * finite number is refused too once its magnitude reaches USABLE_LIMIT, the limit itself included.
 * allUsable is tried on float and double spans and on loose arguments, historyIsUsable on both
 * histories of a lowpass.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "oversampling.h"
#include "state_check.h"

namespace {

using zq::dsp::allUsable;
using zq::dsp::USABLE_LIMIT;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float big = std::numeric_limits<float>::max();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

TEST(AllUsable, OneBadValueAnywhereIsSeen) {
    struct Case {
        float value;
        bool usable;
    };
    // A resonant filter's state at full scale stays within a few thousand.
    const Case cases[] = {{0.0f, true},          {tiny, true},  {-1e4f, true}, {5e5f, true},
                          {USABLE_LIMIT, false}, {-big, false}, {big, false},  {nan, false},
                          {inf, false},          {-inf, false}};
    for (const Case& c : cases) {
        for (size_t at = 0; at < 4; ++at) {
            std::array<float, 4> values{1.0f, -2.0f, 1e4f, 3.0f};
            values[at] = c.value;
            EXPECT_EQ(allUsable(std::span<const float>(values)), c.usable)
                << c.value << " at " << at;
        }
        EXPECT_EQ(allUsable(1.0f, c.value, -1e4), c.usable) << c.value;
        // The temporary array lives until the end of the full expression, so the span stays valid
        // during the call.
        EXPECT_EQ(allUsable(std::span<const double>(std::array<double, 2>{c.value, 0.5})), c.usable)
            << c.value;
    }
}

TEST(AllUsable, OversamplingHistoriesAreCheckedWhole) {
    zq::dsp::LowpassState<double> s{};
    EXPECT_TRUE(zq::dsp::historyIsUsable(s));
    s.x[6] = nan;
    EXPECT_FALSE(zq::dsp::historyIsUsable(s));
    s.x[6] = 0.0;
    // Finite but far beyond the limit, and negative, so only a test of magnitude refuses it.
    s.y[3] = -1e30;
    EXPECT_FALSE(zq::dsp::historyIsUsable(s));
}

}  // namespace
