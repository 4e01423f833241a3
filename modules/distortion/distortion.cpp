/*
 * Sets the module up, picks its processing routine and describes its pins to the host. The pin
 * descriptions hand out the addresses of member variables, which the host then writes. Each pin
 * change leads to a new output state, worked out from "In" and "Level", and that state installs
 * either the idle routine or the one for the current shape and factor. Opening must come first, as
 * it provides the tables, filter coefficients and cleared histories the routines use.
 */
#include "distortion.h"

#include <algorithm>

namespace zq::distortion {

void Module::open() {
    // Tables come first: the shaped routines cannot run without their curves, so on failure the
    // base class is not opened either.
    if (!buildTables()) return;
    ModuleBase::open();
    clearOversampling();
    coefs2x = COEFS_2X;
    coefs4x = dsp::COEFS_4X;
}

void Module::clearOversampling() {
    oversampling.drivenPrev = 0.0f;
    dsp::clearHistory(oversampling.up2x);
    dsp::clearHistory(oversampling.down2x);
    dsp::clearHistory(oversampling.up4x);
    dsp::clearHistory(oversampling.down4x);
}

namespace {

// The stream state an input stands for. A code the interface does not define
// counts as streaming: the module keeps computing, and announces only states
// the host knows.
int32_t knownState(const Pin* pin) {
    const int32_t state = pin->state();
    return state == STATE_CONSTANT || state == STATE_STEP ? state : STATE_STREAMING;
}

}  // namespace

// "In" and "Level" multiply the signal in every routine, so either one held
// at exactly 0 makes the output a constant 0.
void Module::onPinStateChanged(Pin* pin) {
    Pin* in = getPin(PIN_IN);
    Pin* level = getPin(PIN_LEVEL);
    const int32_t inState = knownState(in);
    const int32_t levelState = knownState(level);
    // Relies on streaming being the highest state: one streaming input makes the output stream,
    // unless a held zero overrules it below. With "In" streaming and "Level" held at 0, the result
    // drops from streaming to step.
    int32_t state = std::max(inState, levelState);
    if (inState < STATE_STREAMING && in->valueNow() == 0.0f) state = STATE_STEP;
    if (levelState < STATE_STREAMING && level->valueNow() == 0.0f) state = STATE_STEP;

    getPin(PIN_OUT)->sendState(getSampleClock(), state);

    if (state < STATE_STREAMING) {
        // The count restarts at a full block on each such change, so the output buffer is silenced
        // throughout before the module sleeps.
        idleSamplesLeft = getBlockSize();
        setProcess(&routine<Module, &Module::idleRoutine>);
        return;
    }
    // A new shape or factor starts from clean filters.
    const int32_t changed = pin->index();
    // Changes on other pins keep the filter histories, so moving "Gain", say, does not break into
    // the running sound.
    if (state == STATE_STREAMING && startsClean(changed)) clearOversampling();
    // For a pair outside the lists routineFor gives null, and the routine already installed stays.
    if (ProcessRoutine selected = routineFor(shape, over)) setProcess(selected);
}

void Module::idleRoutine(int32_t start, int32_t count) {
    silenceThenSleep(idleSamplesLeft, start, count, {outBuf});
}

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN:
        describePin(p, &inBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0", nullptr, PIN_FLAG_HOSTHINT);
        break;
    case PIN_DISTORTION:
        describePin(p, &distortionBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Distortion", "10");
        break;
    case PIN_LIMITER:
        describePin(p, &limiterBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Limiter", "3.33");
        break;
    case PIN_OUT: describePin(p, &outBuf, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out"); break;
    case PIN_SHAPE:
        // The number after each equals sign is what arrives in the field, so "Tanh" sets 3.
        // routineFor takes these numbers, so the two must change together.
        describePin(p, &shape, PIN_DIR_IN, PIN_TYPE_LIST, "Shape", "0",
                    "None=0,Sine=1,-Exp=2,Tanh=3");
        break;
    case PIN_GAIN: describePin(p, &gainBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Gain", "0"); break;
    case PIN_LEVEL: describePin(p, &levelBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Level", "0"); break;
    case PIN_SOFT: describePin(p, &softBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Soft", "0"); break;
    case PIN_BOOST_IN:
        describePin(p, &boostInBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Boost in", "1");
        break;
    case PIN_BOOST_OUT:
        describePin(p, &boostOutBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Boost out", "1");
        break;
    case PIN_OVER:
        describePin(p, &over, PIN_DIR_IN, PIN_TYPE_LIST, "over", "0", "off=0,x2=1,x4=2");
        break;
    default: return false;
    }
    return true;
}

}  // namespace zq::distortion
