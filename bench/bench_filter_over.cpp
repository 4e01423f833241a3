// The nine oversampled filter modes per input sample, with every control
// moving (a coefficient step each sample) and with the controls held (the
// frame and the core alone).
#include <cmath>
#include <cstdint>
#include <string>

#include "bench_support.h"
#include "filter.h"
#include "modes.h"

namespace {

using zq::host::Instance;
namespace filter = zq::filter;

constexpr int32_t BLOCK = 256;

void BM_FilterOver(benchmark::State& state, int16_t mode, bool modulated) {
    zq::host::Host host;
    // Builds the module straight from filter.h, where bench_filter.cpp goes through loadModule.
    Instance inst(
        host, [](HostCallback cb, void* h) { return (new filter::Module(cb, h))->moduleRecord(); },
        48000.0f, BLOCK);
    inst.setListValue(filter::PIN_MODE, mode);
    inst.open();
    inst.sendEvent({0, filter::PIN_IN, STATE_STREAMING});
    float* in = inst.buffer(filter::PIN_IN);
    float* cutoff = inst.buffer(filter::PIN_CUTOFF);
    float* res = inst.buffer(filter::PIN_RES);
    float* svfPoles = inst.buffer(filter::PIN_SVF_POLES);
    for (int32_t i = 0; i < BLOCK; ++i) {
        const auto t = static_cast<float>(i);
        in[i] = 0.8f * std::sin(0.07f * t) + 0.3f * std::sin(0.31f * t);
        // Modulated, Cutoff sweeps 0.3 to 0.9, Res 0.1 to 0.9 and the poles 0 to 1; held, each
        // buffer is one constant.
        cutoff[i] = modulated ? 0.6f + 0.3f * std::sin(0.05f * t) : 0.6f;
        res[i] = modulated ? 0.5f + 0.4f * std::sin(0.03f * t) : 0.8f;
        svfPoles[i] = modulated ? 0.5f + 0.5f * std::sin(0.02f * t) : 0.3f;
    }
    for (auto _ : state) {
        // The buffers are filled once, so each pass replays the same 256 samples: the input's
        // phase jumps from 0.07 * 255 back to 0 at each block edge, while the module runs on
        // without reopening.
        inst.run(BLOCK);
        benchmark::DoNotOptimize(inst.buffer(filter::PIN_OUT)[BLOCK - 1]);
    }
    zq::bench::reportPerSample(state, BLOCK);
}

// Initialising this constant registers the benchmarks, before main runs.
const bool registered = [] {
    // Indices into modeTable, also sent to PIN_MODE; two variants each make 18 benchmarks. The
    // list is kept by hand, so reordering the table means updating it.
    for (const int16_t mode : {0, 2, 4, 5, 6, 21, 22, 34, 35}) {
        for (const bool modulated : {false, true}) {
            const std::string name = std::string("BM_FilterOver/") + filter::modeTable[mode].name +
                                     (modulated ? "/modulated_controls" : "/held_controls");
            benchmark::RegisterBenchmark(name.c_str(), BM_FilterOver, mode, modulated);
        }
    }
    return true;
}();

}  // namespace
