#include "multichannel.h"

#include <cstddef>

namespace zq::distortion {

namespace {

// The kernels of one width, or null where that width is not compiled in.
struct KernelSet {
    void (*none)(const LaneJob&);
    void (*shaped)(const LaneJob&);
    void (*shapedX2)(const LaneJob&);
    void (*shapedX4)(const LaneJob&);
};

template <int W>
constexpr KernelSet kernelsOf() {
    return {&LaneKernels<W>::none, &LaneKernels<W>::shaped, &LaneKernels<W>::shapedX2,
            &LaneKernels<W>::shapedX4};
}

KernelSet kernelsFor(int width) {
#if ZQ_HAVE_LANES_8
    if (width == 8) return kernelsOf<8>();
#endif
    if (width == 4) return kernelsOf<4>();
    return kernelsOf<1>();
}

// The job pins in LaneJob order, by the module's pin index.
constexpr int32_t JOB_PINS[JOB_PIN_COUNT] = {PIN_IN,         PIN_BOOST_IN, PIN_LEVEL,    PIN_SOFT,
                                             PIN_DISTORTION, PIN_GAIN,     PIN_BOOST_OUT};

constexpr int32_t PIN_COUNT = PIN_OVER + 1;

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

void Multichannel::open(float, int32_t blockSize, int32_t channels) {
    blockSize_ = blockSize;
    if (!tables_) {
        tables_ = std::make_unique<float[]>(4 * static_cast<size_t>(TABLE_COUNT));
        float* t = tables_.get();
        fillShapeTables(t, t + TABLE_COUNT, t + 2 * TABLE_COUNT, t + 3 * TABLE_COUNT);
    }
    states_.assign(static_cast<size_t>(channels), ChannelState{});
    shape_.assign(static_cast<size_t>(channels), 0);
    over_.assign(static_cast<size_t>(channels), 0);
    pins_.resize(PIN_COUNT, channels);
    regroup();
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    std::vector<int16_t>& list = pin == PIN_SHAPE ? shape_ : over_;
    for (int32_t c = 0; c < static_cast<int32_t>(list.size()); ++c) {
        if (channel >= 0 && c != channel) continue;
        list[static_cast<size_t>(c)] = value;
        if (startsClean(pin)) states_[static_cast<size_t>(c)] = ChannelState{};
    }
    regroup();
}

void Multichannel::regroup() {
    std::vector<int32_t> keys;
    for (size_t c = 0; c < shape_.size(); ++c) keys.push_back(shape_[c] * 16 + over_[c]);
    groups_ = dsp::groupChannels(keys, width_);
}

void Multichannel::reset() {
    for (ChannelState& s : states_) s = ChannelState{};
}

void Multichannel::run(int32_t count) {
    const KernelSet kernels = kernelsFor(width_);
    const float* t = tables_.get();
    const float* curves[4] = {nullptr, t + TABLE_COUNT, t + 2 * TABLE_COUNT, t + 3 * TABLE_COUNT};
    for (const dsp::ChannelGroup& g : groups_) {
        const int first = g.channel[0];
        const int16_t shape = shape_[static_cast<size_t>(first)];
        const int16_t over = over_[static_cast<size_t>(first)];
        // Outside the lists the module keeps the routine it has; a channel
        // here has had no routine, so it is left alone.
        if (shape < 0 || shape > 3 || over < 0 || over > 2) continue;
        LaneJob job{};
        job.lanes = g.lanes;
        for (int i = 0; i < g.lanes; ++i) {
            job.state[i] = &states_[static_cast<size_t>(g.channel[i])];
            job.out[i] = pins_.at(PIN_OUT, g.channel[i]);
            for (int p = 0; p < JOB_PIN_COUNT; ++p)
                job.pins[p][i] = pins_.at(JOB_PINS[p], g.channel[i]);
        }
        for (int p = 0; p < JOB_PIN_COUNT; ++p) job.shared[p] = pins_.sharedIn(JOB_PINS[p], g);
        job.expCurve = t;
        job.curve = curves[shape];
        job.from = 0;
        job.count = count;
        if (shape == 0)
            kernels.none(job);
        else if (over == 0)
            kernels.shaped(job);
        else if (over == 1)
            kernels.shapedX2(job);
        else
            kernels.shapedX4(job);
    }
}

}  // namespace zq::distortion
