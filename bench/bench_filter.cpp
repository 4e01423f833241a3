// The filter's modes at the base rate through the host, per sample: with
// Cutoff held (coefficients computed once) and with Cutoff changing every
// sample (one coefficient step per sample). The oversampled modes, whose
// names carry a "*", are measured in bench_filter_over.cpp.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "modes.h"

namespace {

using zq::host::Instance;

constexpr int32_t BLOCK = 256;

void BM_Filter(benchmark::State& state, int16_t mode, bool modulatedCutoff) {
    zq::host::Host host;
    Instance inst(host, zq::bench::loadModule("zq-lpf-over"), 44100.0f, BLOCK);
    inst.setListValue(zq::filter::PIN_MODE, mode);
    inst.open();
    inst.sendEvent({0, zq::filter::PIN_IN, STATE_STREAMING});
    float* in = inst.buffer(zq::filter::PIN_IN);
    float* cutoff = inst.buffer(zq::filter::PIN_CUTOFF);
    float* res = inst.buffer(zq::filter::PIN_RES);
    for (int32_t i = 0; i < BLOCK; ++i) {
        const auto t = static_cast<float>(i);
        in[i] = 0.8f * std::sin(0.07f * t) + 0.3f * std::sin(0.31f * t);
        cutoff[i] = modulatedCutoff ? 0.5f + 0.3f * std::sin(0.05f * t) : 0.5f;
        res[i] = 0.6f;
    }
    for (auto _ : state) {
        inst.run(BLOCK);
        benchmark::DoNotOptimize(inst.buffer(zq::filter::PIN_OUT)[BLOCK - 1]);
    }
    zq::bench::reportPerSample(state, BLOCK);
}

// One pair of benchmarks per base-rate mode that has a routine.
const bool registered = [] {
    for (int16_t mode = 0; mode < zq::filter::MODE_COUNT; ++mode) {
        const auto& entry = zq::filter::modeTable[mode];
        if (entry.routine == nullptr || std::strchr(entry.name, '*') != nullptr) continue;
        for (const bool modulated : {false, true}) {
            const std::string name = std::string("BM_Filter/") + entry.name +
                                     (modulated ? "/modulated_cutoff" : "/constant_cutoff");
            benchmark::RegisterBenchmark(name.c_str(), BM_Filter, mode, modulated);
        }
    }
    return true;
}();

}  // namespace
