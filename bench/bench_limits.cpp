// Every process routine against its speed limit, in one run: "ns_sample" is
// the best time per sample seen, "limit_ns" the limit from critical_paths.h
// in this run's measured operation costs (calibration.h), "ratio" the one
// over the other. Blocks of 64 and 1024 samples; controls held, and
// modulated (a new value every sample). Routines without a row in the table
// print their time alone. "BM_Calibration" prints the measured costs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "calibration.h"
#include "critical_paths.h"
#include "distortion.h"
#include "mixer.h"
#include "modes.h"
#include "panner.h"
#include "ring.h"

namespace {

using zq::host::Instance;
using Clock = std::chrono::steady_clock;

// A control pin: its held value and how far it swings when modulated.
struct Control {
    int32_t pin;
    float held;
    float swing;
};

// One working routine and its controls.
struct Routine : zq::bench::RoutineSite {
    std::vector<Control> controls;
};

std::unique_ptr<Instance> start(zq::host::Host& host, const Routine& r, int32_t block,
                                bool modulated) {
    auto inst =
        std::make_unique<Instance>(host, zq::bench::loadModule(r.deliverable), 48000.0f, block);
    for (const auto& [pin, value] : r.lists) inst->setListValue(pin, value);
    for (size_t i = 0; i < r.audio.size(); ++i) {
        const float f = 0.031f + 0.017f * static_cast<float>(i);
        zq::bench::fill(*inst, r.audio[i], block, [f](float t) {
            return 0.7f * std::sin(f * t) + 0.3f * std::sin(0.29f * t);
        });
    }
    for (const Control& c : r.controls) {
        const float swing = modulated ? c.swing : 0.0f;
        const float f = 0.011f + 0.003f * static_cast<float>(c.pin);
        zq::bench::fill(*inst, c.pin, block,
                        [=](float t) { return c.held + swing * std::sin(f * t); });
    }
    inst->open();
    for (const int32_t pin : r.audio) inst->sendEvent({0, pin, STATE_STREAMING});
    if (modulated)
        for (const Control& c : r.controls) inst->sendEvent({0, c.pin, STATE_STREAMING});
    return inst;
}

const zq::bench::CriticalPath* pathOf(const std::string& name) {
    for (const auto& p : zq::bench::CRITICAL_PATHS)
        if (p.routine == name) return &p;
    return nullptr;
}

void BM_Limit(benchmark::State& state, const Routine& r, int32_t block, bool modulated) {
    const auto& cal = zq::bench::calibration();
    zq::host::Host host;
    auto inst = start(host, r, block, modulated);
    // Whole passes of at least 4096 samples; the best pass counts (a busy
    // machine lengthens passes, it never shortens them).
    const int32_t blocks = std::max(1, 4096 / block);
    double best = 1e30;
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int32_t b = 0; b < blocks; ++b) {
            inst->run(block);
            for (const int32_t out : r.outputs) benchmark::DoNotOptimize(inst->buffer(out)[0]);
        }
        const std::chrono::duration<double> took = Clock::now() - begin;
        state.SetIterationTime(took.count());
        best = std::min(best, took.count() * 1e9 / (static_cast<double>(blocks) * block));
    }
    state.counters["ns_sample"] = best;
    if (const auto* p = pathOf(r.name)) {
        const double limit =
            std::max(cal.chainNs(p->chain),
                     cal.issueNs(modulated ? p->opsModulated : p->opsHeld, p->divs));
        state.counters["limit_ns"] = limit;
        state.counters["ratio"] = best / limit;
    }
}

void BM_Calibration(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(&zq::bench::calibration());
    const auto& c = zq::bench::calibration();
    state.counters["fadd_ns"] = c.fadd;
    state.counters["fmul_ns"] = c.fmul;
    state.counters["fdiv_ns"] = c.fdiv;
    state.counters["dadd_ns"] = c.dadd;
    state.counters["dmul_ns"] = c.dmul;
    state.counters["table_ns"] = c.table;
    state.counters["op_ns"] = c.op;
    state.counters["div_ns"] = c.div;
}
BENCHMARK(BM_Calibration)->Iterations(1);

// Each module's controls: held values and swings.
std::vector<Control> controlsOf(const std::string& deliverable) {
    namespace f = zq::filter;
    namespace d = zq::distortion;
    namespace g = zq::ring;
    namespace p = zq::panner;
    namespace m = zq::mixer;
    if (deliverable == "zq-lpf-over")
        return {{f::PIN_CUTOFF, 0.6f, 0.3f}, {f::PIN_RES, 0.5f, 0.4f}, {f::PIN_SVF_POLES, 0.3f, 0.3f}};
    if (deliverable == "zq-rivu4")
        return {{d::PIN_DISTORTION, 0.8f, 0.2f},
                {d::PIN_GAIN, 0.9f, 0.0f},
                {d::PIN_LEVEL, 0.7f, 0.1f},
                {d::PIN_SOFT, 0.5f, 0.2f},
                {d::PIN_BOOST_IN, 1.5f, 0.0f},
                {d::PIN_BOOST_OUT, 1.2f, 0.0f}};
    if (deliverable == "zq-ring") return {{g::PIN_LEVEL, 1.0f, 0.0f}, {g::PIN_EQ, 0.5f, 0.3f}};
    if (deliverable == "zq-rivid")
        return {{p::PIN_LEVEL, 1.0f, 0.0f},
                {p::PIN_PAN, 0.5f, 0.4f},
                {p::PIN_MUL_L, 1.0f, 0.0f},
                {p::PIN_MUL_R, 1.0f, 0.0f}};
    if (deliverable == "zq-zuvi") return {{m::PIN_MIX, 0.25f, 0.2f}, {m::PIN_MUL, 0.5f, 0.0f}};
    throw std::invalid_argument("no control values for " + deliverable);
}

std::vector<Routine> routines() {
    std::vector<Routine> all;
    for (zq::bench::RoutineSite& site : zq::bench::workingRoutines())
        all.push_back({site, controlsOf(site.deliverable)});
    return all;
}

const bool registered = [] {
    static const std::vector<Routine> all = routines();
    for (const Routine& r : all)
        for (const int32_t block : {64, 1024})
            for (const bool modulated : {false, true})
                benchmark::RegisterBenchmark(("BM_Limit/" + r.name + "/block:" +
                                              std::to_string(block) +
                                              (modulated ? "/modulated" : "/held"))
                                                 .c_str(),
                                             BM_Limit, r, block, modulated)
                    ->UseManualTime()
                    ->MinTime(0.05);
    return true;
}();

}  // namespace
