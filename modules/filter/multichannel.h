// Many channels of "ZQ-LPF over" with the same or per-channel controls, each
// channel bit for bit what the module computes for it alone. Every channel
// keeps the module's own state (a Module that no host opens: its families,
// its watch of the controls); the tables are filled once and shared by the
// channels. Channels whose mode has a lane routine (lane_jobs.h) run side
// by side in lanes, each in the state of its own Module; every other mode
// runs the routine the module installs, channel by channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter.h"
#include "planar.h"

namespace zq::filter {

// What runChannels reuses from call to call.
struct ChannelScratch {
    std::vector<int32_t> keys;  // per channel, its lane routine
    std::vector<dsp::ChannelGroup> groups;
    std::vector<uint8_t> placed;
};

// Runs each of `channels` over samples start .. start + count - 1 of its own
// buffers with the routine it has installed; channels whose routines have
// the same lane routine run side by side in groups of `width` (1: one after
// another). Each channel computes exactly what its routine computes alone.
// The Modules may be the processor's own or instances a host runs in step.
// Once `scratch` has held as many channels, nothing allocates.
void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count, int width,
                 ChannelScratch& scratch);

class Multichannel {
public:
    // `width`: lanes per group, 1, 4 or 8 (a width compiled in,
    // multichannel/processor.h).
    explicit Multichannel(int width);
    ~Multichannel();

    // Fills the tables and gives every channel a clean state with "Mode" at
    // its default, its input streaming. Buffers hold at least blockSize
    // samples.
    void open(float sampleRate, int32_t blockSize, int32_t channels);
    // Audio pin `pin` of `channel` reads (or "Out" writes) `buffer`.
    void connect(int32_t pin, int32_t channel, float* buffer);
    // A control every channel reads from one buffer.
    void connectShared(int32_t pin, float* buffer);
    // "Mode" of one channel (-1: every channel): the filter starts clean and
    // runs the new mode's routine, as in the module; a value outside the list
    // keeps the routine it has.
    void setList(int32_t pin, int32_t channel, int16_t value);
    // "Voice" at its event on one channel (-1: every channel): a rise from
    // <= 0 to > 0 starts the filter clean.
    void stepInput(int32_t pin, int32_t channel, float value);
    // Samples 0 .. count - 1 of every connected buffer.
    void run(int32_t count);
    // Every channel's state as after open, its "Mode" kept.
    void reset();

private:
    int width_;
    // Holds the tables every channel reads (its private copies: no host).
    std::unique_ptr<Module> tables_;
    std::vector<std::unique_ptr<Module>> channels_;
    dsp::PlanarPins pins_;
    std::vector<Module*> running_;  // run's scratch
    ChannelScratch scratch_;
};

}  // namespace zq::filter
