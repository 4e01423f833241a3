/*
 * Checks that allFinite refuses a NaN or an infinity at whichever position it sits, in a span or
 * among loose arguments of mixed type, and that historyIsFinite looks into both histories of an
 * oversampling lowpass.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "finite.h"
#include "oversampling.h"

namespace {

using zq::dsp::allFinite;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float big = std::numeric_limits<float>::max();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

TEST(AllFinite, OneBadValueAnywhereIsSeen) {
    struct Case {
        float value;
        bool finite;
    };
    const Case cases[] = {{0.0f, true}, {-big, true}, {big, true}, {tiny, true},
                          {nan, false}, {inf, false}, {-inf, false}};
    for (const Case& c : cases) {
        for (size_t at = 0; at < 4; ++at) {
            // When c.value is big too, two maxima can share the array: their sum would overflow to
            // infinity, yet the answer must stay true.
            std::array<float, 4> values{1.0f, -2.0f, big, 3.0f};
            values[at] = c.value;
            EXPECT_EQ(allFinite(std::span<const float>(values)), c.finite) << c.value << " at " << at;
        }
        EXPECT_EQ(allFinite(1.0f, c.value, static_cast<double>(big)), c.finite) << c.value;
    }
}

TEST(AllFinite, OversamplingHistoriesAreCheckedWhole) {
    zq::dsp::LowpassState<double> s{};
    EXPECT_TRUE(zq::dsp::historyIsFinite(s));
    s.x[6] = nan;
    EXPECT_FALSE(zq::dsp::historyIsFinite(s));
    // Finite again, so the second refusal can come only from y.
    s.x[6] = 0.0;
    s.y[3] = -inf;
    EXPECT_FALSE(zq::dsp::historyIsFinite(s));
}

}  // namespace
