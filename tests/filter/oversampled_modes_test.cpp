// The nine oversampled modes against a plain transcription of their
// algorithms, the filters each factor leaves alone, and the rule for control
// values outside their ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "oversampled_reference.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

const int16_t OVERSAMPLED_MODES[] = {MGD_OVER,  MG_OVER,    MGL2_OVER,   MGL3_OVER, LP18_OVER,
                                     MGLD_OVER, LP18D_OVER, SYNTHI_OVER, VCS3_OVER};

bool runsAtFourTimes(int16_t mode) { return mode == MGL2_OVER || mode == MGLD_OVER; }

class OversampledModes : public ::testing::TestWithParam<int16_t> {
protected:
    int16_t mode() const { return GetParam(); }
    Host host;
};

TEST_P(OversampledModes, FollowTheirAlgorithmsToTheBit) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const Controls s = modulatedOver(4000, 7);
        auto inst = streamingFilter(host, mode(), rate);
        const auto out = renderControls(*inst, s);
        for (const float v : out) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(sameBits(out, referenceOver(moduleOf(*inst), mode(), s, rate)));
    }
}

// A 2x mode runs only the float filters and a 4x mode only the double ones;
// the other pair keeps whatever it holds.
TEST_P(OversampledModes, LeaveTheOtherFactorsFiltersAlone) {
    auto inst = streamingFilter(host, mode());
    Module& m = moduleOf(*inst);
    for (auto* s : {&m.over2x.up, &m.over2x.down}) std::fill(std::begin(s->y), std::end(s->y), 0.25f);
    for (auto* s : {&m.over4x.up, &m.over4x.down}) std::fill(std::begin(s->x), std::end(s->x), 0.5);
    const auto up2x = m.over2x.up, down2x = m.over2x.down;
    const auto up4x = m.over4x.up, down4x = m.over4x.down;
    renderControls(*inst, modulatedOver(300, 13));
    const bool four = runsAtFourTimes(mode());
    const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_EQ(same(m.over2x.up, up2x) && same(m.over2x.down, down2x), four);
    EXPECT_EQ(same(m.over4x.up, up4x) && same(m.over4x.down, down4x), !four);
}

// The one rule for positions: a Cutoff that is not a number counts as the
// lower limit of its table range, an infinity or a huge value as the nearest
// limit, like any value beyond it.
TEST_P(OversampledModes, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    Controls signal = modulatedOver(1500, 21);
    std::fill(signal.poles.begin(), signal.poles.end(), 0.4f);  // read only with a coefficient step
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, 3e38f, -2.0f, 2.0f};
    const float limits[] = {-1.0f, 2.0f, -1.0f, 2.0f, -1.0f, 2.0f, -2.0f, 2.0f};
    expectCutoffActsAsLimits(host, mode(), signal, oddValues, limits);
}

// Whatever the controls and the input hold (under the sanitizers this shows
// every read stays inside its array), a retrigger brings the filter back to
// exactly what a fresh instance does.
TEST_P(OversampledModes, AnyValueKeepsEveryReadInsideItsArray) {
    Controls s = modulatedOver(2400, 33);
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, 3e38f, -3e38f, -1.0f, 5.0f, 1.1f, 0.0f};
    const size_t n = std::size(oddValues);
    for (size_t i = 0; i < s.size(); ++i) {
        s.res[i] = oddValues[(i / 7) % n];
        if (i % 3 == 0) s.cutoff[i] = oddValues[(i / 3) % n];
        if (i % 5 != 0) s.poles[i] = oddValues[(i / 11) % n];
        if (i > 1800 && i % 4 == 0) s.in[i] = oddValues[(i / 4) % n];
    }
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, s);

    retrigger(*inst);
    auto fresh = streamingFilter(host, mode());
    const Controls after = modulatedOver(500, 34);
    const auto out = renderControls(*inst, after);
    EXPECT_TRUE(sameBits(out, renderControls(*fresh, after)));
}

INSTANTIATE_TEST_SUITE_P(Modes, OversampledModes, ::testing::ValuesIn(OVERSAMPLED_MODES),
                         [](const auto& info) { return testName(info.param); });

// With the oversampled modes every entry of the "Mode" list has its routine.
TEST(FilterModeTable, EveryModeHasARoutine) {
    for (int16_t mode = 0; mode < zq::filter::MODE_COUNT; ++mode)
        EXPECT_NE(modeTable[mode].routine, nullptr) << modeTable[mode].name;
}

}  // namespace
}  // namespace filter_test
