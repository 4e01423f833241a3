/*
 * Mixes one sample at a time through blend and switches between two block routines. While the
 * output streams, processMix runs; once it is announced as static, processFinish keeps mixing and
 * counts idleSamplesLeft down towards sleep. onPinStateChanged makes that choice anew at each
 * call.
 */
#include "mixer.h"

namespace zq::mixer {

// "On" is not read here: switching it off changes the announced state and the routine, while the
// output remains the mix.
void Module::processMix(int32_t start, int32_t count) {
    const float* x = in + start;
    const float* m = mix + start;
    const float* g = mul + start;
    float* y = out + start;
    for (int32_t k = 0; k < count; ++k) y[k] = blend(x[k], m[k], g[k]);
}

void Module::processFinish(int32_t start, int32_t count) {
    processMix(start, count);
    countDownToSleep(idleSamplesLeft, count);
}

void Module::open() {
    ModuleBase::open();
    setProcess(&routine<Module, &Module::processMix>);
}

void Module::onPinStateChanged(Pin*) {
    const bool anyStreaming = getPin(PIN_IN)->state() == STATE_STREAMING ||
                              getPin(PIN_MIX)->state() == STATE_STREAMING ||
                              getPin(PIN_MUL)->state() == STATE_STREAMING;
    const int32_t state = anyStreaming && on == 1 ? STATE_STREAMING : STATE_STEP;

    getPin(PIN_OUT)->sendState(getSampleClock(), state);
    if (state == STATE_STEP) {
        // Set again on each such change, so a change during the countdown still gets a full block
        // size of newly mixed samples before sleep.
        idleSamplesLeft = getBlockSize();
        setProcess(&routine<Module, &Module::processFinish>);
    } else {
        setProcess(&routine<Module, &Module::processMix>);
    }
}

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN: describePin(p, &in, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0"); break;
    case PIN_MIX: describePin(p, &mix, PIN_DIR_IN, PIN_TYPE_AUDIO, "Mix", "-5", "5,-5,5,-5"); break;
    case PIN_MUL: describePin(p, &mul, PIN_DIR_IN, PIN_TYPE_AUDIO, "Mul to in", "10"); break;
    case PIN_OUT: describePin(p, &out, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out"); break;
    case PIN_ON: describePin(p, &on, PIN_DIR_IN, PIN_TYPE_LIST, "On", "1", "off=0,on=1"); break;
    default: return false;
    }
    return true;
}

}  // namespace zq::mixer
