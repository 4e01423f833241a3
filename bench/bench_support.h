// Shared by the benchmark files: ns-per-sample reporting and module loading.
#pragma once

#include <benchmark/benchmark.h>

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

}  // namespace zq::bench
