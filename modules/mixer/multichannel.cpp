/*
 * Runs the crossfade for many channels, handing each channel's buffers to the kernel for the
 * chosen width. open sizes the pin table that connect fills and run reads, so it comes first.
 */
#include "multichannel.h"

namespace zq::mixer {

Multichannel::Multichannel(int width) : width_(width) {}

void Multichannel::open(float, int32_t, int32_t channels) { pins_.resize(PIN_ON + 1, channels); }

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t, int32_t, int16_t) {}

void Multichannel::reset() {}

void Multichannel::run(int32_t count) {
    // Width 1 is the fallback for every width without a kernel chosen below.
    auto kernel = &LaneKernels<1>::mix;
    if (width_ == 4) kernel = &LaneKernels<4>::mix;
#if ZQ_HAVE_LANES_8
    if (width_ == 8) kernel = &LaneKernels<8>::mix;
#endif
    for (int c = 0; c < pins_.channels(); ++c)
        kernel(pins_.at(PIN_IN, c), pins_.at(PIN_MIX, c), pins_.at(PIN_MUL, c),
               pins_.at(PIN_OUT, c), count);
}

}  // namespace zq::mixer
