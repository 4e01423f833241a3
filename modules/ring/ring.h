// "ZQ-VUVA ZQPM": multiplies its two inputs at twice the sample rate, between
// half-band allpass resamplers, limits the products and shapes the tone with
// a lowpass on both inputs and a highpass on the output ("EQ").
#pragma once

#include <cstdint>

#include "limit.h"
#include "module_base.h"
#include "state_check.h"
#include "table_read.h"

namespace zq::ring {

enum PinIndex : int32_t {
    PIN_IN1 = 0,
    PIN_IN2 = 1,
    PIN_OUT = 2,
    PIN_LEVEL = 3,
    PIN_ON_A = 4,
    PIN_ON_B = 5,
    PIN_VOICE = 6,
    PIN_EQ = 7,
};

// One-pole lowpass coefficients, element i for the cutoff
// 440 * 2^(i/1000 - 5) Hz (13.75 Hz .. 14080 Hz over i = 0 .. 10000), shared
// by every instance that runs at the same sample rate. The last element is
// read with weight 0 only.
inline constexpr const char* PITCH_TABLE_NAME = "ZQ-SE-VUVA-ZQPM-p6";
inline constexpr int32_t PITCH_TABLE_COUNT = 10002;

// Fills elements 0 .. 10000 for `sampleRate`.
void fillPitchTable(float* table, float sampleRate);

// The two allpass coefficients: 0.5 * (A1(z^2) + z^-1 * A2(z^2)) with
// Ak(z) = (Kk + z^-1) / (1 + Kk * z^-1) is a half-band lowpass at the doubled
// rate, 3 dB down at the base rate's Nyquist frequency.
inline constexpr float K1 = 0.23647103f;
inline constexpr float K2 = 0.71454215f;

// Scale of a product before the limit, and the limit itself.
inline constexpr float PRODUCT_GAIN = 1.2f;
inline constexpr float PRODUCT_LIMIT = 8.0f;

// Adding and then subtracting EPS rounds magnitudes below about 5e-26 to
// zero, so nothing that passes through it is subnormal.
inline constexpr float EPS = 1.0e-18f;

template <class T>
inline T flushTiny(T v) {
    return (v + EPS) - EPS;
}

// Whether a "Voice" step from `last` to `now` starts a new voice: the
// memories are cleared, so it starts clean.
inline bool startsVoice(float last, float now) { return last <= 0.0f && now > 0.0f; }

// The tone coefficient at table position v, 0 .. 1 covering the table. A NaN
// position reads element 0, like one below the range.
inline float toneCoefficient(const float* table, float v) {
    return dsp::read(table, PITCH_TABLE_COUNT, dsp::limit(v, 0.0f, 1.0f));
}

// The two tone coefficients of "EQ" q: the input's at 2 q, the output's at
// 2 q - 1.
inline void tuneTo(const float* table, float q, float& coefIn, float& coefOut) {
    coefIn = toneCoefficient(table, 2.0f * q);
    coefOut = toneCoefficient(table, 2.0f * q - 1.0f);
}

// s = (s - x) * c + x
template <class T>
inline T onePole(T& s, T c, T x) {
    s = (s - x) * c + x;
    return s;
}

// A first-order allpass section (K + z^-1) / (1 + K * z^-1) and its memory,
// for one channel (float) or one per lane.
template <class T>
struct AllpassOf {
    T lastIn = 0.0f;
    T lastOut = 0.0f;
};
using Allpass = AllpassOf<float>;

// y = (x - y[-1]) * K + x[-1]
template <class T>
inline T allpassStep(AllpassOf<T>& s, float k, T x) {
    const T y = (x - s.lastOut) * k + s.lastIn;
    s.lastIn = x;
    s.lastOut = y;
    return y;
}

// Every filter memory of the signal path; clearing the module zeroes them all.
template <class T>
struct MemoriesOf {
    T lp1 = 0.0f;                             // input lowpass on the first "In"
    T lp2 = 0.0f;                             // input lowpass on the second "In"
    AllpassOf<T> up1K1, up1K2, up2K1, up2K2;  // interpolators, per input and branch
    AllpassOf<T> downK2;                      // decimator branch of the first product of each pair
    AllpassOf<T> downK1;                      // decimator branch of the second
    T lpOut = 0.0f;                           // the lowpass that the output highpass subtracts
};
using Memories = MemoriesOf<float>;

// Whether every memory is usable (dsp/state_check.h): a NaN, an infinity or
// an absurd value in one of them would stay in the path until the memories
// are cleared.
inline bool isUsable(const Memories& m) {
    return dsp::allUsable(m.lp1, m.lp2, m.up1K1.lastIn, m.up1K1.lastOut, m.up1K2.lastIn,
                          m.up1K2.lastOut, m.up2K1.lastIn, m.up2K1.lastOut, m.up2K2.lastIn,
                          m.up2K2.lastOut, m.downK2.lastIn, m.downK2.lastOut, m.downK1.lastIn,
                          m.downK1.lastOut, m.lpOut);
}

// One sample of each input through the whole path: input lowpass, doubling
// of the rate, limited products, halving of the rate, output highpass.
template <class T>
inline T ringStep(MemoriesOf<T>& m, T coefIn, T coefOut, T x1, T x2, T level) {
    const T a = flushTiny(onePole(m.lp1, coefIn, x1));
    const T b = flushTiny(onePole(m.lp2, coefIn, x2));
    // (a1, a2) and (b1, b2): the two samples at the doubled rate.
    const T a1 = allpassStep(m.up1K1, K1, a);
    const T a2 = allpassStep(m.up1K2, K2, a);
    const T b1 = allpassStep(m.up2K1, K1, b);
    const T b2 = allpassStep(m.up2K2, K2, b);
    const T w = dsp::limit(((b1 * a1) * level) * PRODUCT_GAIN, -PRODUCT_LIMIT, PRODUCT_LIMIT);
    const T x = dsp::limit(((b2 * a2) * level) * PRODUCT_GAIN, -PRODUCT_LIMIT, PRODUCT_LIMIT);
    const T d = allpassStep(m.downK2, K2, w) + allpassStep(m.downK1, K1, x);
    const T low = onePole(m.lpOut, coefOut, d);
    return flushTiny(d - low);
}

class Module final : public ModuleBase {
public:
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // Computes "Out" from both "In", "Level" and "EQ". A block that leaves a
    // NaN, an infinity or an absurd value in the memories clears them, so the next block
    // starts clean.
    void processRing(int32_t start, int32_t count);
    // Writes silence, announces a step on "Out" and asks to sleep after one
    // block size of samples.
    void processSilent(int32_t start, int32_t count);

    // For tests and tools that look inside.
    const float* pitchTable() const { return tablePitch; }
    float inputCoefficient() const { return coefIn; }
    float outputCoefficient() const { return coefOut; }

private:
    // Obtains the pitch table (ModuleBase::obtainSharedTables) and fills it
    // when it is new, or a private copy when the host hands out none. False
    // when memory for that ran out: open stops.
    bool buildTables();
    void clearState();

    // Value variables, written by the host.
    float* in1Buf = nullptr;
    float* in2Buf = nullptr;
    float* outBuf = nullptr;
    float* levelBuf = nullptr;
    float* voiceBuf = nullptr;
    float* eqBuf = nullptr;
    int16_t onA = 0;
    int16_t onB = 0;

    float* tablePitch = nullptr;  // the host's table, or this instance's private copy

    int32_t idleSamplesLeft = 0;
    float voiceLast = 0.0f;  // the first "Voice" event compares with 0
    float eqLast = 0.0f;     // the "EQ" sample coefIn and coefOut belong to
    float coefIn = 0.0f;
    float coefOut = 0.0f;
    Memories memories;
};

}  // namespace zq::ring
