// Drives the built zq-rivu4.sem through the host library, and an independent
// model of its processing to compare against.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distortion.h"
#include "host.h"
#include "module_rig.h"
#include "reference_lowpass.h"

namespace zq::test {

// The module's own pin indexes.
using distortion::PIN_BOOST_IN;
using distortion::PIN_BOOST_OUT;
using distortion::PIN_DISTORTION;
using distortion::PIN_GAIN;
using distortion::PIN_IN;
using distortion::PIN_LEVEL;
using distortion::PIN_LIMITER;
using distortion::PIN_OUT;
using distortion::PIN_OVER;
using distortion::PIN_SHAPE;
using distortion::PIN_SOFT;
using distortion::PinIndex;

// The shaping tables' length, as the test expects it.
inline constexpr int32_t TABLE_COUNT = 10002;

inline std::shared_ptr<host::Library> distortionLibrary() {
    static const auto library = loadModule("zq-rivu4");
    return library;
}

// Every audio input as one sample per processed sample.
struct Signals {
    std::vector<float> in, distortion, limiter, gain, level, soft, boostIn, boostOut;

    explicit Signals(size_t n, float inValue = 0.0f)
        : in(n, inValue),
          distortion(n, 1.0f),
          limiter(n, 0.333f),
          gain(n, 1.0f),
          level(n, 1.0f),
          soft(n, 0.0f),
          boostIn(n, 1.0f),
          boostOut(n, 1.0f) {}
    size_t size() const { return in.size(); }
};

// One opened instance with "Shape" and "over" set, "In" streaming.
class Rig {
public:
    Rig(host::Host& host, int16_t shape, int16_t over, int32_t blockSize = 256)
        : inst_(host, distortionLibrary(), 48000.0f, blockSize) {
        inst_.setListValue(PIN_SHAPE, shape);
        inst_.setListValue(PIN_OVER, over);
        inst_.buffer(PIN_LEVEL)[0] = 1.0f;
        inst_.open();
        inst_.sendEvent({0, PIN_IN, STATE_STREAMING});
    }

    host::Instance& instance() { return inst_; }

    // Processes the signals from `from` on in runs of the given lengths
    // (cycled) and returns "Out".
    std::vector<float> render(const Signals& s, const std::vector<int32_t>& runs = {256},
                              size_t from = 0) {
        return renderInRuns(inst_, from, s.size(), runs, PIN_OUT,
                            [&](size_t at, int32_t frames) { load(s, at, frames); });
    }

    // Copies `frames` samples of every input from `at` into the pin buffers.
    void load(const Signals& s, size_t at, int32_t frames) {
        const std::pair<PinIndex, const std::vector<float>*> inputs[] = {
            {PIN_IN, &s.in},
            {PIN_DISTORTION, &s.distortion},
            {PIN_LIMITER, &s.limiter},
            {PIN_GAIN, &s.gain},
            {PIN_LEVEL, &s.level},
            {PIN_SOFT, &s.soft},
            {PIN_BOOST_IN, &s.boostIn},
            {PIN_BOOST_OUT, &s.boostOut},
        };
        for (const auto& [pin, values] : inputs) copyInto(inst_, pin, *values, at, frames);
    }

private:
    host::Instance inst_;
};

// The shared tables as the module's host holds them.
struct Tables {
    const float* exp;
    const float* curves[4];  // indexed by "Shape"; [0] unused

    explicit Tables(host::Host& host) {
        exp = host.sharedTable("S_EXP", -1.0f, TABLE_COUNT).first->data();
        curves[0] = nullptr;
        curves[1] = host.sharedTable("S_PI", -1.0f, TABLE_COUNT).first->data();
        curves[2] = host.sharedTable("S_EXP_INV", -1.0f, TABLE_COUNT).first->data();
        curves[3] = host.sharedTable("S_TANH", -1.0f, TABLE_COUNT).first->data();
    }
};

// ---------------------------------------------------------------------------
// Model, written from the algorithm descriptions
// ---------------------------------------------------------------------------

// This module's own 2x set; the 4x set is the shared one.
inline ReferenceLowpass<float> modelFilter2x() {
    return {{0.0027072853f, 0.016243713f, 0.040609282f, 0.054145709f, 0.040609282f, 0.016243713f,
             0.0027072853f},
            {1.0f, -2.8881257f, 4.7420864f, -4.9320402f, 3.4011915f, -1.4654133f, 0.31720394f}};
}

// S(x) for finite x.
inline float modelShape(const float* e, const float* t, float x, float soft, float distortion) {
    const float s = x < 0.0f ? -1.0f : 1.0f;
    float h = std::fabs(x);
    if (h > 1.0f) h = 1.0f;
    const float p = h * 10000.0f;
    const auto i = static_cast<int32_t>(p);
    const float f = p - static_cast<float>(i);
    const float a = (e[i + 1] - e[i]) * f + e[i];
    const float b = (t[i + 1] - t[i]) * f + t[i];
    const float m = (a - h) * soft + h;
    return (m * distortion) * (b * s - x) + x;
}

// "Out" for a whole signal from cleared memory, "Boost out" never 0.
inline std::vector<float> model(const Tables& tables, int shape, int over, const Signals& s) {
    std::vector<float> out(s.size());
    if (shape == 0) {
        for (size_t n = 0; n < s.size(); ++n)
            out[n] = (((s.in[n] * s.boostIn[n]) * s.level[n]) * s.gain[n]) / s.boostOut[n];
        return out;
    }
    const float* e = tables.exp;
    const float* t = tables.curves[shape];
    if (over == 0) {
        for (size_t n = 0; n < s.size(); ++n) {
            const float x = (s.in[n] * s.boostIn[n]) * s.level[n];
            out[n] = (modelShape(e, t, x, s.soft[n], s.distortion[n]) / s.boostOut[n]) * s.gain[n];
        }
        return out;
    }
    auto up2 = modelFilter2x(), down2 = modelFilter2x();
    auto up4 = referenceLowpass4x(), down4 = referenceLowpass4x();
    const int factor = over == 1 ? 2 : 4;
    float prev = 0.0f;
    for (size_t n = 0; n < s.size(); ++n) {
        const float x = s.in[n] * s.boostIn[n];
        const float d = (x - prev) * (factor == 2 ? 0.5f : 0.25f);
        float first = 0.0f;
        for (int k = 1; k <= factor; ++k) {
            const float u = static_cast<float>(k) * d + prev;
            const float v = factor == 2 ? up2.step(u) : up4.step(u);
            const float y = modelShape(e, t, v * s.level[n], s.soft[n], s.distortion[n]);
            const float z = factor == 2 ? down2.step(y) : down4.step(y);
            if (k == 1) first = z;
        }
        prev = x;
        out[n] = (first / s.boostOut[n]) * s.gain[n];
    }
    return out;
}

}  // namespace zq::test
