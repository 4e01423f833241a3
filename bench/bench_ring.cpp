#include <cmath>

#include "bench_support.h"

namespace {

using zq::host::Instance;

// The ring routine on two sines. Argument 1: "EQ" changes every sample, so
// both tone coefficients are read from the table each time; 0: it holds.
void BM_RingProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    const bool movingEq = state.range(1) != 0;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-ring"), 44100.0f, blockSize);
    inst.open();
    for (int32_t k = 0; k < blockSize; ++k) {
        const auto t = static_cast<float>(k);
        inst.buffer(0)[k] = std::sin(0.0627f * t);
        inst.buffer(1)[k] = std::sin(0.1759f * t);
        inst.buffer(3)[k] = 1.0f;
        inst.buffer(7)[k] = movingEq ? 0.5f + 0.4f * std::sin(0.001f * t) : 0.5f;
    }
    inst.sendEvent({0, 0, STATE_STREAMING});
    for (auto _ : state) {
        inst.run(blockSize);
        benchmark::DoNotOptimize(inst.buffer(2)[0]);
    }
    zq::bench::reportPerSample(state, blockSize);
}
BENCHMARK(BM_RingProcess)
    ->ArgNames({"block", "movingEq"})
    ->Args({32, 0})
    ->Args({1024, 0})
    ->Args({1024, 1});

}  // namespace
