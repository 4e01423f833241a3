// The multichannel processors (multichannel/processor.h): every routine of
// the distortion, the ring modulator, the panner and the mixer, and the
// filter modes that run in lanes (Cutoff moving and held), on 1, 2, 4 and 8
// channels with shared controls, at each lane width. One benchmark times
// them all in the same run, so "channels_ratio_C" (C channels' time over one
// channel's time through the modules' own scalar code) compares figures of
// one run; "per_channel_C" is the time per sample and channel.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_support.h"
#include "filter.h"
#include "float_mode.h"
#include "modes.h"
#include "processor.h"

namespace {

using zq::multichannel::Width;

constexpr int32_t BLOCK = 1024;

struct Routine {
    std::string name;
    std::string deliverable;
    std::vector<std::pair<int32_t, int16_t>> lists;
    std::vector<int32_t> signals;
    std::vector<std::pair<int32_t, float>> controls;  // pin, held value
    std::vector<int32_t> modulated;                   // controls that move every sample
    std::vector<int32_t> outputs;
};

std::vector<Routine> routines() {
    namespace d = zq::distortion;
    std::vector<Routine> all;
    const char* shapes[] = {"None", "Sine", "-Exp", "Tanh"};
    const char* factors[] = {"", "/x2", "/x4"};
    for (int16_t shape = 0; shape < 4; ++shape)
        for (int16_t over = 0; over < (shape == 0 ? 1 : 3); ++over)
            all.push_back({std::string("distortion/") + shapes[shape] + factors[over],
                           "zq-rivu4",
                           {{d::PIN_SHAPE, shape}, {d::PIN_OVER, over}},
                           {d::PIN_IN},
                           {{d::PIN_BOOST_IN, 1.5f},
                            {d::PIN_LEVEL, 0.7f},
                            {d::PIN_SOFT, 0.5f},
                            {d::PIN_DISTORTION, 0.8f},
                            {d::PIN_GAIN, 0.9f},
                            {d::PIN_BOOST_OUT, 1.2f}},
                           {d::PIN_DISTORTION, d::PIN_LEVEL},
                           {d::PIN_OUT}});
    namespace g = zq::ring;
    all.push_back({"ring/processRing",
                   "zq-ring",
                   {},
                   {g::PIN_IN1, g::PIN_IN2},
                   {{g::PIN_LEVEL, 0.8f}, {g::PIN_EQ, 0.5f}},
                   {g::PIN_EQ},
                   {g::PIN_OUT}});
    namespace p = zq::panner;
    for (int16_t stereo = 0; stereo < 2; ++stereo)
        all.push_back(
            {stereo == 0 ? "panner/processMono" : "panner/processStereo",
             "zq-rivid",
             {{p::PIN_STEREO, stereo}},
             {p::PIN_IN_L, p::PIN_IN_R},
             {{p::PIN_LEVEL, 0.8f}, {p::PIN_PAN, 0.5f}, {p::PIN_MUL_L, 1.0f}, {p::PIN_MUL_R, 1.0f}},
             {p::PIN_PAN},
             {p::PIN_OUT_L, p::PIN_OUT_R}});
    namespace m = zq::mixer;
    all.push_back({"mixer/processMix",
                   "zq-zuvi",
                   {},
                   {m::PIN_IN},
                   {{m::PIN_MIX, 0.0f}, {m::PIN_MUL, 0.5f}},
                   {m::PIN_MIX},
                   {m::PIN_OUT}});
    namespace f = zq::filter;
    // Cutoff moving every sample (a step per sample), then held (no step).
    const f::Mode laneModes[] = {
        f::Mode::HP,      f::Mode::LP18,   f::Mode::LP12,      f::Mode::LP6,      f::Mode::BP18a,
        f::Mode::BP18b,   f::Mode::BP12a,  f::Mode::BP12b,     f::Mode::BP6a,     f::Mode::BP6b,
        f::Mode::Through, f::Mode::NoRes,  f::Mode::LoM,       f::Mode::Hq,       f::Mode::HqM,
        f::Mode::MgL,     f::Mode::SvLP,   f::Mode::SvHP,      f::Mode::SvBP,     f::Mode::SvBR,
        f::Mode::RsvLp,   f::Mode::RsvHp,  f::Mode::RsvBp,     f::Mode::RsvBr,    f::Mode::LpCS,
        f::Mode::HpCS,    f::Mode::BpCS,   f::Mode::LP18Over,  f::Mode::MgL2Over, f::Mode::MgLdOver,
        f::Mode::MgdOver, f::Mode::MgOver, f::Mode::LP18dOver,
    };
    for (f::Mode mode : laneModes)
        for (bool held : {false, true})
            all.push_back({std::string("filter/") + f::modeEntry(mode).name + (held ? " held" : ""),
                           "zq-lpf-over",
                           {{f::PIN_MODE, f::modeValue(mode)}},
                           {f::PIN_IN},
                           {{f::PIN_CUTOFF, 0.5f}, {f::PIN_RES, 0.3f}, {f::PIN_SVF_POLES, 0.0f}},
                           held ? std::vector<int32_t>{} : std::vector<int32_t>{f::PIN_CUTOFF},
                           {f::PIN_OUT}});
    return all;
}

// One processor on C channels with its buffers.
struct Rig {
    std::unique_ptr<zq::multichannel::Processor> p;
    std::vector<std::vector<float>> buffers;

    Rig(const Routine& r, Width width, int32_t channels)
        : p(zq::multichannel::makeProcessor(r.deliverable, width)) {
        p->open(48000.0f, BLOCK, channels);
        for (const auto& [pin, value] : r.lists) p->setList(pin, -1, value);
        buffers.reserve(64);
        for (size_t s = 0; s < r.signals.size(); ++s)
            for (int32_t c = 0; c < channels; ++c) {
                auto& b = buffers.emplace_back(BLOCK);
                for (int32_t k = 0; k < BLOCK; ++k)
                    b[static_cast<size_t>(k)] =
                        1.3f * std::sin(0.013f * static_cast<float>(k) + static_cast<float>(c + s));
                p->connect(r.signals[s], c, b.data());
            }
        for (const auto& [pin, value] : r.controls) {
            auto& b = buffers.emplace_back(BLOCK, value);
            for (int32_t mod : r.modulated)
                if (mod == pin)
                    for (int32_t k = 0; k < BLOCK; ++k)
                        b[static_cast<size_t>(k)] =
                            value + 0.2f * std::sin(0.002f * static_cast<float>(k));
            p->connectShared(pin, b.data());
        }
        for (int32_t out : r.outputs)
            for (int32_t c = 0; c < channels; ++c)
                p->connect(out, c, buffers.emplace_back(BLOCK).data());
    }
};

// ns per block of `rig`, the best of `rounds` rounds of `blocks` blocks.
double blockNs(Rig& rig, int rounds, int blocks) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) rig.p->run(BLOCK);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(rig.buffers.back()[0]);
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / blocks);
    }
    return best;
}

// Arguments: routine index, width. The iteration times the widest case (8
// channels); the counters come from rounds interleaved across 1 .. 8
// channels, so that every ratio compares times of the same minute.
void BM_Multichannel(benchmark::State& state) {
    const Routine r = routines()[static_cast<size_t>(state.range(0))];
    const auto width = static_cast<Width>(state.range(1));
    state.SetLabel(r.name + " w" + std::to_string(state.range(1)));
    const zq::host::FloatModeGuard mode(true);
    Rig one(r, Width::Scalar, 1);
    const int32_t counts[] = {1, 2, 4, 8};
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int32_t c : counts) rigs.push_back(std::make_unique<Rig>(r, width, c));
    for (auto _ : state) rigs.back()->p->run(BLOCK);
    double oneNs = 1e30;
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < 5; ++round) {
        oneNs = std::min(oneNs, blockNs(one, 1, 20));
        for (size_t i = 0; i < 4; ++i) best[i] = std::min(best[i], blockNs(*rigs[i], 1, 20));
    }
    state.counters["one_ns"] = oneNs / BLOCK;
    for (size_t i = 0; i < 4; ++i) {
        const std::string c = std::to_string(counts[i]);
        state.counters["channels_ratio_" + c] = best[i] / oneNs;
        state.counters["per_channel_" + c] = best[i] / BLOCK / counts[i];
    }
    zq::bench::reportPerSample(state, BLOCK);
}

void multichannelArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"routine", "width"});
    const auto n = static_cast<int64_t>(routines().size());
    for (Width w : zq::multichannel::availableWidths())
        for (int64_t i = 0; i < n; ++i) b->Args({i, static_cast<int64_t>(w)});
}
BENCHMARK(BM_Multichannel)->Apply(multichannelArgs);

}  // namespace
