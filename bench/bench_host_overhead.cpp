// What the patch engine adds on top of the routines: a patch of five
// instances (distortion -> filter -> ring -> panner -> mixer, two sine
// signals) rendered at block 64, against the same instances run directly on
// the buffers the graph left them. Batches of both alternate; the best batch
// of each counts. "overhead_pct" = graph / direct - 1, in percent.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>

#include "bench_support.h"
#include "distortion.h"
#include "graph.h"
#include "mixer.h"
#include "modes.h"
#include "panner.h"
#include "ring.h"

namespace {

using Clock = std::chrono::steady_clock;
using zq::host::Graph;

constexpr int32_t BLOCK = 64;
constexpr int32_t BATCH = 64;  // blocks per timed batch

class Sine final : public zq::host::Signal {
public:
    explicit Sine(float step) : step_(step) {}
    Motion motion() const override { return Motion::Streaming; }
    void fill(int64_t first, std::span<float> out) const override {
        for (size_t i = 0; i < out.size(); ++i) {
            const auto k = static_cast<float>((first + static_cast<int64_t>(i)) % 100000);
            out[i] = 0.5f * std::sin(step_ * k);
        }
    }

private:
    float step_;
};

void BM_HostOverhead(benchmark::State& state) {
    zq::host::Host host;
    Graph g(host, 48000.0f, BLOCK);
    const auto a = std::make_shared<Sine>(0.031f);
    const auto b = std::make_shared<Sine>(0.0127f);
    const auto dist = g.add("distortion", zq::bench::loadModule("zq-rivu4"));
    const auto filt = g.add("filter", zq::bench::loadModule("zq-lpf-over"));
    const auto ring = g.add("ring", zq::bench::loadModule("zq-ring"));
    const auto pan = g.add("panner", zq::bench::loadModule("zq-rivid"));
    const auto mix = g.add("mixer", zq::bench::loadModule("zq-zuvi"));
    g.setList(dist, zq::distortion::PIN_SHAPE, 3);
    g.setList(dist, zq::distortion::PIN_OVER, 1);
    g.setList(filt, zq::filter::PIN_MODE, 3);  // "MgL"
    g.feed(dist, zq::distortion::PIN_IN, a);
    g.connect(dist, zq::distortion::PIN_OUT, filt, zq::filter::PIN_IN);
    g.connect(filt, zq::filter::PIN_OUT, ring, zq::ring::PIN_IN1);
    g.feed(ring, zq::ring::PIN_IN2, b);
    g.connect(ring, zq::ring::PIN_OUT, pan, zq::panner::PIN_IN_L);
    g.feed(pan, zq::panner::PIN_IN_R, a);
    g.connect(pan, zq::panner::PIN_OUT_L, mix, zq::mixer::PIN_IN);
    g.run(BLOCK);  // opens every module
    const auto nodes = g.order();

    double best[2] = {1e30, 1e30};  // graph, direct
    for (auto _ : state) {
        auto begin = Clock::now();
        for (int32_t i = 0; i < BATCH; ++i) g.run(BLOCK);
        const std::chrono::duration<double> graphTook = Clock::now() - begin;
        begin = Clock::now();
        for (int32_t i = 0; i < BATCH; ++i)
            for (const auto n : nodes) g.instance(n).run(BLOCK);
        const std::chrono::duration<double> directTook = Clock::now() - begin;
        benchmark::DoNotOptimize(g.output(mix, zq::mixer::PIN_OUT)[0]);
        best[0] = std::min(best[0], graphTook.count());
        best[1] = std::min(best[1], directTook.count());
    }
    const double samples = static_cast<double>(BATCH) * BLOCK;
    state.counters["graph_ns"] = best[0] * 1e9 / samples;
    state.counters["direct_ns"] = best[1] * 1e9 / samples;
    state.counters["overhead_pct"] = (best[0] / best[1] - 1.0) * 100.0;
}
BENCHMARK(BM_HostOverhead)->MinTime(0.5);

}  // namespace
