// Channels in planar buffers (one buffer per channel) as lane groups: which
// buffer each channel of a pin reads or writes, the groups of channels that
// run side by side, and the moves between planar buffers and lanes.
#pragma once

#include <cstdint>
#include <vector>

#include "lanes.h"

namespace zq::dsp {

// The most channels one lane group holds (8 floats in an AVX2 register).
inline constexpr int MAX_LANES = 8;

// Up to MAX_LANES channels run together: their indexes and how many.
struct ChannelGroup {
    int lanes = 0;
    int channel[MAX_LANES] = {};
};

// Every audio pin's buffer per channel. A control pin that every channel
// reads from the same buffer is shared: computed from once, broadcast to
// the lanes.
class PlanarPins {
public:
    void resize(int pins, int channels) {
        pins_ = pins;
        channels_ = channels;
        buffers_.assign(static_cast<size_t>(pins) * static_cast<size_t>(channels), nullptr);
    }
    int channels() const { return channels_; }

    float*& at(int pin, int channel) {
        return buffers_[static_cast<size_t>(pin) * static_cast<size_t>(channels_) +
                        static_cast<size_t>(channel)];
    }
    float* at(int pin, int channel) const {
        return buffers_[static_cast<size_t>(pin) * static_cast<size_t>(channels_) +
                        static_cast<size_t>(channel)];
    }
    void setShared(int pin, float* buffer) {
        for (int c = 0; c < channels_; ++c) at(pin, c) = buffer;
    }
    // Whether every channel of `group` reads the same buffer for `pin`.
    bool sharedIn(int pin, const ChannelGroup& group) const {
        for (int i = 1; i < group.lanes; ++i)
            if (at(pin, group.channel[i]) != at(pin, group.channel[0])) return false;
        return true;
    }
    // Whether every pin has a buffer on every channel.
    bool complete() const {
        for (float* b : buffers_)
            if (b == nullptr) return false;
        return true;
    }

private:
    int pins_ = 0;
    int channels_ = 0;
    std::vector<float*> buffers_;
};

// The channels 0 .. channels - 1 in groups of at most `width`, channels with
// equal keys together (in channel order), so that channels whose list choices
// select the same routine run side by side. Into `groups`, with `placed` as
// scratch: once both have held as many channels, nothing allocates.
inline void groupChannels(const std::vector<int32_t>& keys, int width,
                          std::vector<ChannelGroup>& groups, std::vector<uint8_t>& placed) {
    groups.clear();
    placed.assign(keys.size(), 0);
    for (size_t first = 0; first < keys.size(); ++first) {
        if (placed[first] != 0) continue;
        ChannelGroup g;
        for (size_t c = first; c < keys.size(); ++c) {
            if (placed[c] != 0 || keys[c] != keys[first]) continue;
            if (g.lanes == width) {
                groups.push_back(g);
                g = ChannelGroup{};
            }
            g.channel[g.lanes++] = static_cast<int>(c);
            placed[c] = 1;
        }
        groups.push_back(g);
    }
}

inline std::vector<ChannelGroup> groupChannels(const std::vector<int32_t>& keys, int width) {
    std::vector<ChannelGroup> groups;
    std::vector<uint8_t> placed;
    groupChannels(keys, width, groups, placed);
    return groups;
}

// Samples from .. from + n - 1 of `lanes` channel buffers into lane values
// out[0 .. n - 1] (L is float for one lane); lanes above `lanes` repeat lane 0 (their results are
// never stored).
template <class L>
inline void toLanes(const float* const* buffers, int lanes, int32_t from, int32_t n, L* out) {
    const float* b[laneWidth<L>];
    for (int i = 0; i < laneWidth<L>; ++i) b[i] = buffers[i < lanes ? i : 0] + from;
    for (int32_t k = 0; k < n; ++k) {
        L x{};
        for (int i = 0; i < laneWidth<L>; ++i) setLane(x, i, b[i][k]);
        out[k] = x;
    }
}

// The same control in every lane.
template <class L>
inline void broadcast(const float* buffer, int32_t from, int32_t n, L* out) {
    for (int32_t k = 0; k < n; ++k) out[k] = L(buffer[from + k]);
}

// Lane values in[0 .. n - 1] into samples from .. from + n - 1 of the
// first `lanes` channel buffers.
template <class L>
inline void fromLanes(const L* in, int lanes, int32_t from, int32_t n, float* const* buffers) {
    for (int i = 0; i < lanes; ++i) {
        float* b = buffers[i] + from;
        for (int32_t k = 0; k < n; ++k) b[k] = getLane(in[k], i);
    }
}

}  // namespace zq::dsp
