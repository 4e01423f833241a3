/*
 * Runs many ring modulator channels side by side in lanes. open sizes the per-channel state,
 * connect and connectShared name the buffers, and setList and stepInput change switches and
 * memories between runs. regroup groups the channels by whether both switches are on, so that run
 * can treat a group as a whole: it writes silence, or fills one LaneJob and hands it to the kernel
 * for the width. Before the kernel, followEq turns "EQ" into per-sample coefficients in coefs_,
 * once for a group whose channels agree.
 */
#include "multichannel.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace zq::ring {

namespace {

// Widths other than 8 and 4 fall to the scalar kernel; in a build without 8-wide lanes that
// includes 8.
void (*ringKernel(int width))(const LaneJob&) {
#if ZQ_HAVE_LANES_8
    if (width == 8) return &LaneKernels<8>::ring;
#endif
    if (width == 4) return &LaneKernels<4>::ring;
    return &LaneKernels<1>::ring;
}

constexpr int32_t PIN_COUNT = PIN_EQ + 1;

// The module's coefficient loop: new coefficients whenever "EQ" differs from
// the sample they belong to (a NaN always differs).
void followEq(const float* table, const float* eq, int32_t count, ChannelState& s, float* cIn,
              float* cOut) {
    float eqSeen = s.eqLast;
    float ci = s.coefIn;
    float co = s.coefOut;
    for (int32_t k = 0; k < count; ++k) {
        const float q = eq[k];
        if (q != eqSeen) {
            eqSeen = q;
            tuneTo(table, q, ci, co);
        }
        cIn[k] = ci;
        cOut[k] = co;
    }
    // Kept for the next block: if it begins with the same "EQ" value, the stored coefficients
    // serve without a table read.
    s.eqLast = eqSeen;
    s.coefIn = ci;
    s.coefOut = co;
}

bool sameCoefficientState(const ChannelState& a, const ChannelState& b) {
    // eqLast is compared by its bits because reset makes it a NaN, which == would call different
    // even from itself.
    return std::memcmp(&a.eqLast, &b.eqLast, sizeof(float)) == 0 && a.coefIn == b.coefIn &&
           a.coefOut == b.coefOut;
}

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

void Multichannel::open(float sampleRate, int32_t blockSize, int32_t channels) {
    blockSize_ = blockSize;
    table_ = std::make_unique<float[]>(PITCH_TABLE_COUNT);
    fillPitchTable(table_.get(), sampleRate);
    states_.assign(static_cast<size_t>(channels), ChannelState{});
    onA_.assign(static_cast<size_t>(channels), 1);
    onB_.assign(static_cast<size_t>(channels), 1);
    // Two arrays of blockSize floats per channel: with a block of 64, channel 3 has its input
    // coefficients from 2 * 64 * 3 = 384 and its output coefficients from 448.
    coefs_.assign(2 * static_cast<size_t>(blockSize) * static_cast<size_t>(channels), 0.0f);
    pins_.resize(PIN_COUNT, channels);
    reset();
    regroup();
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

// Clears the filter memories only; eqLast and the coefficients depend on "EQ" alone and stay.
void Multichannel::applyLists(size_t c) {
    if (!(onA_[c] > 0 && onB_[c] > 0)) states_[c].memories = Memories{};
}

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    // Any pin other than "On A" is taken as "On B", so the caller must pass one of these two.
    std::vector<int16_t>& list = pin == PIN_ON_A ? onA_ : onB_;
    for (size_t c = 0; c < list.size(); ++c) {
        if (channel >= 0 && static_cast<int32_t>(c) != channel) continue;
        list[c] = value;
        applyLists(c);
    }
    // The groups must follow at once, because run looks only at the first channel of a group to
    // choose between silence and the kernel.
    regroup();
}

void Multichannel::stepInput(int32_t pin, int32_t channel, float value) {
    if (pin != PIN_VOICE) return;
    for (size_t c = 0; c < states_.size(); ++c) {
        if (channel >= 0 && static_cast<int32_t>(c) != channel) continue;
        ChannelState& s = states_[c];
        if (value != s.voiceLast) {
            // After a NaN no voice starts: NaN <= 0 is false, so a step from NaN to 1 is stored
            // but clears nothing.
            if (startsVoice(s.voiceLast, value)) s.memories = Memories{};
            s.voiceLast = value;
        }
        applyLists(c);
    }
}

void Multichannel::regroup() {
    std::vector<int32_t> keys;
    for (size_t c = 0; c < onA_.size(); ++c) keys.push_back(onA_[c] > 0 && onB_[c] > 0 ? 1 : 0);
    groups_ = dsp::groupChannels(keys, width_);
}

void Multichannel::reset() {
    for (ChannelState& s : states_) {
        s = ChannelState{};
        // A NaN differs from every sample, so the first sample sets the tone.
        s.eqLast = std::numeric_limits<float>::quiet_NaN();
    }
}

void Multichannel::run(int32_t count) {
    const auto kernel = ringKernel(width_);
    const auto block = static_cast<size_t>(blockSize_);
    for (const dsp::ChannelGroup& g : groups_) {
        const auto first = static_cast<size_t>(g.channel[0]);
        if (!(onA_[first] > 0 && onB_[first] > 0)) {
            for (int i = 0; i < g.lanes; ++i) {
                float* out = pins_.at(PIN_OUT, g.channel[i]);
                for (int32_t k = 0; k < count; ++k) out[k] = 0.0f;
            }
            continue;
        }
        LaneJob job{};
        job.lanes = g.lanes;
        job.count = count;
        job.levelShared = pins_.sharedIn(PIN_LEVEL, g);
        bool coefShared = pins_.sharedIn(PIN_EQ, g);
        // One "EQ" buffer is not enough to share coefficients. A channel that was silent has not
        // followed "EQ", so its state may lag behind the others.
        for (int i = 1; i < g.lanes && coefShared; ++i)
            coefShared =
                sameCoefficientState(states_[first], states_[static_cast<size_t>(g.channel[i])]);
        job.coefShared = coefShared;
        for (int i = 0; i < g.lanes; ++i) {
            const auto c = static_cast<size_t>(g.channel[i]);
            ChannelState& s = states_[c];
            job.memories[i] = &s.memories;
            job.in1[i] = pins_.at(PIN_IN1, g.channel[i]);
            job.in2[i] = pins_.at(PIN_IN2, g.channel[i]);
            job.level[i] = pins_.at(PIN_LEVEL, g.channel[i]);
            job.out[i] = pins_.at(PIN_OUT, g.channel[i]);
            float* cIn = coefs_.data() + 2 * block * c;
            if (i == 0 || !coefShared) {
                followEq(table_.get(), pins_.at(PIN_EQ, g.channel[i]), count, s, cIn, cIn + block);
            } else {
                // The same coefficients as the first channel: its arrays, its state.
                const ChannelState& lead = states_[first];
                // Lane 0 has already run followEq, so this is its state at the end of the block,
                // and the next block can share again.
                s.eqLast = lead.eqLast;
                s.coefIn = lead.coefIn;
                s.coefOut = lead.coefOut;
                cIn = coefs_.data() + 2 * block * first;
            }
            job.coefIn[i] = cIn;
            job.coefOut[i] = cIn + block;
        }
        kernel(job);
    }
}

}  // namespace zq::ring
