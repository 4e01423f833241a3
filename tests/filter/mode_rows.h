// One row per filter mode, in "Mode" order: what the tests that run every
// mode need to know about it. A new mode fails to compile until it has a row.
#pragma once

#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>

#include "mode_rig.h"

namespace filter_test {

// The families of modes: each has its own test signal and its own reference.
enum class Family { Ladder, Pole, StateVariable, SingleStage, Oversampled };

struct ModeRow {
    Mode mode;
    Family family;
    // What a Cutoff below its range (or NaN) and one above it act as: the
    // ends of the range the mode limits its table position to, or for the
    // oversampled modes (whose Cutoff is shifted and tuned before its limits)
    // values safely beyond both ends.
    float cutoffBottom, cutoffTop;
    int32_t oversampling;  // the factor the mode's filters run at: 1, 2 or 4
    bool readsRes;         // false: the mode renders the same whatever Res holds
};

inline constexpr ModeRow MODE_ROWS[] = {
    {Mode::MgdOver, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::NoRes, Family::Ladder, 0.0f, 0.99f, 1, false},
    {Mode::MgOver, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::MgL, Family::Ladder, 0.0f, 1.011f, 1, true},
    {Mode::MgL2Over, Family::Oversampled, -1.0f, 2.0f, 4, true},
    {Mode::MgL3Over, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::LP18Over, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::Hq, Family::Ladder, 0.0f, 0.99f, 1, true},
    {Mode::HqM, Family::Ladder, 0.0f, 0.99f, 1, true},
    {Mode::LoM, Family::Ladder, 0.0f, 0.99f, 1, true},
    {Mode::LP18, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP18a, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP18b, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::LP12, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP12a, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP12b, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::LP6, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP6a, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::BP6b, Family::Pole, 0.0f, 1.039f, 1, true},
    {Mode::HP, Family::Pole, 0.0f, 1.039f, 1, false},
    {Mode::Through, Family::Pole, 0.0f, 1.039f, 1, false},
    {Mode::MgLdOver, Family::Oversampled, -1.0f, 2.0f, 4, true},
    {Mode::LP18dOver, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::SvLP, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::SvHP, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::SvBP, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::SvBR, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::LpCS, Family::SingleStage, 0.0f, 0.9f, 1, true},
    {Mode::HpCS, Family::SingleStage, 0.0f, 0.9f, 1, true},
    {Mode::BpCS, Family::SingleStage, 0.0f, 0.9f, 1, true},
    {Mode::RsvLp, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::RsvHp, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::RsvBp, Family::StateVariable, 0.0f, 1.0f, 1, true},
    {Mode::RsvBr, Family::StateVariable, 0.0f, 0.93f, 1, false},
    {Mode::SynthiOver, Family::Oversampled, -1.0f, 2.0f, 2, true},
    {Mode::Vcs3Over, Family::Oversampled, -1.0f, 2.0f, 2, true},
};

constexpr bool rowsCoverEveryModeInOrder() {
    if (std::size(MODE_ROWS) != static_cast<size_t>(zq::filter::MODE_COUNT)) return false;
    for (size_t i = 0; i < std::size(MODE_ROWS); ++i)
        if (modeValue(MODE_ROWS[i].mode) != static_cast<int16_t>(i)) return false;
    return true;
}
static_assert(rowsCoverEveryModeInOrder(), "MODE_ROWS: row i must hold mode i, one row per mode");

// The test signal of a family: a loud input under controls that hold, jump
// and sweep, partly beyond their ranges, as far as the family's reference
// follows the module.
inline Controls familySignal(Family family, size_t n, uint32_t seed) {
    switch (family) {
    case Family::Ladder: return ladderControls(n, seed);
    case Family::Oversampled: return modulatedOver(n, seed);
    default: return modulatedControls(n, seed);
    }
}

// Test names in ctest show the mode, not the bytes of the row.
inline void PrintTo(const ModeRow& row, std::ostream* os) { *os << modeName(row.mode); }

// The gtest name of a row's test: the mode's name.
inline std::string rowName(const ::testing::TestParamInfo<ModeRow>& info) {
    return testName(info.param.mode);
}

}  // namespace filter_test
