#include <cmath>
#include <string>

#include "bench_support.h"

namespace {

using zq::host::Instance;

constexpr int32_t PIN_IN = 0, PIN_DISTORTION = 1, PIN_SHAPE = 4, PIN_GAIN = 5, PIN_LEVEL = 6,
                  PIN_SOFT = 7, PIN_BOOST_IN = 8, PIN_BOOST_OUT = 9, PIN_OVER = 10;

// One distortion routine, selected by "Shape" (range 0) and "over" (range
// 1), on a sine that crosses the tables' end, with every control streaming.
void BM_Distortion(benchmark::State& state) {
    const auto shape = static_cast<int16_t>(state.range(0));
    const auto over = static_cast<int16_t>(state.range(1));
    constexpr int32_t blockSize = 1024;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-rivu4"), 48000.0f, blockSize);
    inst.setListValue(PIN_SHAPE, shape);
    inst.setListValue(PIN_OVER, over);
    for (int32_t k = 0; k < blockSize; ++k) {
        const auto t = static_cast<float>(k);
        inst.buffer(PIN_IN)[k] = 1.3f * std::sin(0.013f * t);
        inst.buffer(PIN_DISTORTION)[k] = 0.8f + 0.2f * std::sin(0.002f * t);
        inst.buffer(PIN_GAIN)[k] = 0.9f;
        inst.buffer(PIN_LEVEL)[k] = 0.7f + 0.1f * std::sin(0.005f * t);
        inst.buffer(PIN_SOFT)[k] = 0.5f;
        inst.buffer(PIN_BOOST_IN)[k] = 1.5f;
        inst.buffer(PIN_BOOST_OUT)[k] = 1.2f;
    }
    inst.open();
    inst.sendEvent({0, PIN_IN, STATE_STREAMING});
    inst.sendEvent({0, PIN_LEVEL, STATE_STREAMING});
    for (auto _ : state) {
        inst.run(blockSize);
        benchmark::DoNotOptimize(inst.buffer(3)[0]);
    }
    zq::bench::reportPerSample(state, blockSize);
}

void distortionArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"shape", "over"});
    b->Args({0, 0});
    for (int64_t shape = 1; shape <= 3; ++shape)
        for (int64_t over = 0; over <= 2; ++over) b->Args({shape, over});
}
BENCHMARK(BM_Distortion)->Apply(distortionArgs);

}  // namespace
