// Many channels of "ZQ RivID", each bit for bit what the module computes
// for it alone. The gains follow "Pan" through the tables once per sample
// for all channels that share "Pan" (per channel where it differs); the
// panning itself carries nothing from sample to sample, so each channel
// runs in lanes of consecutive samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "panner.h"
#include "planar.h"

namespace zq::panner {

// One channel's samples: inputs, the gains of each sample, outputs.
struct LaneJob {
    const float* inL;
    const float* inR;
    const float* mulL;
    const float* mulR;
    const float* level;
    const float* gainL;
    const float* gainR;
    float* outL;
    float* outR;
    int32_t count;
};

template <int W>
struct LaneKernels {
    static void mono(const LaneJob& job);
    static void stereo(const LaneJob& job);
};

class Multichannel {
public:
    explicit Multichannel(int width);

    void open(float sampleRate, int32_t blockSize, int32_t channels);
    void connect(int32_t pin, int32_t channel, float* buffer);
    void connectShared(int32_t pin, float* buffer);
    // "Stereo": 0 mono, 1 stereo, any other value keeps the routine; a
    // change makes the next sample compute new gains, as in the module.
    void setList(int32_t pin, int32_t channel, int16_t value);
    void run(int32_t count);
    void reset();

private:
    int width_;
    int32_t blockSize_ = 0;
    std::unique_ptr<float[]> tables_;
    std::vector<Gains> gains_;
    std::vector<int16_t> routine_;    // 0 mono, 1 stereo
    std::vector<float> gainBuffers_;  // per channel: blockSize left gains, then right
    dsp::PlanarPins pins_;
};

}  // namespace zq::panner
