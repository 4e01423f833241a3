// "ZQ-RIVU4": a waveshaping distortion. The magnitude of the driven signal is
// bent by one of three shared curves ("Sine", "-Exp", "Tanh") or passed
// through a plain gain stage ("None"), optionally at twice or four times the
// sample rate. Every control is an audio-rate input.
#pragma once

#include <cmath>
#include <cstdint>

#include "limit.h"
#include "module_base.h"
#include "oversampling.h"
#include "table_read.h"

namespace zq::distortion {

enum PinIndex : int32_t {
    PIN_IN = 0,
    PIN_DISTORTION = 1,
    PIN_LIMITER = 2,  // declared and never read; keeps the indexes behind it
    PIN_OUT = 3,
    PIN_SHAPE = 4,
    PIN_GAIN = 5,
    PIN_LEVEL = 6,
    PIN_SOFT = 7,
    PIN_BOOST_IN = 8,
    PIN_BOOST_OUT = 9,
    PIN_OVER = 10,
};

// Each shaping table holds its curve at t = i / 10000 for i = 0 .. 10000,
// plus the spare entry the interpolation reads with weight 0 at t = 1.
inline constexpr int32_t TABLE_COUNT = 10002;
inline constexpr int32_t TABLE_LAST = 10000;

// Fills entries 0 .. TABLE_LAST of "S_EXP", "S_PI", "S_EXP_INV" and "S_TANH".
void fillShapeTables(float* tableExp, float* tableSine, float* tableExpInv, float* tableTanh);

// This module's own 2x lowpass: like the filter module's, with its 3 dB point
// at 0.203 of the doubled rate. The 4x set is the shared one.
inline constexpr dsp::LowpassCoefs<float> COEFS_2X = {
    {0.0027072853f, 0.016243713f, 0.040609282f, 0.054145709f, 0.040609282f, 0.016243713f,
     0.0027072853f},
    {1.0f, -2.8881257f, 4.7420864f, -4.9320402f, 3.4011915f, -1.4654133f, 0.31720394f},
};

// The shaper S(x): moves the driven value x toward sign(x) * T(|x|) by the
// amount m * distortion, where m blends |x| (soft = 0) with the "S_EXP"
// curve of |x| (soft = 1). |x| is limited to 1, the end of the tables.
// T is float, or float lanes (dsp/lanes.h), each lane read from the tables
// at its own position.
//
// A NaN driven value is shaped as 0, as if it sat at the tables' first entry
// (where the table read puts a NaN position): the result is 0 rather than a
// NaN passed on to the output and into the decimation filter's history.
template <class T>
inline T shaper(const float* expCurve, const float* curve, T x, T soft, T distortion) {
    x = dsp::select(x != x, T(0.0f), x);
    const T s = dsp::select(x < 0.0f, T(-1.0f), T(1.0f));
    const T h = dsp::limit(dsp::absolute(x), 0.0f, 1.0f);
    const T a = dsp::read(expCurve, TABLE_COUNT, h);  // both tables at the same position
    const T b = dsp::read(curve, TABLE_COUNT, h);
    const T m = (a - h) * soft + h;
    return (m * distortion) * (b * s - x) + x;
}

// "Boost out" divides the output. At exactly 0 (either sign) the quotient is
// infinite or NaN, so the output is silent instead; every other value,
// however small, divides as written.
template <class T>
inline T silentAtZeroBoostOut(T boostOut, T out) {
    return dsp::select(boostOut == 0.0f, T(0.0f), out);
}

// Out = y / "Boost out" * "Gain" for a shaped value y.
template <class T>
inline T outputStage(T y, T boostOut, T gain) {
    return silentAtZeroBoostOut(boostOut, (y / boostOut) * gain);
}

// "Shape" = "None": Out = In * Boost in * Level * Gain / Boost out.
template <class T>
inline T gainStage(T in, T boostIn, T level, T gain, T boostOut) {
    const T y = ((in * boostIn) * level) * gain;
    return silentAtZeroBoostOut(boostOut, y / boostOut);
}

// The "Shape" and "over" choices that select a routine; a change of either
// while the module runs starts the oversampling filters clean.
inline bool startsClean(int32_t changedPin) {
    return changedPin == PIN_SHAPE || changedPin == PIN_OVER;
}

// The pin buffers of one process call, each from its first sample.
struct Block {
    const float* in;
    const float* boostIn;
    const float* level;
    const float* soft;
    const float* distortion;
    const float* gain;
    const float* boostOut;
    float* out;
};

// The oversampled routines' memory: the previous driven input and the
// histories of the two filters at each factor.
struct OversamplingState {
    float drivenPrev = 0.0f;
    dsp::LowpassState<float> up2x{};
    dsp::LowpassState<float> down2x{};
    dsp::LowpassState<double> up4x{};
    dsp::LowpassState<double> down4x{};
};

struct ChannelScratch;
class Module;

// Runs each of `channels` over samples start .. start + count - 1 of its own
// buffers with the routine it has installed; channels whose routines are the
// same shaped or oversampled routine run side by side in groups of `width`
// (multichannel.cpp). Each computes exactly what its routine computes alone.
// Once `scratch` has held as many channels, nothing allocates.
void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count, int width,
                 ChannelScratch& scratch);

class Module final : public ModuleBase {
public:
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // "Shape" = "None": Out = In * Boost in * Level * Gain / Boost out.
    void processNone(int32_t start, int32_t count);
    // The shaper with the curve in field Curve, at the sample rate, 2x and 4x.
    template <float* Module::*Curve>
    void processShaped(int32_t start, int32_t count);
    template <float* Module::*Curve>
    void processShapedX2(int32_t start, int32_t count);
    template <float* Module::*Curve>
    void processShapedX4(int32_t start, int32_t count);
    // Writes silence for one block size, then asks the host to sleep.
    void idleRoutine(int32_t start, int32_t count);

    // The routine for a "Shape" and "over" pair; null outside the list.
    static ProcessRoutine routineFor(int16_t shape, int16_t over);

private:
    friend void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count,
                            int width, ChannelScratch& scratch);

    // Obtains the four shared tables (ModuleBase::obtainSharedTables) and
    // fills them when "S_EXP" is new, or private copies when the host hands
    // out none. False when memory for those ran out: open stops.
    bool buildTables();
    // drivenPrev and every history of the four oversampling filters to 0;
    // also what an oversampled routine does after a block that left a NaN or
    // an infinity in them.
    void clearOversampling();

    // Every pin buffer from sample `start` on.
    Block blockAt(int32_t start) const;

    // One shaped routine at N times the rate, the curve and filters given.
    template <int N, class T>
    void shapeOversampled(const float* curve, const dsp::LowpassCoefs<T>& coefs,
                          dsp::LowpassState<T>& upState, dsp::LowpassState<T>& downState,
                          int32_t start, int32_t count);

    // Value variables, written by the host.
    float* inBuf = nullptr;
    float* distortionBuf = nullptr;
    float* limiterBuf = nullptr;
    float* outBuf = nullptr;
    float* gainBuf = nullptr;
    float* levelBuf = nullptr;
    float* softBuf = nullptr;
    float* boostInBuf = nullptr;
    float* boostOutBuf = nullptr;
    int16_t shape = 0;
    int16_t over = 0;

    int32_t idleSamplesLeft = 0;

    // Shared tables "S_EXP", "S_PI", "S_EXP_INV", "S_TANH": the host's, or
    // this instance's private copies.
    float* tableExp = nullptr;
    float* tableSine = nullptr;
    float* tableExpInv = nullptr;
    float* tableTanh = nullptr;

    dsp::LowpassCoefs<float> coefs2x{};
    dsp::LowpassCoefs<double> coefs4x{};
    OversamplingState oversampling;
};

}  // namespace zq::distortion
