// "ZQ-LPF over": a multimode resonant filter. One input is filtered by one of
// 36 modes chosen by the "Mode" list, under audio-rate Cutoff and Res.
//
// Every mode is a process routine of its own (modes.h), written as a free
// function over the Module's fields; the fields are public for that reason.
// Each family of modes keeps its state in structs of its own (state.h).
#pragma once

#include <cstdint>

#include "module_base.h"
#include "oversampling.h"
#include "state.h"
#include "tables.h"

namespace zq::filter {

enum PinIndex : int32_t {
    PIN_IN = 0,
    PIN_CUTOFF = 1,
    PIN_RES = 2,
    PIN_OUT = 3,
    PIN_MODE = 4,
    PIN_VOICE = 5,
    PIN_SVF_POLES = 6,
    PIN_COUNT = 7,
};

// The highest table position each family of modes reads at the instance's
// sample rate: the family's top (the end of its tables), or lower where the
// tables would put a coefficient outside the range in which the family's
// filters are stable, which happens only at low sample rates. The high-pass
// stages also get a lowest position, which rises above 0 only at high rates.
// Set in open (position_limits.cpp); a mode limits its table position to
// these instead of its fixed top.
struct PositionLimits {
    float ladder;          // "NoRes", "LoM", "Hq", "HqM": at most 0.99
    float ladder2x;        // "*Mgd", "Mg*": at most 1.039
    float voltage;         // tuned position of "Synthi*", "Vcs3**": at most 1.055
    float onePole;         // "MgL": at most 1.011
    float onePole2x;       // "MgL3*": at most 1.05
    float onePole4x;       // "MgL2*", "MgLd*": at most 1.05
    float poleLowpass;     // "LP18", "LP12", "LP6": at most 1.039
    float poleBandpass;    // the six band-pass modes of the pole family: at most 1.039
    float highpass;        // "HP": at most 1.039
    float highpassBottom;  // the lowest position of the high-pass stages ("HP", band-passes): at
                           // least 0
    float pole2x;          // "LP18*", "LP18d*": at most 1.039
    float stateVariable;   // "SvLP" .. "SvBR", "RsvLp" .. "RsvBp": at most 1.0
    float notch;           // "RsvBr": at most 0.93
    float singleStage;     // "LpCS", "HpCS", "BpCS": at most 0.9
};

inline constexpr int32_t CURVE_SIZE = 12;      // the per-instance curves, one entry per 0.1
inline constexpr int32_t RSV_TABLE_SIZE = 22;  // the "Rsv" level tables, one entry per 0.05 of Res

class Module final : public ModuleBase {
public:
    // Sets no field: everything is prepared by open.
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // Clears the filter state and makes the next sample of any mode
    // recompute its coefficients.
    void resetFilter();
    // Obtains the shared tables (ModuleBase::obtainSharedTables) and fills
    // the groups this instance is the first to ask for, or its private
    // copies when the host hands out none (tables.cpp). False when memory for
    // those ran out: open stops, the instance has no pins.
    bool buildTables();
    // Sets `limits` from the tables of this sample rate (position_limits.cpp).
    void findPositionLimits();
    // Installs the routine of the current "Mode"; a mode outside the list or
    // one without a routine installs nothing.
    void installModeRoutine();
    // Writes zeros for one block size of samples, then asks the host to sleep.
    void idleRoutine(int32_t start, int32_t count);

    // --- Pins and the handler's memory -----------------------------------
    // Value variables, written by the host.
    float* inBuf;
    float* cutoffBuf;
    float* resBuf;
    float* outBuf;
    float* voiceBuf;
    float* svfPolesBuf;
    int32_t inputState;     // stream state of "In" the module last acted upon
    int32_t inputStateNew;  // stream state of "In" at the latest event
    float voiceLast;        // "Voice" at its latest event
    int32_t idleSamplesLeft;
    int16_t mode;  // value variable of "Mode"

    // --- Shared tables: the host's, or this instance's private copies ------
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

    PositionLimits limits;  // table positions that keep each family stable at this rate

    // --- Constants set in open ---------------------------------------------
    float synthiGain;  // loop gain factor of "Synthi*", chosen by the sample rate
    dsp::LowpassCoefs<float> coefs2x;
    dsp::LowpassCoefs<double> coefs4x;
    float tuneCurveA[CURVE_SIZE];  // voltage models: cutoff correction at "SVF Poles" = 0
    float tuneCurveB[CURVE_SIZE];  // cutoff correction at "SVF Poles" = 1
    float fbCurve[CURVE_SIZE];     // loop gain factor per cutoff
    float outCurve[CURVE_SIZE];    // output gain per Res
    float rsvLevelTable[RSV_TABLE_SIZE];
    float rsvMakeupTable[RSV_TABLE_SIZE];

    // --- Filter state and coefficients, one struct per family (state.h) ----
    ControlWatch watch;
    LadderState ladder;
    LadderCoefficients ladderCoefs;
    PlainCascadeState plain;
    HighpassState hp;
    HighpassCoefficients hpCoefs;
    OnePoleLadderState onePole;
    OnePoleCoefficients onePoleCoefs;
    SvPairState sv;
    SvCoefficients svCoefs;
    OversamplingState<2> over2x;
    OversamplingState<4> over4x;

private:
    // Announces the stream state of "Out" from the current clock.
    void announceOutput(int32_t state);
    // Out at zero: announce a step, load the countdown, install idleRoutine.
    void goIdle();
};

}  // namespace zq::filter
