// What the patch engine adds on top of the routines: a patch of five
// instances (distortion -> filter -> ring -> panner -> mixer, two sine
// signals, every control held) rendered at block 64, against the same
// instances run directly on the buffers the graph left them, in the graph's
// order block by block. "overhead_pct" = graph / direct - 1, in percent;
// each instance's own time, run alone, is printed as "<name>_ns".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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
using zq::host::Instance;

constexpr int32_t BLOCK = 64;
constexpr int32_t BATCH = 64;  // blocks per timed batch

// A sine read from a table of one period, so that feeding the patch costs a
// copy, not a sine per sample: the figure is the engine's, not the signal's.
class Sine final : public zq::host::Signal {
public:
    explicit Sine(int32_t period) : period_(period) {
        for (int32_t k = 0; k < period; ++k)
            table_.push_back(
                0.5f * std::sin(6.2831855f * static_cast<float>(k) / static_cast<float>(period)));
    }
    Motion motion() const override { return Motion::Streaming; }
    void fill(int64_t first, std::span<float> out) const override {
        // Where the last block ended, without a division; then whole runs
        // of the table up to its end, so a block costs a copy or two.
        size_t at = first == end_ ? endAt_ : static_cast<size_t>(first % period_);
        for (size_t done = 0; done < out.size();) {
            const size_t run = std::min(out.size() - done, table_.size() - at);
            std::copy_n(table_.begin() + static_cast<std::ptrdiff_t>(at), run,
                        out.begin() + static_cast<std::ptrdiff_t>(done));
            done += run;
            at = at + run == table_.size() ? 0 : at + run;
        }
        end_ = first + static_cast<int64_t>(out.size());
        endAt_ = at;
    }

private:
    int32_t period_;
    std::vector<float> table_;
    mutable int64_t end_ = -1;  // the sample after the last fill, and its table position
    mutable size_t endAt_ = 0;
};

void BM_HostOverhead(benchmark::State& state) {
    zq::host::Host host;
    Graph g(host, 48000.0f, BLOCK);
    // Periods that divide the block: every block of the patch sees the same
    // input, as the direct runs (which read the buffers the graph left) do,
    // so both meet the same data and the same branches.
    const auto a = std::make_shared<Sine>(BLOCK);
    const auto b = std::make_shared<Sine>(BLOCK / 2);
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
    const auto hold = [&g](Graph::NodeId node, int32_t pin, float value) {
        g.feed(node, pin, std::make_shared<zq::host::ConstantSignal>(value));
    };
    namespace d = zq::distortion;
    hold(dist, d::PIN_DISTORTION, 0.8f);
    hold(dist, d::PIN_GAIN, 0.9f);
    hold(dist, d::PIN_LEVEL, 0.7f);
    hold(dist, d::PIN_SOFT, 0.5f);
    hold(dist, d::PIN_BOOST_IN, 1.5f);
    hold(dist, d::PIN_BOOST_OUT, 1.2f);
    hold(filt, zq::filter::PIN_CUTOFF, 0.6f);
    hold(filt, zq::filter::PIN_RES, 0.5f);
    hold(ring, zq::ring::PIN_LEVEL, 1.0f);
    hold(ring, zq::ring::PIN_EQ, 0.5f);
    hold(pan, zq::panner::PIN_LEVEL, 1.0f);
    hold(pan, zq::panner::PIN_PAN, 0.3f);
    hold(pan, zq::panner::PIN_MUL_L, 1.0f);
    hold(pan, zq::panner::PIN_MUL_R, 1.0f);
    hold(mix, zq::mixer::PIN_MIX, 0.25f);
    hold(mix, zq::mixer::PIN_MUL, 0.5f);
    g.run(BLOCK);  // opens every module
    const auto nodes = g.order();

    // Batches alternate: the graph; the instances run directly, in the
    // graph's order block by block (the same code and data in the same
    // interleaving, without the engine); each instance alone, for its own
    // time. The best batch of each counts.
    double graph = 1e30, direct = 1e30;
    std::vector<double> alone(nodes.size(), 1e30);
    std::vector<Instance*> instances;
    for (const auto id : nodes) instances.push_back(&g.instance(id));
    for (auto _ : state) {
        auto begin = Clock::now();
        for (int32_t i = 0; i < BATCH; ++i) g.run(BLOCK);
        graph = std::min(graph, std::chrono::duration<double>(Clock::now() - begin).count());
        begin = Clock::now();
        for (int32_t i = 0; i < BATCH; ++i)
            for (Instance* inst : instances) inst->run(BLOCK);
        direct = std::min(direct, std::chrono::duration<double>(Clock::now() - begin).count());
        for (size_t j = 0; j < nodes.size(); ++j) {
            begin = Clock::now();
            for (int32_t i = 0; i < BATCH; ++i) instances[j]->run(BLOCK);
            alone[j] =
                std::min(alone[j], std::chrono::duration<double>(Clock::now() - begin).count());
        }
        benchmark::DoNotOptimize(g.output(mix, zq::mixer::PIN_OUT)[0]);
    }
    const double samples = static_cast<double>(BATCH) * BLOCK;
    for (size_t j = 0; j < nodes.size(); ++j)
        state.counters[g.name(nodes[j]) + "_ns"] = alone[j] * 1e9 / samples;
    state.counters["graph_ns"] = graph * 1e9 / samples;
    state.counters["direct_ns"] = direct * 1e9 / samples;
    state.counters["overhead_pct"] = (graph / direct - 1.0) * 100.0;
}
BENCHMARK(BM_HostOverhead)->MinTime(0.5);

}  // namespace
