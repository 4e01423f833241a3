#include <cmath>
#include <cstdint>
#include <string>

#include "bench_support.h"

namespace {

using zq::bench::fill;
using zq::host::Instance;

constexpr int32_t PIN_IN = 0, PIN_DISTORTION = 1, PIN_OUT = 3, PIN_SHAPE = 4, PIN_GAIN = 5,
                  PIN_LEVEL = 6, PIN_SOFT = 7, PIN_BOOST_IN = 8, PIN_BOOST_OUT = 9, PIN_OVER = 10;

// One distortion routine, selected by "Shape" (range 0) and "over" (range
// 1), with every control streaming, on a sine that crosses the tables' end
// (range 2 = 0) or on noise (1), whose signs no branch predictor follows:
// a compiler may turn the shaper's sign choice into a branch, and only noise
// shows what that costs.
void BM_Distortion(benchmark::State& state) {
    const auto shape = static_cast<int16_t>(state.range(0));
    const auto over = static_cast<int16_t>(state.range(1));
    const bool noise = state.range(2) != 0;
    constexpr int32_t blockSize = 1024;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-rivu4"), 48000.0f, blockSize);
    inst.setListValue(PIN_SHAPE, shape);
    inst.setListValue(PIN_OVER, over);
    fill(inst, PIN_IN, blockSize, [noise](float t) {
        if (!noise) return 1.3f * std::sin(0.013f * t);
        // A hash of the sample index to -1.3 .. 1.3.
        uint32_t h = static_cast<uint32_t>(t) * 2654435761u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        return 1.3f * (static_cast<float>(h >> 8) / 8388608.0f - 1.0f);
    });
    fill(inst, PIN_DISTORTION, blockSize,
         [](float t) { return 0.8f + 0.2f * std::sin(0.002f * t); });
    fill(inst, PIN_GAIN, blockSize, [](float) { return 0.9f; });
    fill(inst, PIN_LEVEL, blockSize, [](float t) { return 0.7f + 0.1f * std::sin(0.005f * t); });
    fill(inst, PIN_SOFT, blockSize, [](float) { return 0.5f; });
    fill(inst, PIN_BOOST_IN, blockSize, [](float) { return 1.5f; });
    fill(inst, PIN_BOOST_OUT, blockSize, [](float) { return 1.2f; });
    inst.open();
    inst.sendEvent({0, PIN_IN, STATE_STREAMING});
    inst.sendEvent({0, PIN_LEVEL, STATE_STREAMING});
    zq::bench::runBlocks(state, inst, blockSize, PIN_OUT);
}

void distortionArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "over", "noise"});
    for (int64_t noise = 0; noise <= 1; ++noise) {
        b->Args({0, 0, noise});
        for (int64_t shape = 1; shape <= 3; ++shape)
            for (int64_t over = 0; over <= 2; ++over) b->Args({shape, over, noise});
    }
}
BENCHMARK(BM_Distortion)->Apply(distortionArgs);

}  // namespace
