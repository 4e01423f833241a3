// The LV2 adapter's own cost per run call: the filter in mode "LP12" run
// through zq.lv2's run (inputs copied in, events decided, outputs copied
// out) and, in the same iteration, the same module driven directly through
// the host library's Instance::run. The difference is the adapter's share.
// Each is the fastest of all its timed calls, which leaves out the time the
// thread was preempted on a busy machine.
#ifdef ZQ_LV2_BUNDLE  // built with the bundle only
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t lp12 = 13;

void BM_Lv2AdapterCostPerRun(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    const std::string bundle = std::string(ZQ_LV2_BUNDLE) + "/";
    void* library = dlopen((bundle + "zq.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        state.SkipWithError("zq.lv2 is not built");
        return;
    }
    const auto entry =
        reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* filter = entry(0);  // zq-lpf-over, control ports
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle plugin = filter->instantiate(filter, 48000.0, bundle.c_str(), none);

    std::vector<float> in(frames), out(frames);
    for (uint32_t k = 0; k < frames; ++k) in[k] = std::sin(static_cast<float>(k) * 0.05f) * 0.5f;
    float cutoff = 0.5f, res = 0.3f, mode = lp12, voice = 0.0f, poles = 0.0f;
    float* ports[] = {in.data(), &cutoff, &res, out.data(), &mode, &voice, &poles};
    for (uint32_t p = 0; p < 7; ++p) filter->connect_port(plugin, p, ports[p]);
    filter->activate(plugin);
    filter->run(plugin, frames);

    zq::host::Host host;
    zq::host::Instance direct(host, zq::bench::loadModule("zq-lpf-over"), 48000.0f, 1024);
    direct.setListValue(4, lp12);
    std::copy(in.begin(), in.end(), direct.buffer(0));
    direct.open();
    const zq::host::PinEvent start[] = {{0, 0, STATE_STREAMING}, {0, 1, STATE_STEP},
                                        {0, 2, STATE_STEP},      {0, 4, STATE_STEP},
                                        {0, 5, STATE_STEP},      {0, 6, STATE_STEP}};
    direct.run(static_cast<int32_t>(frames), start);

    Clock::duration throughAdapter = Clock::duration::max(), throughHost = Clock::duration::max();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        direct.run(static_cast<int32_t>(frames));
        const auto t1 = Clock::now();
        filter->run(plugin, frames);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(out[0]);
        benchmark::DoNotOptimize(direct.buffer(3)[0]);
        throughHost = std::min(throughHost, t1 - t0);
        throughAdapter = std::min(throughAdapter, t2 - t1);
    }
    const double adapterNs = std::chrono::duration<double, std::nano>(throughAdapter).count();
    const double hostNs = std::chrono::duration<double, std::nano>(throughHost).count();
    state.counters["lv2_run_ns"] = adapterNs;
    state.counters["module_run_ns"] = hostNs;
    state.counters["adapter_ns"] = adapterNs - hostNs;
    state.counters["adapter_pct"] = 100.0 * (adapterNs - hostNs) / hostNs;

    filter->deactivate(plugin);
    filter->cleanup(plugin);
    dlclose(library);
}
BENCHMARK(BM_Lv2AdapterCostPerRun)->Arg(32)->Arg(256)->Arg(1024);

}  // namespace
#endif
