// The invariants every mode routine keeps, whatever its family: a block split
// anywhere renders the whole block's bits, a reset instance behaves as a fresh
// one, In and Out may share a buffer, an empty call touches nothing, and the
// plug-in as a host loads it renders the bits of the core the tests drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mode_rig.h"

namespace filter_test {
namespace {

using zq::filter::modeTable;

// A mode and the test signal of its family.
struct ModeCase {
    int16_t mode;
    Controls (*signal)(size_t n, uint32_t seed);
};

Controls modulated(size_t n, uint32_t seed) { return modulatedControls(n, seed); }

// Test names in ctest show the mode number, not the bytes of the case.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

const ModeCase MODE_CASES[] = {
    // Ladder and resonance-free modes.
    {NO_RES, ladderControls}, {MG_L, ladderControls}, {HQ, ladderControls},
    {HQ_M, ladderControls}, {LO_M, ladderControls},
    // Pole-filter family.
    {LP18, modulated}, {BP18A, modulated}, {BP18B, modulated}, {LP12, modulated},
    {BP12A, modulated}, {BP12B, modulated}, {LP6, modulated}, {BP6A, modulated},
    {BP6B, modulated}, {HP, modulated}, {THROUGH, modulated},
    // State-variable family.
    {SV_LP, modulated}, {SV_HP, modulated}, {SV_BP, modulated}, {SV_BR, modulated},
    {RSV_LP, modulated}, {RSV_HP, modulated}, {RSV_BP, modulated}, {RSV_BR, modulated},
    // Single-stage state-variable modes.
    {LP_CS, modulated}, {HP_CS, modulated}, {BP_CS, modulated},
    // Oversampled modes.
    {MGD_OVER, modulatedOver}, {MG_OVER, modulatedOver}, {MGL2_OVER, modulatedOver},
    {MGL3_OVER, modulatedOver}, {LP18_OVER, modulatedOver}, {MGLD_OVER, modulatedOver},
    {LP18D_OVER, modulatedOver}, {SYNTHI_OVER, modulatedOver}, {VCS3_OVER, modulatedOver},
};

class ModeInvariants : public ::testing::TestWithParam<ModeCase> {
protected:
    int16_t mode() const { return GetParam().mode; }
    Controls signal(size_t n, uint32_t seed) const { return GetParam().signal(n, seed); }
    Host host;
};

TEST_P(ModeInvariants, AnyBlockSplitGivesTheWholeBlockResult) {
    const Controls c = signal(2000, 11);
    auto whole = streamingFilter(host, mode());
    auto split = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(renderControls(*whole, c), renderControls(*split, c, {1, 7, 64, 3, 256, 100, 2})));
}

TEST_P(ModeInvariants, ResetInstanceMatchesAFreshOne) {
    auto used = streamingFilter(host, mode());
    renderControls(*used, signal(700, 3));
    retrigger(*used);
    auto fresh = streamingFilter(host, mode());
    const Controls after = signal(900, 4);
    EXPECT_TRUE(sameBits(renderControls(*used, after), renderControls(*fresh, after)));
}

TEST_P(ModeInvariants, ProcessInPlaceWhenTheHostSharesInAndOut) {
    const Controls c = signal(256, 5);
    auto separate = streamingFilter(host, mode());
    const auto expected = renderControls(*separate, c);

    auto shared = streamingFilter(host, mode());
    Module& m = moduleOf(*shared);
    m.outBuf = m.inBuf;
    loadBlock(*shared, c, 0, 256);
    shared->run(256);
    EXPECT_TRUE(sameBits(std::vector<float>(shared->buffer(IN), shared->buffer(IN) + 256), expected));
}

TEST_P(ModeInvariants, EmptyCallChangesNothing) {
    auto inst = streamingFilter(host, mode());
    renderControls(*inst, signal(300, 9));
    const Module& m = moduleOf(*inst);
    const auto before = snapshot(m);
    std::fill_n(inst->buffer(OUT), 256, 5.0f);
    modeTable[mode()].routine(inst->record()->object, 10, 0);
    EXPECT_EQ(snapshot(m), before);
    EXPECT_EQ(inst->buffer(OUT)[10], 5.0f);
}

TEST_P(ModeInvariants, TheLoadedLibraryRendersTheSameBits) {
    const Controls c = signal(1000, 51);
    auto loaded = loadedFilter(host, mode());
    auto inProgram = streamingFilter(host, mode());
    EXPECT_TRUE(sameBits(renderControls(*loaded, c), renderControls(*inProgram, c)));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeInvariants, ::testing::ValuesIn(MODE_CASES),
                         [](const auto& info) { return testName(info.param.mode); });

}  // namespace
}  // namespace filter_test
