#include "filter.h"

#include <array>
#include <string>
#include <tuple>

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
    openFamilies(tables_, getSampleRate());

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
    // "Voice" is sampled only at its own events.
    if (pin->index() == PIN_VOICE) takeVoice(getPin(PIN_VOICE)->valueNow());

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

void Module::openFamilies(const FilterTables& tables, float sampleRate) {
    std::apply([&](auto&... family) { (family.open(tables, sampleRate), ...); }, families_);
}

void Module::takeVoice(float voice) {
    if (voice != voiceLast) {
        if (voiceLast <= 0.0f && voice > 0.0f) resetFilter();
        voiceLast = voice;
    }
}

void Module::resetFilter() {
    // The watch starts with NaN, which no sample equals, so every mode
    // recomputes its coefficients on its next sample, whatever the controls hold.
    // Coefficients stay: the next step renews them.
    watch = {};
    std::apply([](auto&... family) { (family.reset(), ...); }, families_);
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
