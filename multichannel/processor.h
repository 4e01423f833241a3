// Many channels of one module in one processor, for rigs that render the
// same module with the same settings on many channels. Each channel's output
// is bit for bit what the module's .sem computes for that channel alone;
// channels run side by side in SIMD lanes (4 with SSE2, 8 with AVX2 where the
// processor has it), so C channels cost far less than C instances.
//
// Buffers are planar, one per channel and pin. A control pin may be given
// one buffer for every channel (shared) or a buffer per channel. The
// processors mirror the modules' own answers to list choices (a new
// "Shape" or "over" starts the distortion's filters clean, a rising "Voice"
// starts the ring modulator clean); stream states and sleep stay with the rig.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zq::multichannel {

// Lanes per group: 1 runs the modules' own scalar routines.
enum class Width : int { Scalar = 1, Sse2 = 4, Avx2 = 8 };

// The widths this build has and this processor runs, narrowest first.
std::vector<Width> availableWidths();
// The widest of them, decided once per process.
Width bestWidth();

class Processor {
public:
    virtual ~Processor() = default;

    // Every channel starts as a fresh instance opened at this rate and block
    // size: lists at their defaults, states clean. Buffers hold at least
    // blockSize samples.
    virtual void open(float sampleRate, int32_t blockSize, int32_t channels) = 0;
    // Audio pin `pin` (the module's pin index) of one channel reads, or an
    // output writes, `buffer`.
    virtual void connect(int32_t pin, int32_t channel, float* buffer) = 0;
    // Every channel reads audio input `pin` from one buffer.
    virtual void connectShared(int32_t pin, float* buffer) = 0;
    // A list pin's choice on one channel, or on every channel with -1, with
    // the module's own consequences of the change.
    virtual void setList(int32_t pin, int32_t channel, int16_t value) = 0;
    // A stepped value on an audio input that the module reads only at its
    // pin event (the ring modulator's and the filter's "Voice"), on one
    // channel or every (-1).
    virtual void stepInput(int32_t pin, int32_t channel, float value) = 0;
    // Samples 0 .. count - 1 (count <= blockSize) of every buffer.
    virtual void run(int32_t count) = 0;
    // Every channel as just after open, its list choices kept.
    virtual void reset() = 0;
};

// The processor of a module by deliverable name ("zq-rivu4", "zq-ring",
// "zq-rivid", "zq-zuvi", "zq-lpf-over") at a width from availableWidths().
// Null for any other name.
std::unique_ptr<Processor> makeProcessor(std::string_view deliverable, Width width = bestWidth());

}  // namespace zq::multichannel
