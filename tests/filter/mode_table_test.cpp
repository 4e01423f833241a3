// What every mode routine does, whatever its family, checked row by row of
// the mode table: it follows an independent transcription of its algorithm
// to the bit; a Cutoff outside its range acts as the nearest limit; no value
// in any control makes a read leave its table; a block split anywhere
// renders the whole block's bits; a reset instance behaves as a fresh one; In
// and Out may share a buffer; an empty call touches nothing; the plug-in as
// a host loads it renders the bits of the core the tests drive; and it runs
// only the resampling filters of its own factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ladder_reference.h"
#include "mode_rows.h"
#include "oversampled_reference.h"
#include "pole_reference.h"
#include "single_reference.h"
#include "svf_reference.h"

namespace filter_test {
namespace {

// The reference transcription of the row's mode, run on `c` from cleared
// state at `rate` with the module's tables.
std::vector<float> referenceRun(const ModeRow& row, const FilterTables& tables, const Controls& c,
                                float rate) {
    switch (row.family) {
    case Family::Ladder: return referenceLadder(tables, row.mode, c);
    case Family::Pole: return referencePole(tables, row.mode, c);
    case Family::StateVariable: return referenceSv(tables, row.mode, c);
    case Family::SingleStage: return referenceSingle(tables, row.mode, c);
    case Family::Oversampled: return referenceOver(tables, row.mode, c, rate);
    }
    return {};
}

class ModeTable : public ::testing::TestWithParam<ModeRow> {
protected:
    const ModeRow& row() const { return GetParam(); }
    Mode mode() const { return row().mode; }
    Controls signal(size_t n, uint32_t seed) const { return familySignal(row().family, n, seed); }
    Host host;
};

// The oversampled modes' curves depend on the sample rate, so they are
// compared at both common rates. The ladder and state-variable families are
// compared with the input 100 times as loud as well, which reaches the
// +-15 limit of "Hq", the loudness reduction of the state-variable modes and
// the -50 .. 50 bound of the "Rsv" modes.
TEST_P(ModeTable, FollowsItsReferenceToTheBit) {
    const Family family = row().family;
    const std::vector<float> rates = family == Family::Oversampled
                                         ? std::vector<float>{44100.0f, 48000.0f}
                                         : std::vector<float>{44100.0f};
    const std::vector<float> scales = family == Family::Ladder || family == Family::StateVariable
                                          ? std::vector<float>{1.0f, 100.0f}
                                          : std::vector<float>{1.0f};
    for (const float rate : rates) {
        for (const float scale : scales) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, input x" << scale);
            Controls c = signal(6000, 7);
            for (float& v : c.in) v *= scale;
            auto inst = streamingFilter(host, mode(), rate);
            const auto out = renderControls(*inst, c);
            for (const float v : out) ASSERT_TRUE(std::isfinite(v));
            EXPECT_TRUE(
                sameBitPatterns(out, referenceRun(row(), moduleOf(*inst).tables(), c, rate)));
        }
    }
}

// The one rule for table positions: a NaN Cutoff counts as the lower limit,
// an infinity as the nearest limit, like any value beyond it. Stretches of
// Cutoff set to odd values render the bits of the same signal with the
// limits in their place. The input is quiet, so that the extra coefficient
// steps a NaN forces find no loudness to react to, and "SVF Poles" (which
// the voltage models read only with a coefficient step) is constant.
TEST_P(ModeTable, CutoffOutsideItsRangeActsAsTheNearestLimit) {
    const float bottom = row().cutoffBottom, top = row().cutoffTop;
    struct Odd {
        float value, actsAs;
    };
    const Odd odd[] = {
        {NaN, bottom}, {INF, top},  {-INF, bottom},  {1e30f, top},       {-1e30f, bottom},
        {3e38f, top},  {2.0f, top}, {-1.0f, bottom}, {top + 0.01f, top}, {bottom - 0.01f, bottom},
        {-0.0f, 0.0f},
    };
    Controls signal = this->signal(1500, 21);
    for (float& v : signal.in) v *= 0.05f;
    std::fill(signal.poles.begin(), signal.poles.end(), 0.4f);
    Controls withOdd = signal, withLimits = signal;
    for (size_t i = 0; i < signal.size(); ++i) {
        if ((i / 40) % 2 == 1) continue;  // stretches of in-range Cutoff in between
        const Odd& o = odd[(i / 13) % std::size(odd)];
        withOdd.cutoff[i] = o.value;
        withLimits.cutoff[i] = o.actsAs;
    }
    auto a = streamingFilter(host, mode());
    auto b = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitPatterns(renderControls(*a, withOdd), renderControls(*b, withLimits)));
}

// Any value in any control and in the input: no read leaves its array (the
// sanitizer run checks the shared tables and the Module), and a retrigger
// brings the filter back to exactly what its transcription does from cleared
// state. The input turns odd only in the second half, so that the odd
// controls first meet a finite state.
TEST_P(ModeTable, AnyValueKeepsEveryReadInsideItsArray) {
    Controls c = signal(2400, 33);
    const float oddValues[] = {NaN,  INF,   -INF,  1e30f, -1e30f, 3e38f, -3e38f, 1e-40f, -0.0f,
                               0.0f, -2.0f, -1.0f, -0.5f, 1.05f,  1.1f,  1.2f,   5.0f,   21.0f};
    const size_t n = std::size(oddValues);
    for (size_t i = 0; i < c.size(); ++i) {
        c.res[i] = oddValues[(i / 7) % n];
        if (i % 3 == 0) c.cutoff[i] = oddValues[(i / 3) % n];
        if (i % 5 != 0) c.poles[i] = oddValues[(i / 11) % n];
        if (i >= 1200 && i % 4 == 0) c.in[i] = oddValues[(i / 4) % n];
    }
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, c);

    retrigger(*inst);
    const Controls after = signal(500, 34);
    EXPECT_TRUE(sameBitPatterns(renderControls(*inst, after),
                                referenceRun(row(), moduleOf(*inst).tables(), after, 44100.0f)));
}

TEST_P(ModeTable, AnyBlockSplitGivesTheWholeBlockResult) {
    const Controls c = signal(2000, 11);
    auto whole = streamingFilter(host, mode());
    auto split = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitPatterns(renderControls(*whole, c),
                                renderControls(*split, c, {1, 7, 64, 3, 256, 100, 2})));
}

TEST_P(ModeTable, ResetInstanceMatchesAFreshOne) {
    auto used = streamingFilter(host, mode());
    renderControls(*used, signal(700, 3));
    retrigger(*used);
    auto fresh = streamingFilter(host, mode());
    const Controls after = signal(900, 4);
    EXPECT_TRUE(sameBitPatterns(renderControls(*used, after), renderControls(*fresh, after)));
}

TEST_P(ModeTable, ProcessInPlaceWhenTheHostSharesInAndOut) {
    const Controls c = signal(256, 5);
    auto separate = streamingFilter(host, mode());
    const auto expected = renderControls(*separate, c);

    auto shared = streamingFilter(host, mode());
    Module& m = moduleOf(*shared);
    m.outBuf = m.inBuf;
    loadBlock(*shared, c, 0, 256);
    shared->run(256);
    EXPECT_TRUE(sameBitPatterns(std::vector<float>(shared->buffer(IN), shared->buffer(IN) + 256),
                                expected));
}

TEST_P(ModeTable, EmptyCallChangesNothing) {
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, signal(300, 9));
    const Module& m = moduleOf(*inst);
    const auto before = snapshot(m);
    std::fill_n(inst->buffer(OUT), 256, 5.0f);
    modeEntry(mode()).routine(inst->record()->object, 10, 0);
    EXPECT_EQ(snapshot(m), before);
    EXPECT_EQ(inst->buffer(OUT)[10], 5.0f);
}

TEST_P(ModeTable, TheLoadedLibraryRendersTheSameBits) {
    const Controls c = signal(1000, 51);
    auto loaded = loadedFilter(host, mode());
    auto inProgram = streamingFilter(host, mode());
    EXPECT_TRUE(sameBitPatterns(renderControls(*loaded, c), renderControls(*inProgram, c)));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTable, ::testing::ValuesIn(MODE_ROWS), rowName);

// A mode runs the resampling filters of its own factor (the float ones at
// 2x, the double ones at 4x), one pair of them, and none at 1x; every other
// frame keeps whatever it holds. Every row in one test, as the instances
// share their tables.
TEST(FilterModeTable, EachModeRunsOnlyTheResamplingFiltersOfItsFactor) {
    Host host;
    for (const ModeRow& row : MODE_ROWS) {
        SCOPED_TRACE(modeName(row.mode));
        auto inst = streamingFilter(host, row.mode);
        Module& m = moduleOf(*inst);
        const std::array<zq::filter::OversamplingState<2>*, 4> frames2x = {
            &m.family<OnePoleFamily>().frame2x.state, &m.family<Ladder2xFamily>().frame2x.state,
            &m.family<Pole2xFamily>().frame2x.state, &m.family<VoltageFamily>().frame2x.state};
        zq::filter::OversamplingState<4>& frame4x = m.family<OnePoleFamily>().frame4x.state;
        for (auto* f : frames2x)
            for (auto* s : {&f->up, &f->down}) std::fill(std::begin(s->y), std::end(s->y), 0.25f);
        for (auto* s : {&frame4x.up, &frame4x.down})
            std::fill(std::begin(s->x), std::end(s->x), 0.5);
        std::array<zq::filter::OversamplingState<2>, 4> before2x;
        for (size_t j = 0; j < frames2x.size(); ++j) before2x[j] = *frames2x[j];
        const auto up4x = frame4x.up, down4x = frame4x.down;
        renderControls(*inst, familySignal(row.family, 300, 13));
        const auto same = [](const auto& a, const auto& b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        int ran2x = 0;
        for (size_t j = 0; j < frames2x.size(); ++j)
            if (!same(frames2x[j]->up, before2x[j].up) ||
                !same(frames2x[j]->down, before2x[j].down))
                ++ran2x;
        EXPECT_EQ(ran2x, row.oversampling == 2 ? 1 : 0);
        EXPECT_EQ(same(frame4x.up, up4x) && same(frame4x.down, down4x), row.oversampling != 4);
    }
}

// A mode that does not read Res renders the same bits whatever Res holds,
// NaN included. (That the others follow Res shows in their transcriptions.)
TEST(FilterModeTable, ModesThatDoNotReadResIgnoreIt) {
    Host host;
    for (const ModeRow& row : MODE_ROWS) {
        if (row.readsRes) continue;
        SCOPED_TRACE(modeName(row.mode));
        Controls c = familySignal(row.family, 3000, 19);
        Controls noRes = c;
        std::fill(noRes.res.begin(), noRes.res.end(), 0.0f);
        for (size_t i = 0; i < c.size(); i += 3) c.res[i] = NaN;
        auto a = streamingFilter(host, row.mode);
        auto b = streamingFilter(host, row.mode);
        EXPECT_TRUE(sameBitPatterns(renderControls(*a, c), renderControls(*b, noRes)));
    }
}

// Every entry of the "Mode" list has its routine.
TEST(FilterModeTable, EveryModeHasARoutine) {
    for (const ModeRow& row : MODE_ROWS)
        EXPECT_NE(modeEntry(row.mode).routine, nullptr) << modeName(row.mode);
}

}  // namespace
}  // namespace filter_test
