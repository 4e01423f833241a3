/*
 * Times the mixer module per sample. The input pins are filled once, before the timed loop, so
 * each iteration runs one block without paying for set-up.
 */
#include <cmath>

#include "bench_support.h"

namespace {

using zq::bench::fill;
using zq::host::Instance;

constexpr int32_t PIN_IN = 0, PIN_MIX = 1, PIN_MUL = 2, PIN_OUT = 3;

// The mixer's working routine with every input streaming.
void BM_MixerProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-zuvi"), 48000.0f, blockSize);
    inst.open();
    fill(inst, PIN_IN, blockSize, [](float t) { return std::sin(0.01f * t); });
    fill(inst, PIN_MIX, blockSize, [](float t) { return std::sin(0.003f * t); });
    fill(inst, PIN_MUL, blockSize, [](float) { return 0.5f; });
    inst.sendEvent({0, PIN_IN, STATE_STREAMING});
    zq::bench::runBlocks(state, inst, blockSize, PIN_OUT);
}
// A fixed cost per call weighs 32 times more per sample at 32 than at 1024.
BENCHMARK(BM_MixerProcess)->Arg(32)->Arg(1024);

}  // namespace
