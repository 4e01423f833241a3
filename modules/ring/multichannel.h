// Many channels of "ZQ-VUVA ZQPM" with the same or per-channel controls,
// each channel bit for bit what the module computes for it alone. The
// filter memories run side by side in lanes, one channel per lane; the tone
// coefficients ("EQ" through the pitch table) are worked out once per
// sample for all channels that share "EQ", or per channel where it differs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "planar.h"
#include "ring.h"

namespace zq::ring {

// One channel's memory, as the module keeps it.
struct ChannelState {
    Memories memories;
    float eqLast = 0.0f;
    float coefIn = 0.0f;
    float coefOut = 0.0f;
    float voiceLast = 0.0f;
};

// One group of channels for `count` samples from 0.
struct LaneJob {
    int lanes;
    Memories* memories[dsp::MAX_LANES];
    const float* in1[dsp::MAX_LANES];
    const float* in2[dsp::MAX_LANES];
    const float* level[dsp::MAX_LANES];
    const float* coefIn[dsp::MAX_LANES];  // per sample
    const float* coefOut[dsp::MAX_LANES];
    bool levelShared;
    bool coefShared;
    float* out[dsp::MAX_LANES];
    int32_t count;
};

// The ring routine over W lanes, compiled once per width (lane_kernels.cpp).
template <int W>
struct LaneKernels {
    static void ring(const LaneJob& job);
};

class Multichannel {
public:
    explicit Multichannel(int width);

    void open(float sampleRate, int32_t blockSize, int32_t channels);
    void connect(int32_t pin, int32_t channel, float* buffer);
    void connectShared(int32_t pin, float* buffer);
    // "On A" or "On B": a channel with either off is silent and its memories
    // are cleared, as in the module.
    void setList(int32_t pin, int32_t channel, int16_t value);
    // "Voice" steps to `value`: a rise from 0 or below starts clean.
    void stepInput(int32_t pin, int32_t channel, float value);
    void run(int32_t count);
    void reset();

private:
    void regroup();
    void applyLists(size_t c);

    int width_;
    int32_t blockSize_ = 0;
    std::unique_ptr<float[]> table_;
    std::vector<ChannelState> states_;
    std::vector<int16_t> onA_;
    std::vector<int16_t> onB_;
    std::vector<float> coefs_;  // per channel: blockSize "In" coefficients, then "Out"
    dsp::PlanarPins pins_;
    std::vector<dsp::ChannelGroup> groups_;
};

}  // namespace zq::ring
