// Shared by the tests of every family of modes: mode numbers, the control
// signals, rendering, bit comparison, a plain table read, a steady-state
// measurement of a mode's frequency response, and the invariant checks.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filter_fixture.h"
#include "modes.h"

namespace filter_test {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Mode numbers in the "Mode" list.
constexpr int16_t LP18 = modeValue(Mode::LP18), BP18A = modeValue(Mode::BP18a),
                  BP18B = modeValue(Mode::BP18b), LP12 = modeValue(Mode::LP12),
                  BP12A = modeValue(Mode::BP12a), BP12B = modeValue(Mode::BP12b),
                  LP6 = modeValue(Mode::LP6), BP6A = modeValue(Mode::BP6a),
                  BP6B = modeValue(Mode::BP6b), HP = modeValue(Mode::HP),
                  THROUGH = modeValue(Mode::Through);
constexpr int16_t SV_LP = modeValue(Mode::SvLP), SV_HP = modeValue(Mode::SvHP),
                  SV_BP = modeValue(Mode::SvBP), SV_BR = modeValue(Mode::SvBR),
                  LP_CS = modeValue(Mode::LpCS), HP_CS = modeValue(Mode::HpCS),
                  BP_CS = modeValue(Mode::BpCS), RSV_LP = modeValue(Mode::RsvLp),
                  RSV_HP = modeValue(Mode::RsvHp), RSV_BP = modeValue(Mode::RsvBp),
                  RSV_BR = modeValue(Mode::RsvBr);
constexpr int16_t MGD_OVER = modeValue(Mode::MgdOver), MG_OVER = modeValue(Mode::MgOver),
                  MGL2_OVER = modeValue(Mode::MgL2Over), MGL3_OVER = modeValue(Mode::MgL3Over),
                  LP18_OVER = modeValue(Mode::LP18Over), MGLD_OVER = modeValue(Mode::MgLdOver),
                  LP18D_OVER = modeValue(Mode::LP18dOver), SYNTHI_OVER = modeValue(Mode::SynthiOver),
                  VCS3_OVER = modeValue(Mode::Vcs3Over);

inline std::string modeName(int16_t mode) { return zq::filter::modeTable[mode].name; }

// A gtest name for a mode: "--" is "Through", any other character that may
// not stand in a name ("*") becomes "_".
inline std::string testName(int16_t mode) {
    if (mode == THROUGH) return "Through";
    std::string name;
    for (const char c : modeName(mode)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Every control a mode of these families reads, per sample.
struct Controls {
    std::vector<float> in, cutoff, res, poles;
    size_t size() const { return in.size(); }
};

inline Controls constantControls(size_t n, float in, float cutoff, float res, float poles = 0.0f) {
    return {std::vector<float>(n, in), std::vector<float>(n, cutoff), std::vector<float>(n, res),
            std::vector<float>(n, poles)};
}

// The filter as a host loads the built plug-in, in `mode`, with "In" streaming.
inline std::unique_ptr<Instance> loadedFilter(Host& host, int16_t mode) {
    auto inst = std::make_unique<Instance>(
        host, zq::host::Library::load(ZQ_MODULE_DIR "/zq-lpf-over.sem"), 44100.0f, 256);
    inst->setListValue(MODE, mode);
    inst->open();
    inst->sendEvent({0, IN, STATE_STREAMING});
    return inst;
}

// Copies `frames` samples of the controls from `pos` on into the input buffers.
inline void loadBlock(Instance& inst, const Controls& c, size_t pos, int32_t frames) {
    std::copy_n(c.in.begin() + pos, frames, inst.buffer(IN));
    std::copy_n(c.cutoff.begin() + pos, frames, inst.buffer(CUTOFF));
    std::copy_n(c.res.begin() + pos, frames, inst.buffer(RES));
    std::copy_n(c.poles.begin() + pos, frames, inst.buffer(SVF_POLES));
}

// Runs the controls through the instance in blocks of the given sizes
// (repeated until the signal ends) and returns "Out".
inline std::vector<float> renderControls(Instance& inst, const Controls& c,
                                         const std::vector<int32_t>& blockSizes = {256}) {
    std::vector<float> out;
    size_t pos = 0;
    for (size_t b = 0; pos < c.size(); ++b) {
        const auto frames = static_cast<int32_t>(std::min<size_t>(
            static_cast<size_t>(blockSizes[b % blockSizes.size()]), c.size() - pos));
        loadBlock(inst, c, pos, frames);
        inst.run(frames);
        out.insert(out.end(), inst.buffer(OUT), inst.buffer(OUT) + frames);
        pos += static_cast<size_t>(frames);
    }
    return out;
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
        const float x = 1.8f * std::sin(t * 0.071f) + 0.9f * std::sin(t * 0.011f) + 0.3f * uniform(rng);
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
        s.in.push_back(1.6f * std::sin(t * 0.081f) + 0.9f * std::sin(t * 0.013f) + 0.3f * uniform(rng));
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

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        ADD_FAILURE() << "sizes differ: " << a.size() << " vs " << b.size();
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) {
            ADD_FAILURE() << "first difference at sample " << i << ": " << a[i] << " vs " << b[i];
            return false;
        }
    return true;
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
inline std::complex<double> measuredResponse(Host& host, int16_t mode, double w, float cutoff,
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

// After a render with any control values, a first "Voice" rise clears the
// filter: rendering `after` must give finite output again.
inline void expectFiniteAfterVoiceRise(Instance& inst, const Controls& after) {
    inst.buffer(VOICE)[0] = 1.0f;
    inst.sendEvent({0, VOICE, STATE_STEP});
    for (const float v : renderControls(inst, after)) ASSERT_TRUE(std::isfinite(v));
}

// The module's whole memory, byte for byte.
inline std::vector<unsigned char> snapshot(const Module& m) {
    std::vector<unsigned char> bytes(sizeof(Module));
    std::memcpy(bytes.data(), static_cast<const void*>(&m), sizeof(Module));
    return bytes;
}

// The one rule for table positions: `odd` with stretches of Cutoff set to
// each of `oddValues` in turn renders the bits of the same signal with the
// matching `limits` in their place.
inline void expectCutoffActsAsLimits(Host& host, int16_t mode, const Controls& signal,
                                     std::span<const float> oddValues,
                                     std::span<const float> limits) {
    Controls odd = signal;
    Controls asLimits = signal;
    for (size_t i = 0; i < odd.size(); ++i) {
        if ((i / 40) % 2 == 1) continue;  // stretches of in-range Cutoff in between
        const size_t v = (i / 13) % oddValues.size();
        odd.cutoff[i] = oddValues[v];
        asLimits.cutoff[i] = limits[v];
    }
    auto a = streamingFilter(host, mode);
    auto b = streamingFilter(host, mode);
    EXPECT_TRUE(sameBits(renderControls(*a, odd), renderControls(*b, asLimits)));
}

}  // namespace filter_test
