// Every process routine against its speed limit, in one run: "ns_sample" is
// the best time per sample seen, "limit_ns" the limit from critical_paths.h
// in this run's measured operation costs (calibration.h) plus the host's
// cost of one call per block, "ratio" the one over the other. Blocks of 64
// and 1024 samples; controls held, and modulated (a new value every
// sample). Routines without a row in the table print their time alone.
// "BM_Calibration" prints the measured costs, "call_ns" among them: a block
// through the host into a module whose routine returns at once.
//
// Idle routines (silent input or output) run held only. A module asks to
// sleep after one block of idling, so each block starts with an event that
// wakes it and keeps the idle routine installed. Delivering that event,
// timed alone on the same instance ("wake_ns"), is a cost of the bench's
// waking, not of the routine: it joins their limit as the call does.
//
// "BM_Kernel/frame2x" is the 2x oversampling frame (dsp/oversampling.h)
// around an empty core written out by hand, checked bit for bit against the
// frame itself: its ratio shows how close scalar code gets to the limit the
// table gives the frame in the oversampled rows.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <span>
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
#include "module_base.h"
#include "oversampling.h"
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

// One routine and its controls; an idle one has the pin whose event wakes
// it every block.
struct Routine : zq::bench::RoutineSite {
    std::vector<Control> controls;
    int32_t wakePin = -1;
    bool idle() const { return wakePin >= 0; }
};

std::unique_ptr<Instance> start(zq::host::Host& host, const Routine& r, int32_t block,
                                bool modulated) {
    auto inst =
        std::make_unique<Instance>(host, zq::bench::loadModule(r.deliverable), 48000.0f, block);
    for (const auto& [pin, value] : r.lists) inst->setListValue(pin, value);
    for (size_t i = 0; i < r.audio.size(); ++i) {
        const float f = 0.031f + 0.017f * static_cast<float>(i);
        const float amp = r.idle() ? 0.0f : 1.0f;
        zq::bench::fill(*inst, r.audio[i], block, [=](float t) {
            return amp * (0.7f * std::sin(f * t) + 0.3f * std::sin(0.29f * t));
        });
    }
    for (const Control& c : r.controls) {
        const float swing = modulated ? c.swing : 0.0f;
        const float f = 0.011f + 0.003f * static_cast<float>(c.pin);
        zq::bench::fill(*inst, c.pin, block,
                        [=](float t) { return c.held + swing * std::sin(f * t); });
    }
    inst->open();
    for (const int32_t pin : r.audio)
        inst->sendEvent({0, pin, r.idle() ? STATE_STEP : STATE_STREAMING});
    if (modulated)
        for (const Control& c : r.controls) inst->sendEvent({0, c.pin, STATE_STREAMING});
    return inst;
}

// A module with one output and a routine that writes nothing: a block
// through it costs the host's call alone.
class Empty final : public zq::ModuleBase {
public:
    using ModuleBase::ModuleBase;
    void open() override {
        ModuleBase::open();
        setProcess(&zq::routine<Empty, &Empty::process>);
    }
    bool getPinProperties(int32_t index, PinProperties* p) override {
        if (index != 0) return false;
        zq::describePin(p, &out, PIN_DIR_OUT, PIN_TYPE_AUDIO, "Out");
        return true;
    }
    void process(int32_t, int32_t) {}

private:
    float* out = nullptr;
};

// The best time of one host call into Empty's routine, a block of 64.
double callNs() {
    static const double measured = [] {
        zq::host::Host host;
        Instance inst(
            host, [](HostCallback cb, void* h) { return (new Empty(cb, h))->moduleRecord(); },
            48000.0f, 64);
        inst.open();
        double best = 1e30;
        for (int pass = 0; pass < 200; ++pass) {
            const auto begin = Clock::now();
            for (int i = 0; i < 64; ++i) inst.run(64);
            const std::chrono::duration<double, std::nano> took = Clock::now() - begin;
            best = std::min(best, took.count() / 64);
        }
        return best;
    }();
    return measured;
}

// The best time of delivering the wake event alone to an idle routine's
// instance.
double wakeNs(Instance& inst, const zq::host::PinEvent& wake) {
    double best = 1e30;
    for (int pass = 0; pass < 50; ++pass) {
        const auto begin = Clock::now();
        for (int i = 0; i < 16; ++i) inst.sendEvent(wake);
        const std::chrono::duration<double, std::nano> took = Clock::now() - begin;
        best = std::min(best, took.count() / 16);
        inst.clearAnnouncements();
    }
    return best;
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
    const zq::host::PinEvent wake{0, r.wakePin, STATE_STEP};
    const std::span<const zq::host::PinEvent> events(&wake, r.idle() ? 1 : 0);
    double best = 1e30;
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int32_t b = 0; b < blocks; ++b) {
            inst->run(block, events);
            if (r.idle()) inst->clearAnnouncements();
            for (const int32_t out : r.outputs) benchmark::DoNotOptimize(inst->buffer(out)[0]);
        }
        const std::chrono::duration<double> took = Clock::now() - begin;
        state.SetIterationTime(took.count());
        best = std::min(best, took.count() * 1e9 / (static_cast<double>(blocks) * block));
    }
    state.counters["ns_sample"] = best;
    // Per block: the host's call, and for an idle routine the wake event.
    double perBlock = callNs();
    if (r.idle()) {
        const double waking = wakeNs(*inst, wake);
        state.counters["wake_ns"] = waking;
        perBlock += waking;
    }
    if (const auto* p = pathOf(r.name)) {
        const double limit =
            std::max({cal.chainNs(p->chain), cal.chainNs(p->frame),
                      cal.issueNs(modulated ? p->opsModulated : p->opsHeld, p->divs)}) +
            perBlock / block;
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
    state.counters["limit_op_ns"] = c.limit;
    state.counters["table_ns"] = c.table;
    state.counters["op_ns"] = c.op;
    state.counters["div_ns"] = c.div;
    state.counters["call_ns"] = callNs();
}
BENCHMARK(BM_Calibration)->Iterations(1);

// The 2x frame around an empty core, written out: both lowpasses with their
// histories in locals, the shift done by moving values along, the sums in
// the frame's own order (so the result is the same, bit for bit).
struct Lowpass2x {
    float x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;
    float y1 = 0, y2 = 0, y3 = 0, y4 = 0, y5 = 0, y6 = 0;

    float step(const zq::dsp::LowpassCoefs<float>& c, float v) {
        float acc = c.b[0] * v;
        acc = (c.b[1] * x1 - c.a[1] * y1) + acc;
        acc = (c.b[2] * x2 - c.a[2] * y2) + acc;
        acc = (c.b[3] * x3 - c.a[3] * y3) + acc;
        acc = (c.b[4] * x4 - c.a[4] * y4) + acc;
        acc = (c.b[5] * x5 - c.a[5] * y5) + acc;
        acc = (c.b[6] * x6 - c.a[6] * y6) + acc;
        x6 = x5, x5 = x4, x4 = x3, x3 = x2, x2 = x1, x1 = v;
        y6 = y5, y5 = y4, y4 = y3, y3 = y2, y2 = y1, y1 = acc;
        return acc * 0.98f;
    }
};

void frameKernel(const float* in, float* out, int32_t count, Lowpass2x& up, Lowpass2x& down,
                 float& prev) {
    const zq::dsp::LowpassCoefs<float> c = zq::dsp::COEFS_2X;
    Lowpass2x u = up, d = down;
    float p = prev;
    for (int32_t i = 0; i < count; ++i) {
        const float x = in[i];
        const float step = (x - p) * 0.5f;
        out[i] = d.step(c, u.step(c, 1.0f * step + p));
        d.step(c, u.step(c, 2.0f * step + p));
        p = x;
    }
    up = u;
    down = d;
    prev = p;
}

// The kernel against dsp::oversample<2> with an empty core, on the same
// input: the first sample that differs, or -1.
int32_t kernelMismatch(const std::vector<float>& in) {
    std::vector<float> fromKernel(in.size());
    Lowpass2x up, down;
    float prev = 0.0f;
    frameKernel(in.data(), fromKernel.data(), static_cast<int32_t>(in.size()), up, down, prev);
    zq::dsp::LowpassState<float> u{}, d{};
    float p = 0.0f;
    for (size_t i = 0; i < in.size(); ++i) {
        const float z =
            zq::dsp::oversample<2>(zq::dsp::COEFS_2X, u, d, p, in[i], [](float v) { return v; });
        if (std::bit_cast<uint32_t>(z) != std::bit_cast<uint32_t>(fromKernel[i]))
            return static_cast<int32_t>(i);
    }
    return -1;
}

void BM_KernelFrame2x(benchmark::State& state) {
    const auto& cal = zq::bench::calibration();
    constexpr int32_t N = 4096;
    std::vector<float> in(N), out(N);
    for (int32_t i = 0; i < N; ++i) {
        const auto t = static_cast<float>(i);
        in[i] = 0.7f * std::sin(0.031f * t) + 0.3f * std::sin(0.29f * t);
    }
    if (const int32_t at = kernelMismatch(in); at >= 0) {
        state.SkipWithError(
            ("the kernel differs from the frame at sample " + std::to_string(at)).c_str());
        return;
    }
    Lowpass2x up, down;
    float prev = 0.0f;
    double best = 1e30;
    for (auto _ : state) {
        const auto begin = Clock::now();
        frameKernel(in.data(), out.data(), N, up, down, prev);
        benchmark::DoNotOptimize(out[N - 1]);
        const std::chrono::duration<double> took = Clock::now() - begin;
        state.SetIterationTime(took.count());
        best = std::min(best, took.count() * 1e9 / N);
    }
    // The frame's part of an oversampled row: its cycle, and 110 ops.
    const double limit = std::max(cal.chainNs(zq::bench::LOWPASS_2X), cal.issueNs(110, 0));
    state.counters["ns_sample"] = best;
    state.counters["limit_ns"] = limit;
    state.counters["ratio"] = best / limit;
}
BENCHMARK(BM_KernelFrame2x)->Name("BM_Kernel/frame2x")->UseManualTime()->MinTime(0.05);

// Each module's controls: held values and swings.
std::vector<Control> controlsOf(const std::string& deliverable) {
    namespace f = zq::filter;
    namespace d = zq::distortion;
    namespace g = zq::ring;
    namespace p = zq::panner;
    namespace m = zq::mixer;
    if (deliverable == "zq-lpf-over")
        return {
            {f::PIN_CUTOFF, 0.6f, 0.3f}, {f::PIN_RES, 0.5f, 0.4f}, {f::PIN_SVF_POLES, 0.3f, 0.3f}};
    if (deliverable == "zq-rivu4")
        return {{d::PIN_DISTORTION, 0.8f, 0.2f}, {d::PIN_GAIN, 0.9f, 0.0f},
                {d::PIN_LEVEL, 0.7f, 0.1f},      {d::PIN_SOFT, 0.5f, 0.2f},
                {d::PIN_BOOST_IN, 1.5f, 0.0f},   {d::PIN_BOOST_OUT, 1.2f, 0.0f}};
    if (deliverable == "zq-ring") return {{g::PIN_LEVEL, 1.0f, 0.0f}, {g::PIN_EQ, 0.5f, 0.3f}};
    if (deliverable == "zq-rivid")
        return {{p::PIN_LEVEL, 1.0f, 0.0f},
                {p::PIN_PAN, 0.5f, 0.4f},
                {p::PIN_MUL_L, 1.0f, 0.0f},
                {p::PIN_MUL_R, 1.0f, 0.0f}};
    if (deliverable == "zq-zuvi") return {{m::PIN_MIX, 0.25f, 0.2f}, {m::PIN_MUL, 0.5f, 0.0f}};
    throw std::invalid_argument("no control values for " + deliverable);
}

// The idle routine of each module: silent inputs, or the control or list
// that silences it, and the pin whose event wakes it without changing routine.
std::vector<Routine> idleRoutines() {
    namespace f = zq::filter;
    namespace d = zq::distortion;
    namespace g = zq::ring;
    namespace p = zq::panner;
    namespace m = zq::mixer;
    std::vector<Routine> all;
    all.push_back(
        {{"filter/idleRoutine", "zq-lpf-over", {{f::PIN_MODE, 3}}, {f::PIN_IN}, {f::PIN_OUT}},
         controlsOf("zq-lpf-over"),
         f::PIN_CUTOFF});
    all.push_back(
        {{"distortion/idleRoutine", "zq-rivu4", {{d::PIN_SHAPE, 3}}, {d::PIN_IN}, {d::PIN_OUT}},
         controlsOf("zq-rivu4"),
         d::PIN_DISTORTION});
    all.push_back({{"ring/processSilent",
                    "zq-ring",
                    {{g::PIN_ON_A, 0}},
                    {g::PIN_IN1, g::PIN_IN2},
                    {g::PIN_OUT}},
                   controlsOf("zq-ring"),
                   g::PIN_EQ});
    // "Level" at 0 silences the panner.
    std::vector<Control> panner = controlsOf("zq-rivid");
    for (Control& c : panner)
        if (c.pin == p::PIN_LEVEL) c.held = 0.0f;
    all.push_back({{"panner/idleRoutine",
                    "zq-rivid",
                    {},
                    {p::PIN_IN_L, p::PIN_IN_R},
                    {p::PIN_OUT_L, p::PIN_OUT_R}},
                   panner,
                   p::PIN_PAN});
    all.push_back({{"mixer/processFinish", "zq-zuvi", {}, {m::PIN_IN}, {m::PIN_OUT}},
                   controlsOf("zq-zuvi"),
                   m::PIN_MIX});
    return all;
}

std::vector<Routine> routines() {
    std::vector<Routine> all;
    for (zq::bench::RoutineSite& site : zq::bench::workingRoutines())
        all.push_back({site, controlsOf(site.deliverable)});
    for (Routine& r : idleRoutines()) all.push_back(std::move(r));
    return all;
}

const bool registered = [] {
    static const std::vector<Routine> all = routines();
    for (const Routine& r : all)
        for (const int32_t block : {64, 1024})
            for (const bool modulated : {false, true}) {
                if (modulated && r.idle()) continue;
                benchmark::RegisterBenchmark(
                    ("BM_Limit/" + r.name + "/block:" + std::to_string(block) +
                     (modulated ? "/modulated" : "/held"))
                        .c_str(),
                    BM_Limit, r, block, modulated)
                    ->UseManualTime()
                    ->MinTime(0.05);
            }
    return true;
}();

}  // namespace
