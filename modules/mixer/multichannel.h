// Many channels of "ZQ ZuvI", each bit for bit what the module computes for
// it alone. The mix carries nothing from sample to sample, so each channel
// runs in lanes of consecutive samples.
#pragma once

#include <cstdint>
#include <vector>

#include "mixer.h"
#include "planar.h"

namespace zq::mixer {

// "Out" from "In", "Mix" and "Mul to in" for `count` samples of one channel.
template <int W>
struct LaneKernels {
    static void mix(const float* in, const float* mix, const float* mul, float* out, int32_t count);
};

class Multichannel {
public:
    explicit Multichannel(int width);

    void open(float sampleRate, int32_t blockSize, int32_t channels);
    void connect(int32_t pin, int32_t channel, float* buffer);
    void connectShared(int32_t pin, float* buffer);
    // "On" decides only what the module announces; the mix runs either way.
    void setList(int32_t pin, int32_t channel, int16_t value);
    void run(int32_t count);
    void reset();

private:
    int width_;
    dsp::PlanarPins pins_;
};

}  // namespace zq::mixer
