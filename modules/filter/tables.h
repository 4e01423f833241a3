// The filter's shared lookup tables: what the modes read instead of evaluating
// powers, exponentials, sines and hyperbolic tangents per sample.
#pragma once

#include <cstdint>

#include "module_base.h"
#include "table_read.h"

namespace zq::filter {

// Elements requested per table. Each table is requested one element longer
// than it is filled; that last element stays a finite 0, read only with
// weight 0.
inline constexpr int32_t PITCH_TABLE_SIZE = 10552;   // entries 0 .. 10550
inline constexpr int32_t LADDER_TABLE_SIZE = 10502;  // entries 0 .. 10500
inline constexpr int32_t TANH_TABLE_SIZE = 20002;    // entries 0 .. 20000
inline constexpr int32_t SV_TABLE_SIZE = 10002;      // entries 0 .. 10000
inline constexpr int32_t POLE_TABLE_SIZE = 10402;    // entries 0 .. 10400

// One shared table as the modes read it: its address, written when the
// frame obtains the tables (the host's table or the instance's private
// copy), and its size.
template <int32_t Count>
struct SharedTable {
    static constexpr int32_t count = Count;
    float* data;

    // This table's request for ModuleBase::obtainSharedTables.
    SharedTableRequest request(const char* name) { return {&data, Count, name}; }

    // The table at position v (10000 entries per unit), interpolated. Every
    // position stays inside the table (table_read.h).
    float at(float v) const { return dsp::read(data, Count, v); }
    // The same per lane, each lane reading its own entries.
    template <class S, int W>
    dsp::Lanes<S, W> at(dsp::Lanes<S, W> v) const {
        return dsp::read(data, Count, v);
    }
};

// Group A: pole coefficients and resonance scales per Cutoff position.
using PitchTable = SharedTable<PITCH_TABLE_SIZE>;
// Group B: gain and resonance compensation of the one-pole ladders.
using LadderTable = SharedTable<LADDER_TABLE_SIZE>;
// Group C: tanh over -1 .. 1.
using TanhTable = SharedTable<TANH_TABLE_SIZE>;
// Group D: state-variable frequency coefficient and its limit.
using SvTable = SharedTable<SV_TABLE_SIZE>;
// Group E: the 18 dB pole filters.
using PoleTable = SharedTable<POLE_TABLE_SIZE>;

// Every shared table of the filter, as the instance obtained them. The host
// shares and fills tables by group, and a group's fill computes several
// families' tables from one frequency law, so the set is requested and filled
// as a whole (tables.cpp); each family takes handles to the tables it reads
// when it opens. Several tables serve more than one family ("oMg_Tanh",
// "ok0_2-pitch", "ZQ-SV-volt", "ZQ-SV-res").
struct FilterTables {
    PitchTable ok0Pitch;     // "ok0-pitch": pole coefficient k at the base rate
    PitchTable os0Pitch;     // "os0-pitch": resonance scale of "Hq", "HqM"
    PitchTable osloo1Pitch;  // "osloo1-pitch": resonance scale of "LoM"
    PitchTable ohpPitch;     // "ohp-pitch": high-pass pole coefficient
    PitchTable ok0_2Pitch;   // "ok0_2-pitch": pole coefficient at twice the rate
    PitchTable osloPitch;    // "oslo-pitch": resonance scale at twice the rate
    PitchTable oslo1Pitch;   // "oslo1-pitch": the same for the voltage models
    LadderTable ok2vg;       // "ok2vg": one-pole ladder gain, base rate
    LadderTable okacr;       // "okacr": ladder resonance compensation, base rate
    LadderTable ok2vgo;      // "ok2vgo": gain, twice the rate
    LadderTable okacro;      // "okacro": compensation, twice the rate
    LadderTable ok2vgo4;     // "ok2vgo4": gain, four times the rate
    LadderTable okacro4;     // "okacro4": compensation, four times the rate
    PoleTable ok0_18b;       // "ok0_18_b": 18 dB pole coefficient
    PoleTable or0_18b;       // "or0_18_b": 18 dB resonance scale
    PoleTable ok0_18bo;      // "ok0_18_bo": the same two at twice the rate
    PoleTable or0_18bo;      // "or0_18_bo"
    SvTable svVolt;          // "ZQ-SV-volt": state-variable frequency coefficient
    SvTable svRes;           // "ZQ-SV-res": its limit for a given damping
    TanhTable mgTanh;        // "oMg_Tanh": tanh over -1 .. 1
};

}  // namespace zq::filter
