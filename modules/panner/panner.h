// "ZQ RivID": a constant-power panner. In mono mode it pans the sum of its
// two weighted inputs between the outputs; in stereo mode it turns the pair
// from straight through (pan 0) over a mono mix (pan 0.5) to swapped
// channels (pan 1). "Level" scales everything and decides whether it runs.
#pragma once

#include <cstdint>

#include "module_base.h"

namespace zq::panner {

enum PinIndex : int32_t {
    PIN_IN_L = 0,
    PIN_IN_R = 1,
    PIN_LEVEL = 2,
    PIN_PAN = 3,
    PIN_OUT_L = 4,
    PIN_OUT_R = 5,
    PIN_MUL_L = 6,
    PIN_MUL_R = 7,
    PIN_STEREO = 8,
};

// Quarter-wave sine and cosine, element i at the angle i/10000 of a quarter
// turn for i = 0 .. 10000, shared by every instance. The last element is
// read with weight 0 only.
inline constexpr const char* SIN_TABLE_NAME = "PAN_SIN";
inline constexpr const char* COS_TABLE_NAME = "PAN_COS";
inline constexpr int32_t PAN_TABLE_COUNT = 10002;
inline constexpr float PAN_SCALE = 10000.0f;

// Fills elements 0 .. 10000 of both tables.
void fillPanTables(float* sine, float* cosine);

// Added to the lower table entry of every gain read.
inline constexpr float GAIN_OFFSET = 0.0000001f;
// lastPan is set this far below the present pan to force new gains.
inline constexpr float PAN_OFFSET = 0.00001f;

// A table position: entry index and the weight of the entry above it.
struct PanPoint {
    int32_t index;
    float fraction;
};

// Pan 0 .. 1 covers the tables; 1 and above read the top entry, below 0
// the bottom one. A NaN reads the bottom one too, so the index stays inside
// the tables for every float.
inline PanPoint panPoint(float pan) {
    const float q = pan >= 1.0f ? 1.0f : (pan >= 0.0f ? pan : 0.0f);
    const float x = q * PAN_SCALE;
    const auto i = static_cast<int32_t>(x);
    return {i, x - static_cast<float>(i)};
}

// (T[i+1] - T[i]) * f + (T[i] + 1e-7)
inline float panRead(const float* table, PanPoint at) {
    const float low = table[at.index];
    return (table[at.index + 1] - low) * at.fraction + (low + GAIN_OFFSET);
}

// The gains and the pan sample they were computed for (raw, before the
// limit to 0 .. 1).
struct Gains {
    float lastPan = 0.0f;
    float gainL = 0.0f;  // from the cosine
    float gainR = 0.0f;  // from the sine
};

// New gains only when the pan sample changes; a NaN always counts as one.
inline void followPan(Gains& g, const float* sine, const float* cosine, float pan) {
    if (pan == g.lastPan) return;
    g.lastPan = pan;
    const PanPoint at = panPoint(pan);
    g.gainL = panRead(cosine, at);
    g.gainR = panRead(sine, at);
}

// The two outputs of one sample (float), or of lanes of samples.
template <class T>
struct OutputPairOf {
    T left;
    T right;
};
using OutputPair = OutputPairOf<float>;

// Mono: both gains on the weighted mix, m = (r + l) * level.
template <class T>
inline OutputPairOf<T> panMono(T gainL, T gainR, T l, T r, T level) {
    const T m = (r + l) * level;
    return {gainL * m, gainR * m};
}

// Stereo: each side keeps itself by the cosine gain and takes the other
// side by the sine gain.
template <class T>
inline OutputPairOf<T> turnStereo(T gainL, T gainR, T l, T r, T level) {
    return {((gainR * r) + (gainL * l)) * level, ((gainR * l) + (gainL * r)) * level};
}

class Module final : public ModuleBase {
public:
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // Pans the mix of both inputs.
    void processMono(int32_t start, int32_t count);
    // Turns the stereo pair.
    void processStereo(int32_t start, int32_t count);
    // Writes silence and asks to sleep after one block size of samples.
    void idleRoutine(int32_t start, int32_t count);

    // For tests and tools that look inside.
    const float* sineTable() const { return sinTable; }
    const float* cosineTable() const { return cosTable; }
    const Gains& currentGains() const { return gains; }

private:
    // Obtains "PAN_SIN" and "PAN_COS" (ModuleBase::obtainSharedTables) and
    // fills them when they are new, or private copies when the host hands
    // out none. False when memory for those ran out: open stops.
    bool obtainTables();
    void forceGainUpdate();

    // Follows "Pan" and hands each sample's weighted inputs, "Level" and
    // gains to Mix for both outputs.
    template <OutputPair (*Mix)(float, float, float, float, float)>
    void panBlock(int32_t start, int32_t count);

    // Value variables, written by the host.
    int16_t stereo = 0;
    float* inL = nullptr;
    float* inR = nullptr;
    float* level = nullptr;
    float* pan = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    float* mulL = nullptr;
    float* mulR = nullptr;

    // The host's tables, or this instance's private copies.
    float* sinTable = nullptr;
    float* cosTable = nullptr;
    int32_t idleSamplesLeft = 0;
    Gains gains;
};

}  // namespace zq::panner
