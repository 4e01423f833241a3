#include <cmath>

#include "bench_support.h"

namespace {

using zq::host::Instance;

// The mono (argument stereo 0) and stereo (1) routines with "Level"
// streaming. movingPan 1: "Pan" changes every sample, so the gains are read
// from the tables each time; 0: it holds.
void BM_PannerProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    const auto stereo = static_cast<int16_t>(state.range(1));
    const bool movingPan = state.range(2) != 0;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-rivid"), 44100.0f, blockSize);
    inst.setListValue(8, stereo);
    for (int32_t k = 0; k < blockSize; ++k) {
        const auto t = static_cast<float>(k);
        inst.buffer(0)[k] = std::sin(0.0627f * t);
        inst.buffer(1)[k] = std::sin(0.1759f * t);
        inst.buffer(2)[k] = 0.8f;
        inst.buffer(3)[k] = movingPan ? 0.5f + 0.45f * std::sin(0.002f * t) : 0.3f;
        inst.buffer(6)[k] = 1.0f;
        inst.buffer(7)[k] = 1.0f;
    }
    inst.open();
    inst.sendEvent({0, 2, STATE_STREAMING});
    for (auto _ : state) {
        inst.run(blockSize);
        benchmark::DoNotOptimize(inst.buffer(4)[0]);
        benchmark::DoNotOptimize(inst.buffer(5)[0]);
    }
    zq::bench::reportPerSample(state, blockSize);
}
BENCHMARK(BM_PannerProcess)
    ->ArgNames({"block", "stereo", "movingPan"})
    ->Args({32, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 0, 1})
    ->Args({32, 1, 0})
    ->Args({1024, 1, 0})
    ->Args({1024, 1, 1});

}  // namespace
