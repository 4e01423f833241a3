// Shared by the benchmark files: ns-per-sample reporting, module loading,
// input set-up, the timed loop and the list of every working routine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "distortion.h"
#include "host.h"
#include "mixer.h"
#include "modes.h"
#include "panner.h"
#include "ring.h"

namespace zq::bench {

// Reports "per_sample": wall time per processed sample, printed with its SI
// prefix (for example "1.17ns").
inline void reportPerSample(benchmark::State& state, int64_t samplesPerIteration) {
    const auto samples = static_cast<double>(state.iterations() * samplesPerIteration);
    state.SetItemsProcessed(state.iterations() * samplesPerIteration);
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Loads a built module by deliverable name, e.g. "zq-zuvi", from this build,
// or from the directory ZQ_BENCH_MODULES names: a change is measured against
// the modules built before it, alternating runs of one bench.
inline std::shared_ptr<host::Library> loadModule(const std::string& deliverable) {
    const char* other = std::getenv("ZQ_BENCH_MODULES");
    const std::string dir = other != nullptr && *other != '\0' ? other : ZQ_MODULE_DIR;
    return host::Library::load(dir + "/" + deliverable + ".sem");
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

// One working routine of a module: its name, the module, the list values that
// select it, its audio inputs and its outputs. Each benchmark adds the control
// values it runs the routine with.
struct RoutineSite {
    std::string name;
    std::string deliverable;
    std::vector<std::pair<int32_t, int16_t>> lists;
    std::vector<int32_t> audio;
    std::vector<int32_t> outputs;
};

// Every working routine of every module (all filter modes, every shape at
// every oversampling factor), so that a new routine reaches each benchmark.
inline std::vector<RoutineSite> workingRoutines() {
    std::vector<RoutineSite> all;
    namespace f = zq::filter;
    for (int16_t mode = 0; mode < f::MODE_COUNT; ++mode)
        all.push_back({std::string("filter/") + f::modeTable[mode].name,
                       "zq-lpf-over",
                       {{f::PIN_MODE, mode}},
                       {f::PIN_IN},
                       {f::PIN_OUT}});

    namespace d = zq::distortion;
    const char* shapes[] = {"None", "Sine", "-Exp", "Tanh"};
    const char* factors[] = {"", "/x2", "/x4"};
    for (int16_t shape = 0; shape < 4; ++shape)
        for (int16_t over = 0; over < (shape == 0 ? 1 : 3); ++over)
            all.push_back({std::string("distortion/") + shapes[shape] + factors[over],
                           "zq-rivu4",
                           {{d::PIN_SHAPE, shape}, {d::PIN_OVER, over}},
                           {d::PIN_IN},
                           {d::PIN_OUT}});

    namespace g = zq::ring;
    all.push_back({"ring/processRing", "zq-ring", {}, {g::PIN_IN1, g::PIN_IN2}, {g::PIN_OUT}});

    namespace p = zq::panner;
    for (int16_t stereo = 0; stereo < 2; ++stereo)
        all.push_back({stereo == 0 ? "panner/processMono" : "panner/processStereo",
                       "zq-rivid",
                       {{p::PIN_STEREO, stereo}},
                       {p::PIN_IN_L, p::PIN_IN_R},
                       {p::PIN_OUT_L, p::PIN_OUT_R}});

    namespace m = zq::mixer;
    all.push_back({"mixer/processMix", "zq-zuvi", {}, {m::PIN_IN}, {m::PIN_OUT}});
    return all;
}

}  // namespace zq::bench
