// "ZQ-LPF over": a multimode resonant filter. One input is filtered by one of
// 36 modes chosen by the "Mode" list, under audio-rate Cutoff and Res.
//
// Every mode is a process routine of its own (modes.h) in one family of
// modes. A family (one folder each, its family.h and modes.cpp) owns its
// state, coefficients, table handles and the limits of its table positions at
// the instance's rate, and resets itself. The Module holds one member per
// family, private; the loop that runs a routine (stages.h) hands it its own
// family and nothing else, so a routine cannot reach another family's state.
#pragma once

#include <cstdint>
#include <tuple>

#include "ladder/family.h"
#include "ladder2x/family.h"
#include "module_base.h"
#include "one_pole/family.h"
#include "pole/family.h"
#include "pole2x/family.h"
#include "single_stage/family.h"
#include "state.h"
#include "state_variable/family.h"
#include "tables.h"
#include "voltage/family.h"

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

class Module final : public ModuleBase {
public:
    // Sets no field of its own (the families start zeroed): everything is
    // prepared by open.
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // Clears the filter state and makes the next sample of any mode
    // recompute its coefficients.
    void resetFilter();
    // Gives every family its table handles and its limits at this rate (part
    // of open; the many-channel processor opens its channels with it).
    void openFamilies(const FilterTables& tables, float sampleRate);
    // "Voice" at its own event: a rise from <= 0 to > 0 restarts the filter.
    void takeVoice(float voice);
    // Obtains the shared tables (ModuleBase::obtainSharedTables) and fills
    // the groups this instance is the first to ask for, or its private
    // copies when the host hands out none (tables.cpp). False when memory for
    // those ran out: open stops, the instance has no pins.
    bool buildTables();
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

    // Cutoff and Res of the last coefficient step, kept by the loop that runs
    // every mode (stages.h).
    ControlWatch watch;

    // The family F, for the loop that hands it to F's routines (and for the
    // tests); a routine is given only its own.
    template <class F>
    F& family() {
        return std::get<F>(families_);
    }
    template <class F>
    const F& family() const {
        return std::get<F>(families_);
    }
    // The shared tables as obtained in open (read by the tests).
    const FilterTables& tables() const { return tables_; }

private:
    // Announces the stream state of "Out" from the current clock.
    void announceOutput(int32_t state);
    // Out at zero: announce a step, load the countdown, install idleRoutine.
    void goIdle();
    // Fills one group of tables (a SharedTableGroup's fill).
    template <void (*Fill)(FilterTables&, float)>
    static void fillGroup(ModuleBase& module);

    FilterTables tables_;
    std::tuple<LadderFamily, OnePoleFamily, Ladder2xFamily, PoleFamily, Pole2xFamily, VoltageFamily,
               StateVariableFamily, SingleStageFamily>
        families_;
};

}  // namespace zq::filter
