#include "multichannel.h"

#include <cstddef>

namespace zq::filter {

namespace {

// A channel's Module without a host: it has no pins, so the processor sets
// its buffers and calls its installed routine itself.
std::unique_ptr<Module> newChannel(float sampleRate, int32_t blockSize) {
    auto m = std::make_unique<Module>(nullptr, nullptr);
    m->setSampleRate(sampleRate);
    m->setBlockSize(blockSize);
    return m;
}

// "Mode" as the module reads it before any choice: the list's default.
constexpr int16_t DEFAULT_MODE = 0;

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

Multichannel::~Multichannel() = default;

void Multichannel::open(float sampleRate, int32_t blockSize, int32_t channels) {
    tables_ = newChannel(sampleRate, blockSize);
    tables_->buildTables();
    channels_.clear();
    for (int32_t c = 0; c < channels; ++c) {
        channels_.push_back(newChannel(sampleRate, blockSize));
        Module& m = *channels_.back();
        m.openFamilies(tables_->tables(), sampleRate);
        m.voiceLast = 0.0f;
        m.mode = DEFAULT_MODE;
        m.resetFilter();
        m.installModeRoutine();
    }
    pins_.resize(PIN_COUNT, channels);
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    if (pin != PIN_MODE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        if (channel >= 0 && c != channel) continue;
        Module& m = *channels_[static_cast<size_t>(c)];
        m.mode = value;
        m.resetFilter();
        m.installModeRoutine();
    }
}

void Multichannel::stepInput(int32_t pin, int32_t channel, float value) {
    if (pin != PIN_VOICE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c)
        if (channel < 0 || c == channel) channels_[static_cast<size_t>(c)]->takeVoice(value);
}

void Multichannel::reset() {
    for (auto& m : channels_) {
        m->voiceLast = 0.0f;
        m->resetFilter();
    }
}

void Multichannel::run(int32_t count) {
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        Module& m = *channels_[static_cast<size_t>(c)];
        m.inBuf = pins_.at(PIN_IN, c);
        m.cutoffBuf = pins_.at(PIN_CUTOFF, c);
        m.resBuf = pins_.at(PIN_RES, c);
        m.svfPolesBuf = pins_.at(PIN_SVF_POLES, c);
        m.outBuf = pins_.at(PIN_OUT, c);
        ModuleRecord* record = m.moduleRecord();
        record->process(record->object, 0, count);
    }
}

}  // namespace zq::filter
