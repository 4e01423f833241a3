// The nine oversampled modes against a plain transcription of their
// algorithms, the invariants every routine keeps, and the rule for control
// values outside their ranges.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "modes.h"
#include "oversampled_reference.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

const int16_t OVERSAMPLED_MODES[] = {MGD_OVER,  MG_OVER,    MGL2_OVER,   MGL3_OVER, LP18_OVER,
                                     MGLD_OVER, LP18D_OVER, SYNTHI_OVER, VCS3_OVER};

bool runsAtFourTimes(int16_t mode) { return mode == MGL2_OVER || mode == MGLD_OVER; }

void retrigger(Instance& inst) {
    inst.buffer(VOICE)[0] = 0.0f;
    inst.sendEvent({0, VOICE, STATE_STEP});
    inst.buffer(VOICE)[0] = 1.0f;
    inst.sendEvent({0, VOICE, STATE_STEP});
}

class OversampledModes : public ::testing::TestWithParam<int16_t> {
protected:
    int16_t mode() const { return GetParam(); }
    Host host;
};

TEST_P(OversampledModes, FollowTheirAlgorithmsToTheBit) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const OverSignal s = modulatedOver(4000, 7);
        auto inst = streamingFilter(host, mode(), rate);
        const auto out = renderOver(*inst, s);
        for (const float v : out) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(sameBitsOver(out, referenceOver(moduleOf(*inst), mode(), s, rate)));
    }
}

TEST_P(OversampledModes, AnyBlockSplitGivesTheWholeBlockResult) {
    const OverSignal s = modulatedOver(2000, 11);
    auto whole = streamingFilter(host, mode());
    auto split = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitsOver(renderOver(*whole, s), renderOver(*split, s, {1, 7, 64, 3, 256, 100, 2})));
}

TEST_P(OversampledModes, ResetInstanceMatchesAFreshOne) {
    auto used = streamingFilter(host, mode());
    renderOver(*used, modulatedOver(700, 3));
    retrigger(*used);
    auto fresh = streamingFilter(host, mode());
    const OverSignal after = modulatedOver(900, 4);
    EXPECT_TRUE(sameBitsOver(renderOver(*used, after), renderOver(*fresh, after)));
}

TEST_P(OversampledModes, ProcessInPlaceWhenTheHostSharesInAndOut) {
    const OverSignal s = modulatedOver(256, 5);
    auto separate = streamingFilter(host, mode());
    const auto expected = renderOver(*separate, s);

    auto shared = streamingFilter(host, mode());
    std::copy(s.in.begin(), s.in.end(), shared->buffer(IN));
    std::copy(s.cutoff.begin(), s.cutoff.end(), shared->buffer(CUTOFF));
    std::copy(s.res.begin(), s.res.end(), shared->buffer(RES));
    std::copy(s.svfPoles.begin(), s.svfPoles.end(), shared->buffer(SVF_POLES));
    Module& m = moduleOf(*shared);
    m.outBuf = m.inBuf;
    shared->run(256);
    EXPECT_TRUE(sameBitsOver(std::vector<float>(shared->buffer(IN), shared->buffer(IN) + 256), expected));
}

TEST_P(OversampledModes, EmptyCallChangesNothing) {
    auto inst = streamingFilter(host, mode());
    renderOver(*inst, modulatedOver(300, 9));
    const Module& m = moduleOf(*inst);
    std::vector<unsigned char> before(sizeof(Module));
    std::memcpy(before.data(), static_cast<const void*>(&m), sizeof(Module));
    std::fill_n(inst->buffer(OUT), 256, 5.0f);
    modeTable[mode()].routine(inst->record()->object, 10, 0);
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&m), sizeof(Module)), 0);
    EXPECT_EQ(inst->buffer(OUT)[10], 5.0f);
}

// A 2x mode runs only the float filters and a 4x mode only the double ones;
// the other pair keeps whatever it holds.
TEST_P(OversampledModes, LeaveTheOtherFactorsFiltersAlone) {
    auto inst = streamingFilter(host, mode());
    Module& m = moduleOf(*inst);
    for (auto* s : {&m.up2x, &m.down2x}) std::fill(std::begin(s->y), std::end(s->y), 0.25f);
    for (auto* s : {&m.up4x, &m.down4x}) std::fill(std::begin(s->x), std::end(s->x), 0.5);
    const auto up2x = m.up2x, down2x = m.down2x;
    const auto up4x = m.up4x, down4x = m.down4x;
    renderOver(*inst, modulatedOver(300, 13));
    const bool four = runsAtFourTimes(mode());
    const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_EQ(same(m.up2x, up2x) && same(m.down2x, down2x), four);
    EXPECT_EQ(same(m.up4x, up4x) && same(m.down4x, down4x), !four);
}

// The one rule for positions: a Cutoff that is not a number counts as the
// lower limit of its table range, an infinity or a huge value as the nearest
// limit, like any value beyond it.
TEST_P(OversampledModes, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    OverSignal odd = modulatedOver(1500, 21);
    std::fill(odd.svfPoles.begin(), odd.svfPoles.end(), 0.4f);  // read only with a coefficient step
    OverSignal limited = odd;
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, 3e38f, -2.0f, 2.0f};
    const float asLimits[] = {-1.0f, 2.0f, -1.0f, 2.0f, -1.0f, 2.0f, -2.0f, 2.0f};
    for (size_t i = 0; i < odd.size(); ++i) {
        if ((i / 40) % 2 == 1) continue;  // stretches of in-range Cutoff in between
        const size_t v = (i / 13) % std::size(oddValues);
        odd.cutoff[i] = oddValues[v];
        limited.cutoff[i] = asLimits[v];
    }
    auto a = streamingFilter(host, mode());
    auto b = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitsOver(renderOver(*a, odd), renderOver(*b, limited)));
}

// Whatever the controls and the input hold (under the sanitizers this shows
// every read stays inside its array), a retrigger brings the filter back to
// exactly what a fresh instance does.
TEST_P(OversampledModes, AnyValueKeepsEveryReadInsideItsArray) {
    OverSignal s = modulatedOver(2400, 33);
    const float oddValues[] = {NaN, INF, -INF, 1e30f, -1e30f, 3e38f, -3e38f, -1.0f, 5.0f, 1.1f, 0.0f};
    const size_t n = std::size(oddValues);
    for (size_t i = 0; i < s.size(); ++i) {
        s.res[i] = oddValues[(i / 7) % n];
        if (i % 3 == 0) s.cutoff[i] = oddValues[(i / 3) % n];
        if (i % 5 != 0) s.svfPoles[i] = oddValues[(i / 11) % n];
        if (i > 1800 && i % 4 == 0) s.in[i] = oddValues[(i / 4) % n];
    }
    auto inst = streamingFilter(host, mode());
    renderOver(*inst, s);

    retrigger(*inst);
    auto fresh = streamingFilter(host, mode());
    const OverSignal after = modulatedOver(500, 34);
    const auto out = renderOver(*inst, after);
    EXPECT_TRUE(sameBitsOver(out, renderOver(*fresh, after)));
}

// The deliverable built as a plug-in renders the same bits as the core the
// tests drive in-program.
TEST_P(OversampledModes, TheLoadedLibraryRendersTheSameBits) {
    const OverSignal s = modulatedOver(1000, 51);
    Instance loaded(host, zq::host::Library::load(ZQ_MODULE_DIR "/zq-lpf-over.sem"), 44100.0f, 256);
    loaded.setListValue(MODE, mode());
    loaded.open();
    loaded.sendEvent({0, IN, STATE_STREAMING});
    auto inProgram = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitsOver(renderOver(loaded, s), renderOver(*inProgram, s)));
}

INSTANTIATE_TEST_SUITE_P(Modes, OversampledModes, ::testing::ValuesIn(OVERSAMPLED_MODES),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(modeTable[info.param].name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// With the oversampled modes every entry of the "Mode" list has its routine.
TEST(FilterModeTable, EveryModeHasARoutine) {
    for (int16_t mode = 0; mode < zq::filter::MODE_COUNT; ++mode)
        EXPECT_NE(modeTable[mode].routine, nullptr) << modeTable[mode].name;
}

}  // namespace
}  // namespace filter_test
