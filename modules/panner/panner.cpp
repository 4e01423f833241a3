#include "panner.h"

#include <cmath>
#include <limits>

namespace zq::panner {

void fillPanTables(float* sine, float* cosine) {
    for (int32_t i = 0; i <= 10000; ++i) {
        // The angle i/10000 of a quarter turn.
        const float a = ((static_cast<float>(i) * 0.0001f) * 3.1415927f) * 0.5f;
        sine[i] = static_cast<float>(std::sin(static_cast<double>(a)));
        cosine[i] = static_cast<float>(std::cos(static_cast<double>(a)));
    }
}

bool Module::obtainTables() {
    const SharedTableRequest tables[] = {{&sinTable, PAN_TABLE_COUNT, SIN_TABLE_NAME},
                                         {&cosTable, PAN_TABLE_COUNT, COS_TABLE_NAME}};
    const auto fill = [](ModuleBase& base) {
        auto& m = static_cast<Module&>(base);
        fillPanTables(m.sinTable, m.cosTable);
    };
    // The "PAN_COS" answer decides for the pair.
    const SharedTableGroup group[] = {{tables, -1.0f, fill, 1}};
    return obtainSharedTables(group);
}

// Makes the next processed sample compute new gains: lastPan goes just below
// the present pan. Where the offset is lost in rounding (pans of 256 and
// more, infinities) or no "Pan" can be read (no host), a NaN, which differs
// from every sample, takes its place.
void Module::forceGainUpdate() {
    const float now = pinCount() > PIN_PAN ? getPin(PIN_PAN)->valueNow()
                                           : std::numeric_limits<float>::quiet_NaN();
    gains.lastPan = now - PAN_OFFSET;
    if (gains.lastPan == now) gains.lastPan = std::numeric_limits<float>::quiet_NaN();
}

void Module::open() {
    if (!obtainTables()) return;
    ModuleBase::open();
    forceGainUpdate();
}

void Module::onPinStateChanged(Pin* pin) {
    // "Level" alone decides: streaming, or a present value above 0 (or NaN).
    Pin* levelPin = getPin(PIN_LEVEL);
    const bool running = levelPin->state() == STATE_STREAMING || !(levelPin->valueNow() <= 0.0f);
    const int32_t state = running ? STATE_STREAMING : STATE_STEP;
    getPin(PIN_OUT_L)->sendState(getSampleClock(), state);
    getPin(PIN_OUT_R)->sendState(getSampleClock(), state);

    if (!running) {
        forceGainUpdate();
        idleSamplesLeft = getBlockSize();
        setProcess(&routine<Module, &Module::idleRoutine>);
        return;
    }
    // Any other "Stereo" value keeps the routine in place.
    if (stereo == 0) setProcess(&routine<Module, &Module::processMono>);
    if (stereo == 1) setProcess(&routine<Module, &Module::processStereo>);
    if (pin->index() == PIN_STEREO) forceGainUpdate();
}

template <OutputPair (*Mix)(float, float, float, float, float)>
void Module::panBlock(int32_t start, int32_t count) {
    const float* xl = inL + start;
    const float* xr = inR + start;
    const float* ml = mulL + start;
    const float* mr = mulR + start;
    const float* lv = level + start;
    const float* p = pan + start;
    float* yl = outL + start;
    float* yr = outR + start;
    const float* sine = sinTable;
    const float* cosine = cosTable;

    Gains g = gains;
    for (int32_t k = 0; k < count; ++k) {
        followPan(g, sine, cosine, p[k]);
        // Every input of sample k is read before an output may overwrite it.
        const float l = xl[k] * ml[k];
        const float r = xr[k] * mr[k];
        const OutputPair y = Mix(g.gainL, g.gainR, l, r, lv[k]);
        yl[k] = y.left;
        yr[k] = y.right;
    }
    gains = g;
}

void Module::processMono(int32_t start, int32_t count) { panBlock<panMono<float>>(start, count); }

void Module::processStereo(int32_t start, int32_t count) {
    panBlock<turnStereo<float>>(start, count);
}

void Module::idleRoutine(int32_t start, int32_t count) {
    silenceThenSleep(idleSamplesLeft, start, count, {outL, outR});
}

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN_L:
        describePin(p, &inL, PIN_DIR_IN, PIN_TYPE_AUDIO, "In L", "0", nullptr, PIN_FLAG_HOSTHINT);
        break;
    case PIN_IN_R:
        describePin(p, &inR, PIN_DIR_IN, PIN_TYPE_AUDIO, "In R", "0", nullptr, PIN_FLAG_HOSTHINT);
        break;
    case PIN_LEVEL:
        describePin(p, &level, PIN_DIR_IN, PIN_TYPE_AUDIO, "Level", "0", nullptr,
                    PIN_FLAG_HOSTHINT);
        break;
    case PIN_PAN: describePin(p, &pan, PIN_DIR_IN, PIN_TYPE_AUDIO, "Pan", "0"); break;
    case PIN_OUT_L: describePin(p, &outL, PIN_DIR_OUT, PIN_TYPE_AUDIO, "PAN OutL"); break;
    case PIN_OUT_R: describePin(p, &outR, PIN_DIR_OUT, PIN_TYPE_AUDIO, "PAN OutR"); break;
    case PIN_MUL_L: describePin(p, &mulL, PIN_DIR_IN, PIN_TYPE_AUDIO, "Mul L", "0"); break;
    case PIN_MUL_R: describePin(p, &mulR, PIN_DIR_IN, PIN_TYPE_AUDIO, "Mul R", "0"); break;
    case PIN_STEREO:
        describePin(p, &stereo, PIN_DIR_IN, PIN_TYPE_LIST, "Stereo", "0", "Mono=0,Stereo=1");
        break;
    default: return false;
    }
    return true;
}

}  // namespace zq::panner
