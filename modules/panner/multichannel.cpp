/*
 * Pans many channels in two steps per block: the gains of each sample go into gainBuffers_, then a
 * lane kernel applies them to the channel's inputs. The first step goes sample by sample because
 * followPan carries its state along; channels with the same "Pan" buffer and state can share its
 * result. open builds the tables and sizes all buffers, so it precedes connect and run.
 */
#include "multichannel.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace zq::panner {

namespace {

constexpr int32_t PIN_COUNT = PIN_STEREO + 1;

// The gains that force new ones on the next sample: a NaN differs from
// every "Pan" sample.
Gains fresh() {
    Gains g;
    g.lastPan = std::numeric_limits<float>::quiet_NaN();
    return g;
}

// Compares bytes because a NaN lastPan is unequal to itself under ==, which would keep freshly
// reset channels from ever sharing gains.
bool sameGains(const Gains& a, const Gains& b) { return std::memcmp(&a, &b, sizeof(Gains)) == 0; }

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

void Multichannel::open(float, int32_t blockSize, int32_t channels) {
    blockSize_ = blockSize;
    // make_unique zeroes the memory. That matters for element 10001 of each table, which
    // fillPanTables leaves alone: pan 1 reads it with weight 0, and the product is 0 only if the
    // element is finite.
    tables_ = std::make_unique<float[]>(2 * static_cast<size_t>(PAN_TABLE_COUNT));
    fillPanTables(tables_.get(), tables_.get() + PAN_TABLE_COUNT);
    gains_.assign(static_cast<size_t>(channels), fresh());
    routine_.assign(static_cast<size_t>(channels), 0);
    gainBuffers_.assign(2 * static_cast<size_t>(blockSize) * static_cast<size_t>(channels), 0.0f);
    pins_.resize(PIN_COUNT, channels);
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    if (pin != PIN_STEREO) return;
    for (size_t c = 0; c < routine_.size(); ++c) {
        // A negative channel number addresses all channels.
        if (channel >= 0 && static_cast<int32_t>(c) != channel) continue;
        if (value == 0 || value == 1) routine_[c] = value;
        gains_[c].lastPan = fresh().lastPan;
    }
}

void Multichannel::reset() {
    for (Gains& g : gains_) g = fresh();
}

void Multichannel::run(int32_t count) {
    auto mono = &LaneKernels<1>::mono;
    auto stereo = &LaneKernels<1>::stereo;
    if (width_ == 4) {
        mono = &LaneKernels<4>::mono;
        stereo = &LaneKernels<4>::stereo;
    }
#if ZQ_HAVE_LANES_8
    if (width_ == 8) {
        mono = &LaneKernels<8>::mono;
        stereo = &LaneKernels<8>::stereo;
    }
#endif
    const float* sine = tables_.get();
    const float* cosine = tables_.get() + PAN_TABLE_COUNT;
    const auto block = static_cast<size_t>(blockSize_);
    // The channel whose gains were worked out last, and its gains before
    // this block: a channel that reads the same "Pan" from the same state
    // has the same gains at every sample, so it takes them over.
    int lead = -1;
    // Copied before the lead's own loop moves its gains on, since later channels must match the
    // state at the start of the block.
    Gains leadBefore{};
    for (int c = 0; c < pins_.channels(); ++c) {
        const auto ch = static_cast<size_t>(c);
        const float* pan = pins_.at(PIN_PAN, c);
        // With a block size of 64, channel 2 has its left gains from element 256 and its right
        // gains from 320.
        float* gains = gainBuffers_.data() + 2 * block * ch;
        // Buffer addresses are compared, not samples: equal pans in separate buffers are worked
        // out separately.
        if (lead >= 0 && pins_.at(PIN_PAN, lead) == pan && sameGains(leadBefore, gains_[ch])) {
            gains = gainBuffers_.data() + 2 * block * static_cast<size_t>(lead);
            // The lead already holds its state after this block, which is where this channel's own
            // loop would have ended.
            gains_[ch] = gains_[static_cast<size_t>(lead)];
        } else {
            lead = c;
            leadBefore = gains_[ch];
            Gains g = gains_[ch];
            // count must not exceed the block size given to open, or the left gains would run into
            // the right ones.
            for (int32_t k = 0; k < count; ++k) {
                followPan(g, sine, cosine, pan[k]);
                gains[k] = g.gainL;
                gains[block + static_cast<size_t>(k)] = g.gainR;
            }
            gains_[ch] = g;
        }
        const LaneJob job{pins_.at(PIN_IN_L, c),  pins_.at(PIN_IN_R, c),
                          pins_.at(PIN_MUL_L, c), pins_.at(PIN_MUL_R, c),
                          pins_.at(PIN_LEVEL, c), gains,
                          gains + block,          pins_.at(PIN_OUT_L, c),
                          pins_.at(PIN_OUT_R, c), count};
        (routine_[ch] == 0 ? mono : stereo)(job);
    }
}

}  // namespace zq::panner
