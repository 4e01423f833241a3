#include <cmath>

#include "bench_support.h"

namespace {

using zq::host::Instance;

// The mixer's working routine with every input streaming.
void BM_MixerProcess(benchmark::State& state) {
    const auto blockSize = static_cast<int32_t>(state.range(0));
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-zuvi"), 48000.0f, blockSize);
    inst.open();
    for (int32_t k = 0; k < blockSize; ++k) {
        inst.buffer(0)[k] = std::sin(0.01f * static_cast<float>(k));
        inst.buffer(1)[k] = std::sin(0.003f * static_cast<float>(k));
        inst.buffer(2)[k] = 0.5f;
    }
    inst.sendEvent({0, 0, STATE_STREAMING});
    for (auto _ : state) {
        inst.run(blockSize);
        benchmark::DoNotOptimize(inst.buffer(3)[0]);
    }
    zq::bench::reportPerSample(state, blockSize);
}
BENCHMARK(BM_MixerProcess)->Arg(32)->Arg(1024);

}  // namespace
