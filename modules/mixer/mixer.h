// "ZQ ZuvI": crossfades between its input and the input multiplied by a
// second signal, with the crossfade position an audio-rate signal.
#pragma once

#include "module_base.h"

namespace zq::mixer {

enum PinIndex : int32_t { PIN_IN = 0, PIN_MIX = 1, PIN_MUL = 2, PIN_OUT = 3, PIN_ON = 4 };

// out = x + (g*x - x) * (m + 0.5), in float32 in exactly this order; T is
// float or float lanes (dsp/lanes.h).
template <class T>
inline T blend(T x, T m, T g) {
    T t = g * x;
    t = t - x;
    const T w = m + 0.5f;
    t = t * w;
    return t + x;
}

class Module final : public ModuleBase {
public:
    using ModuleBase::ModuleBase;
    ~Module() override = default;

    void onPinStateChanged(Pin* pin) override;
    void open() override;
    bool getPinProperties(int32_t index, PinProperties* properties) override;

    // Computes "Out" from "In", "Mix" and "Mul to in".
    void processMix(int32_t start, int32_t count);
    // processMix, then counts down one block size and asks to sleep.
    void processFinish(int32_t start, int32_t count);

private:
    // Value variables, written by the host.
    int16_t on;
    float* in;
    float* mix;
    float* mul;
    float* out;
    int32_t idleSamplesLeft;
};

}  // namespace zq::mixer
