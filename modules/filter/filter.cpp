#include "filter.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "modes.h"

namespace zq::filter {
namespace {

// The "Mode" list text, "name=value" per mode joined by commas, built from
// modeTable when the library is compiled.
constexpr size_t decimalDigits(int32_t v) { return v < 10 ? 1 : 1 + decimalDigits(v / 10); }

constexpr size_t modeListLength() {
    size_t n = 0;
    for (int32_t i = 0; i < MODE_COUNT; ++i)
        n += (i > 0 ? 1 : 0) + std::char_traits<char>::length(modeTable[i].name) + 1 +
             decimalDigits(i);
    return n;
}

constexpr auto MODE_LIST = [] {
    std::array<char, modeListLength() + 1> text{};  // zero-terminated
    size_t at = 0;
    for (int32_t i = 0; i < MODE_COUNT; ++i) {
        if (i > 0) text[at++] = ',';
        for (const char* c = modeTable[i].name; *c != '\0'; ++c) text[at++] = *c;
        text[at++] = '=';
        const size_t digits = decimalDigits(i);
        for (size_t d = 0, v = static_cast<size_t>(i); d < digits; ++d, v /= 10)
            text[at + digits - 1 - d] = static_cast<char>('0' + v % 10);
        at += digits;
    }
    return text;
}();

// The voltage-model curves, entry j at control value j / 10. fbCurve's last
// two entries depend on the sample rate and are set in open.
constexpr float TUNE_CURVE_A[CURVE_SIZE] = {-0.001f,    -0.001f,    -0.000907f, -0.000907f,
                                            -0.000873f, -0.000793f, -0.000633f, -0.000323f,
                                            0.00015f,   0.000644f,  -0.000317f, -0.000317f};
constexpr float TUNE_CURVE_B[CURVE_SIZE] = {0.000868f, 0.000868f,  0.000868f,  0.000465f,
                                            0.000049f, -0.000221f, -0.000334f, -0.000207f,
                                            0.000185f, 0.000645f,  -0.000317f, -0.000317f};
constexpr float FB_CURVE[CURVE_SIZE] = {0.174f, 0.174f, 0.174f, 0.174f, 0.174f, 0.173f,
                                        0.172f, 0.171f, 0.17f,  0.17f,  0.0f,   0.0f};
constexpr float OUT_CURVE[CURVE_SIZE] = {1.0f,  1.0f, 1.0f,  1.0f, 1.0f, 1.0f,
                                         1.05f, 1.1f, 1.05f, 1.0f, 0.5f, 0.5f};

// The "Rsv" level and make-up factors, entry j at Res j / 20: flat up to
// entry 16, then the level falls and the make-up rises.
constexpr float RSV_LEVEL[RSV_TABLE_SIZE] = {1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                             1.0f, 1.0f,  1.0f, 1.0f,  1.0f,   1.0f,  1.0f, 1.0f,
                                             1.0f, 0.75f, 0.5f, 0.25f, 0.125f, 0.125f};
constexpr float RSV_MAKEUP[RSV_TABLE_SIZE] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                              1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                              1.0f, 1.0f, 1.0f, 1.5f, 2.0f, 2.0f};

template <class T, size_t N>
void copyArray(T (&to)[N], const T (&from)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

}  // namespace

bool Module::getPinProperties(int32_t index, PinProperties* p) {
    switch (index) {
    case PIN_IN: describePin(p, &inBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "In", "0"); break;
    case PIN_CUTOFF: describePin(p, &cutoffBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Cutoff", "5"); break;
    case PIN_RES: describePin(p, &resBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Res", "0"); break;
    case PIN_OUT: describePin(p, &outBuf, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out", "0"); break;
    case PIN_MODE:
        describePin(p, &mode, PIN_DIR_IN, PIN_TYPE_LIST, "Mode", "0", MODE_LIST.data());
        break;
    case PIN_VOICE: describePin(p, &voiceBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "Voice", "0"); break;
    case PIN_SVF_POLES:
        describePin(p, &svfPolesBuf, PIN_DIR_IN, PIN_TYPE_AUDIO, "SVF Poles", "0");
        break;
    default: return false;
    }
    return true;
}

void Module::open() {
    ModuleBase::open();
    // Without a host there are no pins, and no event will ever reach the
    // handler: nothing to prepare, and the frame's empty routine stays.
    if (pinCount() < PIN_COUNT) return;

    if (!buildTables()) return;
    findPositionLimits();

    coefs2x = dsp::COEFS_2X;
    coefs4x = dsp::COEFS_4X;
    copyArray(tuneCurveA, TUNE_CURVE_A);
    copyArray(tuneCurveB, TUNE_CURVE_B);
    copyArray(fbCurve, FB_CURVE);
    copyArray(outCurve, OUT_CURVE);
    copyArray(rsvLevelTable, RSV_LEVEL);
    copyArray(rsvMakeupTable, RSV_MAKEUP);

    const bool highRate = getSampleRate() > 44100.0f;
    synthiGain = highRate ? 0.918f : 0.93f;
    fbCurve[CURVE_SIZE - 2] = fbCurve[CURVE_SIZE - 1] = highRate ? 0.179f : 0.18146f;

    // So that the first positive "Voice" counts as a rising edge.
    voiceLast = 0.0f;

    resetFilter();

    inputState = getPin(PIN_IN)->state();
    if (inputState < STATE_STREAMING && getPin(PIN_IN)->valueNow() == 0.0f) goIdle();
    if (inputState == STATE_STREAMING) {
        announceOutput(STATE_STREAMING);
        installModeRoutine();
    }
}

void Module::onPinStateChanged(Pin* pin) {
    // "Voice" is sampled only at its own events: a rise from <= 0 to > 0
    // restarts the filter.
    if (pin->index() == PIN_VOICE) {
        const float v = getPin(PIN_VOICE)->valueNow();
        if (v != voiceLast) {
            if (voiceLast <= 0.0f && v > 0.0f) resetFilter();
            voiceLast = v;
        }
    }

    // A held non-zero input keeps the routine running on the held value.
    inputStateNew = getPin(PIN_IN)->state();
    if (inputStateNew != inputState) {
        if (inputStateNew < STATE_STREAMING && getPin(PIN_IN)->valueNow() == 0.0f) {
            inputState = inputStateNew;
            goIdle();
        }
        if (inputStateNew == STATE_STREAMING) {
            inputState = STATE_STREAMING;
            resetFilter();
            announceOutput(STATE_STREAMING);
            installModeRoutine();
        }
    }

    // A mode chosen while the input is still waits for the input to stream.
    if (pin->index() == PIN_MODE && inputStateNew == STATE_STREAMING) {
        resetFilter();
        installModeRoutine();
    }
}

void Module::resetFilter() {
    // The watch starts with NaN, which no sample equals, so every mode
    // recomputes its coefficients on its next sample, whatever the controls hold.
    // Coefficients stay: the next step renews them.
    watch = {};
    ladder = {};
    plain = {};
    hp = {};
    onePole = {};
    sv = {};
    over2x = {};
    over4x = {};
}

void Module::installModeRoutine() {
    if (mode < 0 || mode >= MODE_COUNT) return;
    if (const ProcessRoutine routine = modeTable[mode].routine) setProcess(routine);
}

void Module::idleRoutine(int32_t start, int32_t count) {
    silenceThenSleep(idleSamplesLeft, start, count, {outBuf});
}

void Module::announceOutput(int32_t state) { getPin(PIN_OUT)->sendState(getSampleClock(), state); }

void Module::goIdle() {
    announceOutput(STATE_STEP);
    idleSamplesLeft = getBlockSize();
    setProcess(&routine<Module, &Module::idleRoutine>);
}

}  // namespace zq::filter
