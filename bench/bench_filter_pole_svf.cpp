// The pole, state-variable and single-stage filter modes through the host, per
// sample, with every control they read changing every sample: Cutoff, Res and
// "SVF Poles". That is their dearest path: a coefficient step per sample, and
// in the "Rsv" modes two interpolations in the level tables as well. The same
// modes with Cutoff held and with Cutoff alone changing are in
// bench_filter.cpp.
#include <cmath>
#include <cstdint>
#include <string>

#include "bench_support.h"
#include "modes.h"

namespace {

using zq::host::Instance;

constexpr int32_t BLOCK = 256;

void BM_FilterAllControls(benchmark::State& state, int16_t mode) {
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-lpf-over"), 44100.0f, BLOCK);
    inst.setListValue(zq::filter::PIN_MODE, mode);
    inst.open();
    inst.sendEvent({0, zq::filter::PIN_IN, STATE_STREAMING});
    float* in = inst.buffer(zq::filter::PIN_IN);
    float* cutoff = inst.buffer(zq::filter::PIN_CUTOFF);
    float* res = inst.buffer(zq::filter::PIN_RES);
    float* poles = inst.buffer(zq::filter::PIN_SVF_POLES);
    for (int32_t i = 0; i < BLOCK; ++i) {
        const auto t = static_cast<float>(i);
        in[i] = 0.8f * std::sin(0.07f * t) + 0.3f * std::sin(0.31f * t);
        cutoff[i] = 0.5f + 0.3f * std::sin(0.05f * t);
        res[i] = 0.5f + 0.45f * std::sin(0.03f * t);
        poles[i] = 0.5f + 0.5f * std::sin(0.02f * t);
    }
    for (auto _ : state) {
        inst.run(BLOCK);
        benchmark::DoNotOptimize(inst.buffer(zq::filter::PIN_OUT)[BLOCK - 1]);
    }
    zq::bench::reportPerSample(state, BLOCK);
}

// Modes 10 .. 20, 23 .. 33.
const bool registered = [] {
    for (int16_t mode = 10; mode <= 33; ++mode) {
        if (mode == 21 || mode == 22) continue;  // oversampled: bench_filter_over.cpp
        const std::string name = std::string("BM_Filter/") + zq::filter::modeTable[mode].name +
                                 "/all_controls_modulated";
        benchmark::RegisterBenchmark(name.c_str(), BM_FilterAllControls, mode);
    }
    return true;
}();

}  // namespace
