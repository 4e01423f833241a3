// The filter tests' rig: the filter core driven through the host library and
// looked into, in any mode; the control signals the mode tests run; a plain
// table read; a steady-state measurement of a mode's frequency response; and
// the shared checks. Rendering and bit comparison come from module_rig.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filter.h"
#include "host.h"
#include "modes.h"
#include "module_rig.h"

namespace filter_test {

using zq::filter::FilterTables;
using zq::filter::Ladder2xFamily;
using zq::filter::LadderFamily;
using zq::filter::Mode;
using zq::filter::modeEntry;
using zq::filter::modeValue;
using zq::filter::Module;
using zq::filter::OnePoleFamily;
using zq::filter::Pole2xFamily;
using zq::filter::PoleFamily;
using zq::filter::SingleStageFamily;
using zq::filter::StateVariableFamily;
using zq::filter::VoltageFamily;
using zq::host::Host;
using zq::host::Instance;
using zq::host::PinEvent;
using zq::test::sameBitPatterns;

constexpr int32_t IN = zq::filter::PIN_IN;
constexpr int32_t CUTOFF = zq::filter::PIN_CUTOFF;
constexpr int32_t RES = zq::filter::PIN_RES;
constexpr int32_t OUT = zq::filter::PIN_OUT;
constexpr int32_t MODE = zq::filter::PIN_MODE;
constexpr int32_t VOICE = zq::filter::PIN_VOICE;
constexpr int32_t SVF_POLES = zq::filter::PIN_SVF_POLES;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

inline std::string modeName(Mode mode) { return modeEntry(mode).name; }

// A gtest name for a mode: "--" is "Through", any other character that may
// not stand in a name ("*") becomes "_".
inline std::string testName(Mode mode) {
    if (mode == Mode::Through) return "Through";
    std::string name;
    for (const char c : modeName(mode))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// An in-program filter core, not yet opened.
inline std::unique_ptr<Instance> makeFilter(Host& host, float rate = 44100.0f,
                                            int32_t blockSize = 256) {
    return std::make_unique<Instance>(host, zq::test::makeCore<Module>, rate, blockSize);
}

inline Module& moduleOf(const Instance& inst) {
    return *static_cast<Module*>(static_cast<zq::ModuleBase*>(inst.record()->object));
}

// Opens an instance in `mode` and lets "In" stream, so the mode's routine runs.
inline std::unique_ptr<Instance> streamingFilter(Host& host, Mode mode, float rate = 44100.0f,
                                                 int32_t blockSize = 256) {
    auto inst = makeFilter(host, rate, blockSize);
    inst->setListValue(MODE, modeValue(mode));
    inst->open();
    inst->sendEvent({0, IN, STATE_STREAMING});
    inst->takeAnnouncements();
    return inst;
}

// The filter as a host loads the built plug-in, in `mode`, with "In" streaming.
inline std::unique_ptr<Instance> loadedFilter(Host& host, Mode mode) {
    auto inst =
        std::make_unique<Instance>(host, zq::test::loadModule("zq-lpf-over"), 44100.0f, 256);
    inst->setListValue(MODE, modeValue(mode));
    inst->open();
    inst->sendEvent({0, IN, STATE_STREAMING});
    return inst;
}

// Every control a mode reads, per sample, and its input.
struct Controls {
    std::vector<float> in, cutoff, res, poles;
    size_t size() const { return in.size(); }
};

inline Controls constantControls(size_t n, float in, float cutoff, float res, float poles = 0.0f) {
    return {std::vector<float>(n, in), std::vector<float>(n, cutoff), std::vector<float>(n, res),
            std::vector<float>(n, poles)};
}

// Copies `frames` samples of the controls from `pos` on into the input buffers.
inline void loadBlock(Instance& inst, const Controls& c, size_t pos, int32_t frames) {
    zq::test::copyInto(inst, IN, c.in, pos, frames);
    zq::test::copyInto(inst, CUTOFF, c.cutoff, pos, frames);
    zq::test::copyInto(inst, RES, c.res, pos, frames);
    zq::test::copyInto(inst, SVF_POLES, c.poles, pos, frames);
}

// Runs the controls through the instance in blocks of the given sizes
// (repeated until the signal ends) and returns "Out".
inline std::vector<float> renderControls(Instance& inst, const Controls& c,
                                         const std::vector<int32_t>& blockSizes = {256}) {
    return zq::test::renderInRuns(inst, 0, c.size(), blockSizes, OUT,
                                  [&](size_t at, int32_t n) { loadBlock(inst, c, at, n); });
}

// A modulated test signal: a loud input (peaks near 3) under Cutoff that
// holds, jumps (partly outside 0 .. 1.1) and sweeps, Res that holds at
// chosen values and sweeps inside 0 .. 1, and "SVF Poles" that holds, sweeps
// and extrapolates a little beyond 0 .. 1.
inline Controls modulatedControls(size_t n, uint32_t seed, float inScale = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Controls c;
    float cutoffHeld = 0.5f, resHeld = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        const float x =
            1.8f * std::sin(t * 0.071f) + 0.9f * std::sin(t * 0.011f) + 0.3f * uniform(rng);
        c.in.push_back(inScale * x);
        if (i % 45 == 0) cutoffHeld = 0.65f * uniform(rng) + 0.45f;  // -0.2 .. 1.1
        c.cutoff.push_back((i / 45) % 2 == 0 ? cutoffHeld : 0.5f + 0.45f * std::sin(t * 0.017f));
        if (i % 80 == 0) {
            const float held[] = {0.0f, 0.3f, 0.85f, 1.0f, 0.6f, 0.95f, 0.1f};
            resHeld = held[(i / 80) % std::size(held)];
        }
        c.res.push_back((i / 80) % 3 == 2 ? 0.5f + 0.5f * std::sin(t * 0.023f) : resHeld);
        c.poles.push_back((i / 120) % 2 == 0 ? static_cast<float>((i / 240) % 3) * 0.5f
                                             : 0.5f + 0.6f * std::sin(t * 0.005f));
    }
    return c;
}

// The ladder modes' test signal: a loud input under Cutoff and Res that
// hold, sweep and jump, partly outside their useful ranges (Res -0.2 .. 1.4),
// so that every limit and the change detection are hit. "SVF Poles" is 0.
inline Controls ladderControls(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Controls s;
    float cutoffHeld = 0.5f, resHeld = 0.3f;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        s.in.push_back(1.6f * std::sin(t * 0.081f) + 0.9f * std::sin(t * 0.013f) +
                       0.3f * uniform(rng));
        if (i % 50 == 0) cutoffHeld = 0.7f * uniform(rng) + 0.5f;  // -0.2 .. 1.2
        s.cutoff.push_back((i / 50) % 2 == 0 ? cutoffHeld : 0.5f + 0.45f * std::sin(t * 0.02f));
        if (i % 70 == 0) {
            const float held[] = {0.0f, 0.3f, 0.7f, 1.0f, -0.2f, 1.4f, 0.0f};
            resHeld = held[(i / 70) % std::size(held)];
        }
        s.res.push_back((i / 70) % 3 == 2 ? 0.5f + 0.5f * std::sin(t * 0.03f) : resHeld);
    }
    s.poles.assign(n, 0.0f);
    return s;
}

// The oversampled modes' test signal: a loud input under controls that hold,
// sweep and jump: Cutoff partly beyond the range its limits cover, Res over
// 0 .. 1.05, "SVF Poles" over 0 .. 1, so that every limit and the change
// detection are met while the controls stay where their reference needs no
// guard.
inline Controls modulatedOver(size_t n, uint32_t seed) {
    uint32_t noise = seed * 2654435761u + 1u;
    const auto uniform = [&noise] {  // -1 .. 1
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
    };
    Controls s;
    float cutoffHeld = 0.5f, resHeld = 0.3f, polesHeld = 0.0f;
    const float resValues[] = {0.0f, 0.3f, 0.7f, 1.0f, 1.05f, 0.5f};
    const float polesValues[] = {0.0f, 1.0f, 0.25f, 0.6f};
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<float>(i);
        s.in.push_back(1.1f * std::sin(t * 0.07f) + 0.5f * std::sin(t * 0.011f) + 0.2f * uniform());
        if (i % 50 == 0) cutoffHeld = 0.7f * uniform() + 0.5f;  // -0.2 .. 1.2
        s.cutoff.push_back((i / 50) % 2 == 0 ? cutoffHeld : 0.5f + 0.45f * std::sin(t * 0.02f));
        if (i % 70 == 0) resHeld = resValues[(i / 70) % std::size(resValues)];
        s.res.push_back((i / 70) % 3 == 2 ? 0.5f + 0.5f * std::sin(t * 0.03f) : resHeld);
        if (i % 90 == 0) polesHeld = polesValues[(i / 90) % std::size(polesValues)];
        s.poles.push_back((i / 90) % 2 == 1 ? 0.5f + 0.5f * std::sin(t * 0.05f) : polesHeld);
    }
    return s;
}

// The interpolated read written out plainly, for in-range positions only.
inline float lookup(const float* t, float v) {
    const float pos = v * 10000.0f;
    const int n = static_cast<int>(pos);
    return (t[n + 1] - t[n]) * (pos - static_cast<float>(n)) + t[n];
}

inline float limited(float v, float a, float b) { return v > b ? b : (v < a ? a : v); }

// The steady-state response of a mode at angular frequency w (radians per
// sample) to a sine of the given amplitude under constant controls: the
// output's Fourier coefficient at w over the last `window` samples divided
// by the input's. `w` must be a whole number of cycles in `window`.
inline std::complex<double> measuredResponse(Host& host, Mode mode, double w, float cutoff,
                                             float res, float poles, float amplitude = 0.1f,
                                             size_t settle = 16384, size_t window = 4096) {
    auto inst = streamingFilter(host, mode);
    Controls c = constantControls(settle + window, 0.0f, cutoff, res, poles);
    for (size_t i = 0; i < c.size(); ++i)
        c.in[i] = amplitude * static_cast<float>(std::sin(w * static_cast<double>(i)));
    const auto out = renderControls(*inst, c);
    std::complex<double> x = 0, y = 0;
    for (size_t i = settle; i < c.size(); ++i) {
        const std::complex<double> e = std::polar(1.0, -w * static_cast<double>(i));
        x += static_cast<double>(c.in[i]) * e;
        y += static_cast<double>(out[i]) * e;
    }
    return y / x;
}

// Angular frequency of bin `bin` of the measurement window.
inline double binFrequency(int bin, size_t window = 4096) {
    return 2.0 * std::numbers::pi * bin / static_cast<double>(window);
}

// A reset as a host triggers it: "Voice" falls to 0, then rises.
inline void retrigger(Instance& inst) {
    inst.buffer(VOICE)[0] = 0.0f;
    inst.sendEvent({0, VOICE, STATE_STEP});
    inst.buffer(VOICE)[0] = 1.0f;
    inst.sendEvent({0, VOICE, STATE_STEP});
}

// The module's whole memory, byte for byte.
inline std::vector<unsigned char> snapshot(const Module& m) {
    std::vector<unsigned char> bytes(sizeof(Module));
    std::memcpy(bytes.data(), static_cast<const void*>(&m), sizeof(Module));
    return bytes;
}

}  // namespace filter_test
