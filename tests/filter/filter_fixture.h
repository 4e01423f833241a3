// Drives the filter core through the host library and looks inside it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "filter.h"
#include "host.h"
#include "modes.h"

namespace filter_test {

using zq::filter::Module;
using zq::host::Host;
using zq::host::Instance;
using zq::host::PinEvent;

constexpr int32_t IN = zq::filter::PIN_IN;
constexpr int32_t CUTOFF = zq::filter::PIN_CUTOFF;
constexpr int32_t RES = zq::filter::PIN_RES;
constexpr int32_t OUT = zq::filter::PIN_OUT;
constexpr int32_t MODE = zq::filter::PIN_MODE;
constexpr int32_t VOICE = zq::filter::PIN_VOICE;
constexpr int32_t SVF_POLES = zq::filter::PIN_SVF_POLES;

using zq::filter::Mode;
using zq::filter::modeValue;

// Mode numbers in the "Mode" list.
constexpr int16_t NO_RES = modeValue(Mode::NoRes), MG_L = modeValue(Mode::MgL),
                  HQ = modeValue(Mode::Hq), HQ_M = modeValue(Mode::HqM), LO_M = modeValue(Mode::LoM);

inline std::unique_ptr<Instance> makeFilter(Host& host, float rate = 44100.0f,
                                            int32_t blockSize = 256) {
    return std::make_unique<Instance>(
        host,
        [](HostCallback cb, void* h) { return (new Module(cb, h))->moduleRecord(); },
        rate, blockSize);
}

inline Module& moduleOf(const Instance& inst) {
    return *static_cast<Module*>(static_cast<zq::ModuleBase*>(inst.record()->object));
}

// Opens an instance in `mode` and lets "In" stream, so the mode's routine runs.
inline std::unique_ptr<Instance> streamingFilter(Host& host, int16_t mode, float rate = 44100.0f,
                                                 int32_t blockSize = 256) {
    auto inst = makeFilter(host, rate, blockSize);
    inst->setListValue(MODE, mode);
    inst->open();
    inst->sendEvent({0, IN, STATE_STREAMING});
    inst->takeAnnouncements();
    return inst;
}

// Per-sample values of the three controls a mode reads, and its input.
struct Signal {
    std::vector<float> in, cutoff, res;
    size_t size() const { return in.size(); }
};

// Runs `signal` through the instance in blocks of the given sizes (repeated
// until the signal ends) and returns "Out".
inline std::vector<float> render(Instance& inst, const Signal& signal,
                                 const std::vector<int32_t>& blockSizes = {256}) {
    std::vector<float> out;
    size_t pos = 0;
    for (size_t b = 0; pos < signal.size(); ++b) {
        const auto frames = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(blockSizes[b % blockSizes.size()]),
                             signal.size() - pos));
        std::copy_n(signal.in.begin() + pos, frames, inst.buffer(IN));
        std::copy_n(signal.cutoff.begin() + pos, frames, inst.buffer(CUTOFF));
        std::copy_n(signal.res.begin() + pos, frames, inst.buffer(RES));
        inst.run(frames);
        out.insert(out.end(), inst.buffer(OUT), inst.buffer(OUT) + frames);
        pos += static_cast<size_t>(frames);
    }
    return out;
}

// A signal held at constant controls.
inline Signal constantSignal(size_t n, float in, float cutoff, float res) {
    return {std::vector<float>(n, in), std::vector<float>(n, cutoff), std::vector<float>(n, res)};
}

}  // namespace filter_test
