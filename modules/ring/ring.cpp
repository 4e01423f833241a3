/*
 * Implements one ring modulator instance: its pitch table, its answers to pin events and its two
 * routines. open obtains the table first and starts silent; onPinStateChanged then installs
 * processRing while both "On A" and "On B" are above 0, and processSilent otherwise. processRing
 * works on local copies of the coefficients and memories and stores them at the end, so the signal
 * continues from call to call. It needs the table in place, since each new "EQ" value is looked up
 * there.
 */
#include "ring.h"

#include <cmath>
#include <limits>

namespace zq::ring {

void fillPitchTable(float* table, float sampleRate) {
    const float r = 1.0f / sampleRate;
    for (int32_t i = 0; i <= 10000; ++i) {
        // Element 5000 gives 0 octaves, ratio 1 and so 440 Hz; at a rate of 44100 its coefficient
        // is about exp(-0.0627) = 0.939.
        const float octaves = static_cast<float>(i) * 0.001f - 5.0f;
        const auto ratio = static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
        // c = -2 pi f / rate with f = 440 * ratio; the coefficient is exp(c).
        const float c = ((ratio * 440.0f) * r) * -6.2831855f;
        table[i] = static_cast<float>(std::exp(static_cast<double>(c)));
    }
}

bool Module::buildTables() {
    const SharedTableRequest table[] = {{&tablePitch, PITCH_TABLE_COUNT, PITCH_TABLE_NAME}};
    const auto fill = [](ModuleBase& base) {
        auto& m = static_cast<Module&>(base);
        // Writes through tablePitch, which must already point at the table's memory when the fill
        // is called.
        fillPitchTable(m.tablePitch, m.getSampleRate());
    };
    const SharedTableGroup group[] = {{table, getSampleRate(), fill}};
    return obtainSharedTables(group);
}

void Module::clearState() { memories = Memories{}; }

void Module::open() {
    // Must come first: without a table, neither the base class's open nor a routine is reached.
    if (!buildTables()) return;
    ModuleBase::open();
    clearState();
    // A NaN differs from every sample, so the first sample sets the tone.
    eqLast = std::numeric_limits<float>::quiet_NaN();
    idleSamplesLeft = getBlockSize();
    setProcess(&routine<Module, &Module::processSilent>);
}

void Module::onPinStateChanged(Pin* pin) {
    if (pin->index() == PIN_VOICE) {
        const float now = pin->valueNow();
        if (now != voiceLast) {                             // a NaN always differs
            if (startsVoice(voiceLast, now)) clearState();  // a new voice starts clean
            voiceLast = now;
        }
    }

    // Runs on an event of any pin, not just the switches. While both are on, the memories survive
    // it; while either is off, each event clears them and starts the idle count again.
    if (onA > 0 && onB > 0) {
        getPin(PIN_OUT)->sendState(getSampleClock(), STATE_STREAMING);
        setProcess(&routine<Module, &Module::processRing>);
    } else {
        clearState();
        idleSamplesLeft = getBlockSize();
        setProcess(&routine<Module, &Module::processSilent>);
    }
}

void Module::processRing(int32_t start, int32_t count) {
    const float* x1 = in1Buf + start;
    const float* x2 = in2Buf + start;
    const float* level = levelBuf + start;
    const float* eq = eqBuf + start;
    float* y = outBuf + start;
    const float* table = tablePitch;

    float eqSeen = eqLast;
    float cIn = coefIn;
    float cOut = coefOut;
    Memories m = memories;
    for (int32_t k = 0; k < count; ++k) {
        const float q = eq[k];
        // A NaN always differs; it reads element 0 for both coefficients,
        // so it acts as "EQ" 0.
        if (q != eqSeen) {
            eqSeen = q;
            tuneTo(table, q, cIn, cOut);
        }
        y[k] = ringStep(m, cIn, cOut, x1[k], x2[k], level[k]);
    }
    eqLast = eqSeen;
    coefIn = cIn;
    coefOut = cOut;
    // Tested once per call, so output after a bad sample may still carry it until the call ends.
    // The coefficients need no test: tuneTo limits the table position, whatever "EQ" holds.
    if (isUsable(m))
        memories = m;
    else
        clearState();
}

void Module::processSilent(int32_t start, int32_t count) {
    // Announced on every call; an instance without pins (no host) has no
    // "Out" to announce on.
    if (pinCount() > PIN_OUT) getPin(PIN_OUT)->sendState(getSampleClock(), STATE_STEP);
    silenceThenSleep(idleSamplesLeft, start, count, {outBuf});
}

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN1: describePin(p, &in1Buf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0"); break;
    case PIN_IN2: describePin(p, &in2Buf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0"); break;
    case PIN_OUT: describePin(p, &outBuf, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out"); break;
    case PIN_LEVEL: describePin(p, &levelBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Level", "10"); break;
    case PIN_ON_A:
        describePin(p, &onA, PIN_DIR_IN, PIN_TYPE_LIST, "On A", "1", "off=0,on=1");
        break;
    case PIN_ON_B:
        describePin(p, &onB, PIN_DIR_IN, PIN_TYPE_LIST, "On B", "1", "off=0,on=1");
        break;
    case PIN_VOICE: describePin(p, &voiceBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Voice", "0"); break;
    case PIN_EQ: describePin(p, &eqBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "EQ", "5"); break;
    // An index outside the eight pins leaves p untouched.
    default: return false;
    }
    return true;
}

}  // namespace zq::ring
