// The process routine of each filter mode, grouped by the source file of its
// family, and the table that maps a "Mode" value to its routine.
#pragma once

#include <cstdint>

#include "filter.h"

namespace zq::filter {

inline constexpr int32_t MODE_COUNT = 36;

struct ModeEntry {
    const char* name;        // the mode's text in the "Mode" list
    ProcessRoutine routine;  // null while the mode has no routine
};

// Indexed by "Mode" value (mode_table.cpp).
extern const ModeEntry modeTable[MODE_COUNT];

// A mode routine as the process routine the host calls.
template <void (*Process)(Module&, int32_t, int32_t)>
void modeRoutine(void* object, int32_t start, int32_t count) {
    Process(*static_cast<Module*>(static_cast<ModuleBase*>(object)), start, count);
}

// Each routine processes samples start .. start + count - 1 of every buffer.

// Ladder and resonance-free modes (modes_ladder.cpp).
void processNoRes(Module& m, int32_t start, int32_t count);
void processMgL(Module& m, int32_t start, int32_t count);
void processHq(Module& m, int32_t start, int32_t count);
void processHqM(Module& m, int32_t start, int32_t count);
void processLoM(Module& m, int32_t start, int32_t count);

// Pole-filter family (modes_pole.cpp).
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

// State-variable family (modes_svf.cpp).
void processSvLP(Module& m, int32_t start, int32_t count);
void processSvHP(Module& m, int32_t start, int32_t count);
void processSvBP(Module& m, int32_t start, int32_t count);
void processSvBR(Module& m, int32_t start, int32_t count);
void processRsvLp(Module& m, int32_t start, int32_t count);
void processRsvHp(Module& m, int32_t start, int32_t count);
void processRsvBp(Module& m, int32_t start, int32_t count);
void processRsvBr(Module& m, int32_t start, int32_t count);

// Single-stage state-variable modes (modes_single.cpp).
void processLpCS(Module& m, int32_t start, int32_t count);
void processHpCS(Module& m, int32_t start, int32_t count);
void processBpCS(Module& m, int32_t start, int32_t count);

// Oversampled ladders (modes_over_ladder.cpp).
void processMgdOver(Module& m, int32_t start, int32_t count);
void processMgOver(Module& m, int32_t start, int32_t count);
void processMgL2Over(Module& m, int32_t start, int32_t count);
void processMgL3Over(Module& m, int32_t start, int32_t count);
void processMgLdOver(Module& m, int32_t start, int32_t count);

// Oversampled 18 dB and voltage-model modes (modes_over_voltage.cpp).
void processLP18Over(Module& m, int32_t start, int32_t count);
void processLP18dOver(Module& m, int32_t start, int32_t count);
void processSynthiOver(Module& m, int32_t start, int32_t count);
void processVcs3Over(Module& m, int32_t start, int32_t count);

}  // namespace zq::filter
