// Shared by the benchmark files: ns-per-sample reporting and module loading.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host.h"

namespace zq::bench {

// Reports "ns_per_sample": wall time per processed sample (a rate counter of
// giga-samples per second, inverted, reads as nanoseconds per sample).
inline void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations() * samplesPerIteration) / 1e9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Loads a built module by deliverable name, e.g. "zq-zuvi".
inline std::shared_ptr<host::Library> loadModule(const std::string& deliverable) {
    return host::Library::load(std::string(ZQ_MODULE_DIR) + "/" + deliverable + ".sem");
}

}  // namespace zq::bench
