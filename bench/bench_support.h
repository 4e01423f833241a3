// Shared by the benchmark files: ns-per-sample reporting, module loading,
// input set-up and the timed loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host.h"

namespace zq::bench {

// Reports "per_sample": wall time per processed sample, printed with its SI
// prefix (for example "1.17ns").
inline void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    const auto samples = static_cast<double>(state.iterations() * samplesPerIteration);
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Loads a built module by deliverable name, e.g. "zq-zuvi".
inline std::shared_ptr<host::Library> loadModule(const std::string& deliverable) {
    return host::Library::load(std::string(ZQ_MODULE_DIR) + "/" + deliverable + ".sem");
}

// Pin `pin` holds f(t) at sample k, t = k as a float, for k = 0 .. n - 1.
template <class F>
void fill(host::Instance& inst, int32_t pin, int32_t n, F f) {
    float* buffer = inst.buffer(pin);
    for (int32_t k = 0; k < n; ++k) buffer[k] = f(static_cast<float>(k));
}

// Runs one block per iteration, keeps each output pin's first sample alive
// and reports the time per sample.
template <class... Outputs>
void runBlocks(benchmark::State& state, host::Instance& inst, int32_t blockSize,
               Outputs... outputs) {
    for (auto _ : state) {
        inst.run(blockSize);
        (benchmark::DoNotOptimize(inst.buffer(outputs)[0]), ...);
    }
    reportPerSample(state, blockSize);
}

}  // namespace zq::bench
