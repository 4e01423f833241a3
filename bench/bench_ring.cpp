#include <cmath>

#include "bench_support.h"

namespace {

using zq::bench::fill;
using zq::host::Instance;

constexpr int32_t PIN_IN1 = 0, PIN_IN2 = 1, PIN_OUT = 2, PIN_LEVEL = 3, PIN_EQ = 7;

// The ring routine on two sines. Argument 1: "EQ" changes every sample, so
// both tone coefficients are read from the table each time; 0: it holds.
void BM_RingProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    const bool movingEq = state.range(1) != 0;
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-ring"), 44100.0f, blockSize);
    inst.open();
    fill(inst, PIN_IN1, blockSize, [](float t) { return std::sin(0.0627f * t); });
    fill(inst, PIN_IN2, blockSize, [](float t) { return std::sin(0.1759f * t); });
    fill(inst, PIN_LEVEL, blockSize, [](float) { return 1.0f; });
    fill(inst, PIN_EQ, blockSize,
         [&](float t) { return movingEq ? 0.5f + 0.4f * std::sin(0.001f * t) : 0.5f; });
    inst.sendEvent({0, PIN_IN1, STATE_STREAMING});
    zq::bench::runBlocks(state, inst, blockSize, PIN_OUT);
}
BENCHMARK(BM_RingProcess)
    ->ArgNames({"block", "movingEq"})
    ->Args({32, 0})
    ->Args({1024, 0})
    ->Args({1024, 1});

}  // namespace
