// The identity of each filter mode, its process routine (grouped by the
// folder of its family), and the table that maps a "Mode" value to its
// name and routine: the one place where a mode's name and number are written.
#pragma once

#include <cstdint>

#include "filter.h"

namespace zq::filter {

// The modes in the order of the "Mode" list: a mode's value is its number in
// the list. "Over" marks the oversampled modes (a "*" in their names).
enum class Mode : int16_t {
    MgdOver,
    NoRes,
    MgOver,
    MgL,
    MgL2Over,
    MgL3Over,
    LP18Over,
    Hq,
    HqM,
    LoM,
    LP18,
    BP18a,
    BP18b,
    LP12,
    BP12a,
    BP12b,
    LP6,
    BP6a,
    BP6b,
    HP,
    Through,
    MgLdOver,
    LP18dOver,
    SvLP,
    SvHP,
    SvBP,
    SvBR,
    LpCS,
    HpCS,
    BpCS,
    RsvLp,
    RsvHp,
    RsvBp,
    RsvBr,
    SynthiOver,
    Vcs3Over,
    Count,  // not a mode: the number of modes
};

inline constexpr int32_t MODE_COUNT = static_cast<int32_t>(Mode::Count);

// A mode's value in the "Mode" list.
constexpr int16_t modeValue(Mode mode) { return static_cast<int16_t>(mode); }

struct ModeEntry {
    Mode mode;               // the row's mode: row i holds mode i
    const char* name;        // the mode's text in the "Mode" list
    ProcessRoutine routine;  // null while the mode has no routine
};

// A mode routine as the process routine the host calls.
template <void (*Process)(Module&, int32_t, int32_t)>
void modeRoutine(void* object, int32_t start, int32_t count) {
    Process(*static_cast<Module*>(static_cast<ModuleBase*>(object)), start, count);
}

// Each routine processes samples start .. start + count - 1 of every buffer.

// Bilinear ladder family (ladder/).
void processNoRes(Module& m, int32_t start, int32_t count);
void processHq(Module& m, int32_t start, int32_t count);
void processHqM(Module& m, int32_t start, int32_t count);
void processLoM(Module& m, int32_t start, int32_t count);

// One-pole ladder family (one_pole/).
void processMgL(Module& m, int32_t start, int32_t count);
void processMgL2Over(Module& m, int32_t start, int32_t count);
void processMgL3Over(Module& m, int32_t start, int32_t count);
void processMgLdOver(Module& m, int32_t start, int32_t count);

// Bilinear ladder at twice the rate (ladder2x/).
void processMgdOver(Module& m, int32_t start, int32_t count);
void processMgOver(Module& m, int32_t start, int32_t count);

// Pole-filter family (pole/).
void processLP18(Module& m, int32_t start, int32_t count);
void processBP18a(Module& m, int32_t start, int32_t count);
void processBP18b(Module& m, int32_t start, int32_t count);
void processLP12(Module& m, int32_t start, int32_t count);
void processBP12a(Module& m, int32_t start, int32_t count);
void processBP12b(Module& m, int32_t start, int32_t count);
void processLP6(Module& m, int32_t start, int32_t count);
void processBP6a(Module& m, int32_t start, int32_t count);
void processBP6b(Module& m, int32_t start, int32_t count);
void processHP(Module& m, int32_t start, int32_t count);
void processThrough(Module& m, int32_t start, int32_t count);

// 18 dB pole filter at twice the rate (pole2x/).
void processLP18Over(Module& m, int32_t start, int32_t count);
void processLP18dOver(Module& m, int32_t start, int32_t count);

// Voltage models (voltage/).
void processSynthiOver(Module& m, int32_t start, int32_t count);
void processVcs3Over(Module& m, int32_t start, int32_t count);

// State-variable family (state_variable/).
void processSvLP(Module& m, int32_t start, int32_t count);
void processSvHP(Module& m, int32_t start, int32_t count);
void processSvBP(Module& m, int32_t start, int32_t count);
void processSvBR(Module& m, int32_t start, int32_t count);
void processRsvLp(Module& m, int32_t start, int32_t count);
void processRsvHp(Module& m, int32_t start, int32_t count);
void processRsvBp(Module& m, int32_t start, int32_t count);
void processRsvBr(Module& m, int32_t start, int32_t count);

// Single-stage state-variable modes (single_stage/).
void processLpCS(Module& m, int32_t start, int32_t count);
void processHpCS(Module& m, int32_t start, int32_t count);
void processBpCS(Module& m, int32_t start, int32_t count);

// Indexed by "Mode" value; names as in the "Mode" list.
inline constexpr ModeEntry modeTable[MODE_COUNT] = {
    {Mode::MgdOver, "*Mgd", &modeRoutine<processMgdOver>},
    {Mode::NoRes, "NoRes", &modeRoutine<processNoRes>},
    {Mode::MgOver, "Mg*", &modeRoutine<processMgOver>},
    {Mode::MgL, "MgL", &modeRoutine<processMgL>},
    {Mode::MgL2Over, "MgL2*", &modeRoutine<processMgL2Over>},
    {Mode::MgL3Over, "MgL3*", &modeRoutine<processMgL3Over>},
    {Mode::LP18Over, "LP18*", &modeRoutine<processLP18Over>},
    {Mode::Hq, "Hq", &modeRoutine<processHq>},
    {Mode::HqM, "HqM", &modeRoutine<processHqM>},
    {Mode::LoM, "LoM", &modeRoutine<processLoM>},
    {Mode::LP18, "LP18", &modeRoutine<processLP18>},
    {Mode::BP18a, "BP18a", &modeRoutine<processBP18a>},
    {Mode::BP18b, "BP18b", &modeRoutine<processBP18b>},
    {Mode::LP12, "LP12", &modeRoutine<processLP12>},
    {Mode::BP12a, "BP12a", &modeRoutine<processBP12a>},
    {Mode::BP12b, "BP12b", &modeRoutine<processBP12b>},
    {Mode::LP6, "LP6", &modeRoutine<processLP6>},
    {Mode::BP6a, "BP6a", &modeRoutine<processBP6a>},
    {Mode::BP6b, "BP6b", &modeRoutine<processBP6b>},
    {Mode::HP, "HP", &modeRoutine<processHP>},
    {Mode::Through, "--", &modeRoutine<processThrough>},
    {Mode::MgLdOver, "MgLd*", &modeRoutine<processMgLdOver>},
    {Mode::LP18dOver, "LP18d*", &modeRoutine<processLP18dOver>},
    {Mode::SvLP, "SvLP", &modeRoutine<processSvLP>},
    {Mode::SvHP, "SvHP", &modeRoutine<processSvHP>},
    {Mode::SvBP, "SvBP", &modeRoutine<processSvBP>},
    {Mode::SvBR, "SvBR", &modeRoutine<processSvBR>},
    {Mode::LpCS, "LpCS", &modeRoutine<processLpCS>},
    {Mode::HpCS, "HpCS", &modeRoutine<processHpCS>},
    {Mode::BpCS, "BpCS", &modeRoutine<processBpCS>},
    {Mode::RsvLp, "RsvLp", &modeRoutine<processRsvLp>},
    {Mode::RsvHp, "RsvHp", &modeRoutine<processRsvHp>},
    {Mode::RsvBp, "RsvBp", &modeRoutine<processRsvBp>},
    {Mode::RsvBr, "RsvBr", &modeRoutine<processRsvBr>},
    {Mode::SynthiOver, "Synthi*", &modeRoutine<processSynthiOver>},
    {Mode::Vcs3Over, "Vcs3**", &modeRoutine<processVcs3Over>},
};

// Row i of the table is mode i, so a "Mode" value finds its own row.
constexpr bool rowsInModeOrder() {
    for (int32_t i = 0; i < MODE_COUNT; ++i)
        if (modeValue(modeTable[i].mode) != i) return false;
    return true;
}
static_assert(rowsInModeOrder(), "modeTable: row i must hold mode i");

// The row of `mode`.
constexpr const ModeEntry& modeEntry(Mode mode) { return modeTable[modeValue(mode)]; }

}  // namespace zq::filter
