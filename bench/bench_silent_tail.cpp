// Silence after a loud burst, against ordinary signal: for every working
// routine of every module (all 36 filter modes), the time per sample on a
// 3-second silent tail that follows a loud burst, divided by the time per
// sample on ordinary signal. Recursive states decay into subnormal numbers on
// such a tail; each routine is measured with flush-to-zero and
// denormals-are-zero set (as the host sets them, "ftz:1") and with exact IEEE
// subnormals ("ftz:0"). Read the "tail_ratio" column: about 1 means silence
// costs what signal costs. How much subnormals cost without flush-to-zero
// depends on the processor (several times on some, tens of times on others).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "distortion.h"
#include "float_mode.h"
#include "mixer.h"
#include "modes.h"
#include "panner.h"
#include "ring.h"

namespace {

using zq::host::Instance;
using Clock = std::chrono::steady_clock;

constexpr float RATE = 48000.0f;
constexpr int32_t BLOCK = 256;
constexpr int32_t BURST_BLOCKS = 19;                                     // about 0.1 s
constexpr int32_t TAIL_BLOCKS = static_cast<int32_t>(3 * RATE) / BLOCK;  // about 3 s

// One working routine (its audio inputs carry the burst, then silence) and
// its controls, held.
struct Routine : zq::bench::RoutineSite {
    std::vector<std::pair<int32_t, float>> controls;
};

// An instance of `r`, open, its audio inputs streaming.
std::unique_ptr<Instance> start(zq::host::Host& host, const Routine& r) {
    auto inst = std::make_unique<Instance>(host, zq::bench::loadModule(r.deliverable), RATE, BLOCK);
    for (const auto& [pin, value] : r.lists) inst->setListValue(pin, value);
    for (const auto& [pin, value] : r.controls)
        zq::bench::fill(*inst, pin, BLOCK, [value](float) { return value; });
    inst->open();
    for (const int32_t pin : r.audio) inst->sendEvent({0, pin, STATE_STREAMING});
    return inst;
}

// Ordinary signal on every audio input: two sines, different per input and
// per block, so no routine sees a repeating pattern.
void signalBlock(Instance& inst, const Routine& r, int32_t block, float amp) {
    for (size_t i = 0; i < r.audio.size(); ++i) {
        const float f = 0.031f + 0.017f * static_cast<float>(i);
        const auto t0 = static_cast<float>(block * BLOCK);
        zq::bench::fill(inst, r.audio[i], BLOCK, [=](float t) {
            return amp * (0.7f * std::sin(f * (t + t0)) + 0.3f * std::sin(0.29f * (t + t0)));
        });
    }
}

// Runs `blocks` blocks of both instances in turn, each after its
// prepare(block), and lists the seconds each block took.
template <class PrepareA, class PrepareB>
void timeInTurn(Instance& a, Instance& b, const Routine& r, int32_t blocks, PrepareA prepareA,
                PrepareB prepareB, std::vector<double> (&seconds)[2]) {
    Instance* instances[2] = {&a, &b};
    for (int32_t block = 0; block < blocks; ++block) {
        prepareA(block);
        prepareB(block);
        for (int i = 0; i < 2; ++i) {
            const auto begin = Clock::now();
            instances[i]->run(BLOCK);
            seconds[i].push_back(std::chrono::duration<double>(Clock::now() - begin).count());
            for (const int32_t out : r.outputs)
                benchmark::DoNotOptimize(instances[i]->buffer(out)[BLOCK - 1]);
        }
    }
}

void BM_SilentTail(benchmark::State& state, const Routine& r, bool flush) {
    zq::host::Host host;
    // The benchmark sets the floating-point state itself, as the host does
    // around its calls, so the host leaves it alone.
    host.setFlushDenormals(false);
    const zq::host::FloatModeGuard floatMode(flush);
    // Per block, the shortest time any iteration took: a busy machine
    // lengthens single blocks, not the same block in every iteration.
    std::vector<double> best[2];  // ordinary signal, silent tail
    for (auto _ : state) {
        auto ordinary = start(host, r);
        auto silenced = start(host, r);
        for (int32_t b = 0; b < BURST_BLOCKS; ++b) {
            signalBlock(*silenced, r, b, 0.95f);
            silenced->run(BLOCK);
        }
        signalBlock(*silenced, r, 0, 0.0f);
        std::vector<double> seconds[2];
        timeInTurn(
            *ordinary, *silenced, r, TAIL_BLOCKS,
            [&](int32_t b) { signalBlock(*ordinary, r, b, 0.5f); }, [](int32_t) {}, seconds);
        double total = 0.0;
        for (int i = 0; i < 2; ++i) {
            if (best[i].empty()) best[i] = seconds[i];
            for (size_t b = 0; b < seconds[i].size(); ++b) {
                best[i][b] = std::min(best[i][b], seconds[i][b]);
                total += seconds[i][b];
            }
        }
        state.SetIterationTime(total);
    }
    double sum[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i)
        for (const double s : best[i]) sum[i] += s;
    const double samples = static_cast<double>(TAIL_BLOCKS) * BLOCK;
    state.counters["normal_ns"] = sum[0] / samples * 1e9;
    state.counters["tail_ns"] = sum[1] / samples * 1e9;
    state.counters["tail_ratio"] = sum[1] / sum[0];
}

// Each module's controls, held.
std::vector<std::pair<int32_t, float>> controlsOf(const std::string& deliverable) {
    namespace f = zq::filter;
    namespace d = zq::distortion;
    namespace g = zq::ring;
    namespace p = zq::panner;
    namespace m = zq::mixer;
    if (deliverable == "zq-lpf-over") return {{f::PIN_CUTOFF, 0.5f}, {f::PIN_RES, 0.3f}};
    if (deliverable == "zq-rivu4")
        return {{d::PIN_DISTORTION, 0.8f}, {d::PIN_GAIN, 0.9f},     {d::PIN_LEVEL, 0.7f},
                {d::PIN_SOFT, 0.5f},       {d::PIN_BOOST_IN, 1.5f}, {d::PIN_BOOST_OUT, 1.2f}};
    if (deliverable == "zq-ring") return {{g::PIN_LEVEL, 1.0f}, {g::PIN_EQ, 0.5f}};
    if (deliverable == "zq-rivid")
        return {
            {p::PIN_LEVEL, 1.0f}, {p::PIN_PAN, 0.3f}, {p::PIN_MUL_L, 1.0f}, {p::PIN_MUL_R, 1.0f}};
    if (deliverable == "zq-zuvi") return {{m::PIN_MIX, 0.25f}, {m::PIN_MUL, 0.5f}};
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
        for (const bool flush : {true, false})
            benchmark::RegisterBenchmark(
                ("BM_SilentTail/" + r.name + (flush ? "/ftz:1" : "/ftz:0")).c_str(), BM_SilentTail,
                r, flush)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
