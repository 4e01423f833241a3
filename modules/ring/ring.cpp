#include "ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace zq::ring {

void fillPitchTable(float* table, float sampleRate) {
    const float r = 1.0f / sampleRate;
    for (int32_t i = 0; i <= 10000; ++i) {
        const float octaves = static_cast<float>(i) * 0.001f - 5.0f;
        const auto ratio = static_cast<float>(std::pow(2.0, static_cast<double>(octaves)));
        // c = -2 pi f / rate with f = 440 * ratio; the coefficient is exp(c).
        const float c = ((ratio * 440.0f) * r) * -6.2831855f;
        table[i] = static_cast<float>(std::exp(static_cast<double>(c)));
    }
}

void Module::buildTables() {
    const bool isNew =
        requestSharedTable(&tablePitch, PITCH_TABLE_COUNT, PITCH_TABLE_NAME, getSampleRate());
    if (tablePitch == nullptr) {
        // The host gave no table (no host callback, or no shared tables):
        // the instance keeps one of its own, zeroed so that the last element
        // is a finite 0. If even that cannot be had the module stays silent.
        ownTable.reset(new (std::nothrow) float[PITCH_TABLE_COUNT]());
        tablePitch = ownTable.get();
        if (tablePitch != nullptr) fillPitchTable(tablePitch, getSampleRate());
    } else if (isNew) {
        fillPitchTable(tablePitch, getSampleRate());
    }
}

void Module::clearState() { memories = Memories{}; }

void Module::open() {
    buildTables();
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
        if (now != voiceLast) {  // a NaN always differs
            if (voiceLast <= 0.0f && now > 0.0f) clearState();  // a new voice starts clean
            voiceLast = now;
        }
    }

    // Without any table (see buildTables) the module cannot run and stays silent.
    if (onA > 0 && onB > 0 && tablePitch != nullptr) {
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
            cIn = toneCoefficient(table, 2.0f * q);
            cOut = toneCoefficient(table, 2.0f * q - 1.0f);
        }
        y[k] = ringStep(m, cIn, cOut, x1[k], x2[k], level[k]);
    }
    eqLast = eqSeen;
    coefIn = cIn;
    coefOut = cOut;
    if (isUsable(m)) memories = m;
    else clearState();
}

void Module::processSilent(int32_t start, int32_t count) {
    std::fill_n(outBuf + start, count, 0.0f);
    // Announced on every call; an instance without pins (no host) has no
    // "Out" to announce on.
    if (pinCount() > PIN_OUT) getPin(PIN_OUT)->sendState(getSampleClock(), STATE_STEP);
    countDownToSleep(idleSamplesLeft, count);
}

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN1:
        describePin(p, &in1Buf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0");
        break;
    case PIN_IN2:
        describePin(p, &in2Buf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0");
        break;
    case PIN_OUT:
        describePin(p, &outBuf, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out");
        break;
    case PIN_LEVEL:
        describePin(p, &levelBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Level", "10");
        break;
    case PIN_ON_A:
        describePin(p, &onA, PIN_DIR_IN, PIN_TYPE_LIST, "On A", "1", "off=0,on=1");
        break;
    case PIN_ON_B:
        describePin(p, &onB, PIN_DIR_IN, PIN_TYPE_LIST, "On B", "1", "off=0,on=1");
        break;
    case PIN_VOICE:
        describePin(p, &voiceBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Voice", "0");
        break;
    case PIN_EQ:
        describePin(p, &eqBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "EQ", "5");
        break;
    default:
        return false;
    }
    return true;
}

}  // namespace zq::ring
