// Many channels of "ZQ-RIVU4" with the same or per-channel controls, each
// channel bit for bit what the module computes for it alone. The
// oversampled routines carry filter histories from sample to sample, so
// several channels run side by side in lanes (one register holds the same
// history value of 4 or 8 channels); "None" and the 1x shapes carry nothing,
// so each channel runs lanes of consecutive samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "distortion.h"
#include "planar.h"

namespace zq::distortion {

// The audio pins a routine reads, in the order of LaneJob::pins.
enum JobPin : int32_t {
    JOB_IN,
    JOB_BOOST_IN,
    JOB_LEVEL,
    JOB_SOFT,
    JOB_DISTORTION,
    JOB_GAIN,
    JOB_BOOST_OUT,
    JOB_PIN_COUNT
};

// One group of channels for one routine, `count` samples from `from`.
struct LaneJob {
    int lanes;
    OversamplingState* state[dsp::MAX_LANES];
    const float* pins[JOB_PIN_COUNT][dsp::MAX_LANES];
    bool shared[JOB_PIN_COUNT];  // every lane reads the same buffer
    float* out[dsp::MAX_LANES];
    const float* expCurve;
    const float* curve;
    int32_t from;
    int32_t count;
};

// The routines over W lanes, compiled once per width (lane_kernels.cpp).
template <int W>
struct LaneKernels {
    static void none(const LaneJob& job);
    static void shaped(const LaneJob& job);
    static void shapedX2(const LaneJob& job);
    static void shapedX4(const LaneJob& job);
};

// What runChannels reuses from call to call.
struct ChannelScratch {
    std::vector<int32_t> keys;  // per channel, its routine's lane key
    std::vector<dsp::ChannelGroup> groups;
    std::vector<uint8_t> placed;
};

class Multichannel {
public:
    // `width`: lanes per group, 1 (the module's own routines), 4 or 8 (a
    // width compiled in, multichannel/width.h).
    explicit Multichannel(int width);

    // Fills the tables and gives every channel a clean state, all lists at
    // their defaults ("None", "off"). Buffers hold at least blockSize samples.
    void open(float sampleRate, int32_t blockSize, int32_t channels);
    // Audio pin `pin` of `channel` reads (or "Out" writes) `buffer`.
    void connect(int32_t pin, int32_t channel, float* buffer);
    // A control every channel reads from one buffer.
    void connectShared(int32_t pin, float* buffer);
    // "Shape" or "over" of one channel (-1: every channel). A change starts
    // that channel's filters clean, as in the module.
    void setList(int32_t pin, int32_t channel, int16_t value);
    // Samples 0 .. count - 1 of every connected buffer.
    void run(int32_t count);
    // Every channel's state as after open.
    void reset();

    const OversamplingState& state(int32_t channel) const { return states_[channel]; }

private:
    void regroup();

    int width_;
    int32_t blockSize_ = 0;
    std::unique_ptr<float[]> tables_;
    std::vector<OversamplingState> states_;
    std::vector<int16_t> shape_;
    std::vector<int16_t> over_;
    dsp::PlanarPins pins_;
    std::vector<dsp::ChannelGroup> groups_;
};

}  // namespace zq::distortion
