#include "multichannel.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ladder/lane_jobs.h"
#include "ladder2x/lane_jobs.h"
#include "lane_jobs.h"
#include "modes.h"
#include "one_pole/lane_jobs.h"
#include "pole/lane_state.h"
#include "pole2x/lane_jobs.h"
#include "res_ranges.h"
#include "single_stage/multichannel_lanes.h"
#include "stages.h"
#include "state_variable/multichannel_lanes.h"

namespace zq::filter {

namespace {

// A channel's Module without a host: it has no pins, so the processor sets
// its buffers and calls its installed routine itself.
std::unique_ptr<Module> newChannel(float sampleRate, int32_t blockSize) {
    auto m = std::make_unique<Module>(nullptr, nullptr);
    m->setSampleRate(sampleRate);
    m->setBlockSize(blockSize);
    return m;
}

// "Mode" as the module reads it before any choice: the list's default.
constexpr int16_t DEFAULT_MODE = 0;

// A channel whose routine has no lane routine, or a group that runs without
// lanes.
constexpr int32_t SCALAR = -1;

// Samples start .. start + count - 1 of `b` hold the bits of `a`'s: the
// same buffer, or copies (a host writes each instance's controls into its
// own buffers).
bool sameSamples(const float* a, const float* b, int32_t start, int32_t count) {
    return a == b ||
           std::memcmp(a + start, b + start, sizeof(float) * static_cast<size_t>(count)) == 0;
}

// Cutoff and Res hold the same samples in every channel of the group, and
// every watch is bit for bit the first one's (a channel restarted alone holds
// NaNs).
bool watchesShared(Module* const* group, int lanes, int32_t start, int32_t count) {
    const Module& first = *group[0];
    for (int i = 1; i < lanes; ++i) {
        const Module& m = *group[i];
        if (std::bit_cast<uint32_t>(m.watch.cutoffLast) !=
                std::bit_cast<uint32_t>(first.watch.cutoffLast) ||
            std::bit_cast<uint32_t>(m.watch.resLast) !=
                std::bit_cast<uint32_t>(first.watch.resLast) ||
            !sameSamples(first.cutoffBuf, m.cutoffBuf, start, count) ||
            !sameSamples(first.resBuf, m.resBuf, start, count))
            return false;
    }
    return true;
}

}  // namespace

void loadGroup(ChannelGroup& job, Module* const* group, int lanes, int32_t start, int32_t count) {
    job.lanes = lanes;
    job.count = count;
    job.sharedStep = watchesShared(group, lanes, start, count);
    for (int i = 0; i < lanes; ++i) {
        const Module& m = *group[i];
        job.in[i] = m.inBuf + start;
        job.cutoff[i] = m.cutoffBuf + start;
        job.res[i] = m.resBuf + start;
        job.out[i] = m.outBuf + start;
        job.cutoffLast[i] = m.watch.cutoffLast;
        job.resLast[i] = m.watch.resLast;
    }
}

void storeWatch(const ChannelGroup& job, int i, Module& m) {
    m.watch.cutoffLast = job.cutoffLast[i];
    m.watch.resLast = job.resLast[i];
}

namespace {

// "HP" on one group of channels, from their families and watches and back,
// with the mode's state check after the block (runMode).
void runHighpass(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    HighpassJob job{};
    loadGroup(job, group, lanes, start, count);
    const PoleFamily& first = group[0]->family<PoleFamily>();
    job.poles = first.hpPoles;
    job.bottom = first.limits.highpassBottom;
    job.top = first.limits.highpass;
    for (int i = 0; i < lanes; ++i) loadHighpass(group[i]->family<PoleFamily>(), job.hp, i);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::highpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storeHighpass(f, job.hp, i);
        restartUnlessUsable(m, f.hp.isUsable());
    }
}

// The pole core's part of a job for mode M, tapped at stage `tap`, Cutoff
// limited to 0 .. top.
template <Mode M>
void loadPoleCore(PoleLowpassJob& job, Module* const* group, int lanes, int32_t start,
                  int32_t count, int tap, float top) {
    constexpr ResRange range = resRangeOf(M);
    static_assert(range.limits(), "the kernel limits Res as the mode's routine does");
    loadGroup(job, group, lanes, start, count);
    job.tap = tap;
    job.resLow = range.low;
    job.resHigh = range.high;
    const PoleFamily& first = group[0]->family<PoleFamily>();
    job.poles = first.poles;
    job.scales = first.scales;
    job.top = top;
    for (int i = 0; i < lanes; ++i) loadPoleCore(group[i]->family<PoleFamily>(), job.core, i);
}

// "LP18", "LP12" or "LP6" (mode M, tapped at stage `tap`) on one group of
// channels, as runHighpass.
template <Mode M>
void runPoleLowpass(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                    int tap) {
    PoleLowpassJob job{};
    loadPoleCore<M>(job, group, lanes, start, count, tap,
                    group[0]->family<PoleFamily>().limits.lowpass);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::poleLowpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storePoleCore(f, job.core, i);
        restartUnlessUsable(m, f.ladder.isUsable());
    }
}

// A band-pass (mode M: the core tapped at stage `tap`, then
// `highpassStages` high-pass stages) on one group of channels, as
// runHighpass.
template <Mode M>
void runPoleBandpass(int width, Module* const* group, int lanes, int32_t start, int32_t count,
                     int tap, int highpassStages) {
    PoleBandpassJob job{};
    const PoleFamily& first = group[0]->family<PoleFamily>();
    loadPoleCore<M>(job, group, lanes, start, count, tap, first.limits.bandpass);
    job.highpassStages = highpassStages;
    job.hpPoles = first.hpPoles;
    job.bottom = first.limits.highpassBottom;
    for (int i = 0; i < lanes; ++i) loadHighpass(group[i]->family<PoleFamily>(), job.hp, i);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::poleBandpass(job); });
    for (int i = 0; i < lanes; ++i) {
        Module& m = *group[i];
        PoleFamily& f = m.family<PoleFamily>();
        storeWatch(job, i, m);
        storePoleCore(f, job.core, i);
        storeHighpass(f, job.hp, i);
        restartUnlessUsable(m, f.ladder.isUsable() && f.hp.isUsable());
    }
}

// "--" on one group of channels: it reads and writes no state.
void runThrough(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    ChannelGroup job{};
    loadGroup(job, group, lanes, start, count);
    atWidth(width, [&job](auto w) { LaneKernels<decltype(w)::value>::through(job); });
}

}  // namespace

Multichannel::Multichannel(int width) : width_(width) {}

Multichannel::~Multichannel() = default;

void Multichannel::open(float sampleRate, int32_t blockSize, int32_t channels) {
    tables_ = newChannel(sampleRate, blockSize);
    tables_->buildTables();
    channels_.clear();
    for (int32_t c = 0; c < channels; ++c) {
        channels_.push_back(newChannel(sampleRate, blockSize));
        Module& m = *channels_.back();
        m.openFamilies(tables_->tables(), sampleRate);
        m.voiceLast = 0.0f;
        m.mode = DEFAULT_MODE;
        m.resetFilter();
        m.installModeRoutine();
    }
    pins_.resize(PIN_COUNT, channels);
}

void Multichannel::connect(int32_t pin, int32_t channel, float* buffer) {
    pins_.at(pin, channel) = buffer;
}

void Multichannel::connectShared(int32_t pin, float* buffer) { pins_.setShared(pin, buffer); }

void Multichannel::setList(int32_t pin, int32_t channel, int16_t value) {
    if (pin != PIN_MODE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        if (channel >= 0 && c != channel) continue;
        Module& m = *channels_[static_cast<size_t>(c)];
        m.mode = value;
        m.resetFilter();
        m.installModeRoutine();
    }
}

void Multichannel::stepInput(int32_t pin, int32_t channel, float value) {
    if (pin != PIN_VOICE) return;
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c)
        if (channel < 0 || c == channel) channels_[static_cast<size_t>(c)]->takeVoice(value);
}

void Multichannel::reset() {
    for (auto& m : channels_) {
        m->voiceLast = 0.0f;
        m->resetFilter();
    }
}

namespace {

// Runs a group of `lanes` channels of one mode from sample `start`.
using LaneRun = void (*)(int width, Module* const* group, int lanes, int32_t start, int32_t count);

// Run(width, group, lanes, start, count, Args...) as a LaneRun.
template <auto Run, auto... Args>
void runWith(int width, Module* const* group, int lanes, int32_t start, int32_t count) {
    Run(width, group, lanes, start, count, Args...);
}

// The modes that run in lanes, with their run functions.
struct LaneMode {
    Mode mode;
    LaneRun run;
};
constexpr LaneMode LANE_MODES[] = {
    {Mode::HP, &runWith<&runHighpass>},
    {Mode::LP18, &runWith<&runPoleLowpass<Mode::LP18>, 3>},
    {Mode::LP12, &runWith<&runPoleLowpass<Mode::LP12>, 2>},
    {Mode::LP6, &runWith<&runPoleLowpass<Mode::LP6>, 1>},
    {Mode::BP18a, &runWith<&runPoleBandpass<Mode::BP18a>, 3, 4>},
    {Mode::BP18b, &runWith<&runPoleBandpass<Mode::BP18b>, 3, 3>},
    {Mode::BP12a, &runWith<&runPoleBandpass<Mode::BP12a>, 2, 4>},
    {Mode::BP12b, &runWith<&runPoleBandpass<Mode::BP12b>, 2, 3>},
    {Mode::BP6a, &runWith<&runPoleBandpass<Mode::BP6a>, 1, 4>},
    {Mode::BP6b, &runWith<&runPoleBandpass<Mode::BP6b>, 1, 3>},
    {Mode::Through, &runWith<&runThrough>},
    {Mode::NoRes, &runWith<&runLadderLanes, LadderLaneMode::NoRes>},
    {Mode::LoM, &runWith<&runLadderLanes, LadderLaneMode::LoM>},
    {Mode::Hq, &runWith<&runLadderLanes, LadderLaneMode::Hq>},
    {Mode::HqM, &runWith<&runLadderLanes, LadderLaneMode::HqM>},
    {Mode::MgL, &runWith<&runOnePoleLanes, OnePoleLaneMode::MgL>},
    {Mode::MgL2Over, &runWith<&runOnePoleLanes, OnePoleLaneMode::MgL2>},
    {Mode::MgLdOver, &runWith<&runOnePoleLanes, OnePoleLaneMode::MgLd>},
    {Mode::SvLP, &runWith<&runStateVariable, Mode::SvLP>},
    {Mode::SvHP, &runWith<&runStateVariable, Mode::SvHP>},
    {Mode::SvBP, &runWith<&runStateVariable, Mode::SvBP>},
    {Mode::SvBR, &runWith<&runStateVariable, Mode::SvBR>},
    {Mode::RsvLp, &runWith<&runStateVariable, Mode::RsvLp>},
    {Mode::RsvHp, &runWith<&runStateVariable, Mode::RsvHp>},
    {Mode::RsvBp, &runWith<&runStateVariable, Mode::RsvBp>},
    {Mode::RsvBr, &runWith<&runStateVariable, Mode::RsvBr>},
    {Mode::LpCS, &runWith<&runSingleStage, Mode::LpCS>},
    {Mode::HpCS, &runWith<&runSingleStage, Mode::HpCS>},
    {Mode::BpCS, &runWith<&runSingleStage, Mode::BpCS>},
    {Mode::LP18Over, &runWith<&runPole2xLanes, Pole2xLaneMode::LP18Over>},
    {Mode::LP18dOver, &runWith<&runPole2xLanes, Pole2xLaneMode::LP18dOver>},
    {Mode::MgdOver, &runWith<&runLadder2xLanes, Ladder2xLaneMode::Mgd>},
    {Mode::MgOver, &runWith<&runLadder2xLanes, Ladder2xLaneMode::Mg>},
};

// The row of LANE_MODES of the routine a channel has installed (a "Mode"
// outside the list keeps the one before it), or SCALAR.
int32_t laneRoutineOf(Module& m) {
    const ProcessRoutine process = m.moduleRecord()->process;
    for (size_t i = 0; i < std::size(LANE_MODES); ++i)
        if (process == modeEntry(LANE_MODES[i].mode).routine) return static_cast<int32_t>(i);
    return SCALAR;
}

}  // namespace

void runChannels(Module* const* channels, int32_t n, int32_t start, int32_t count, int width,
                 ChannelScratch& scratch) {
    scratch.keys.clear();
    for (int32_t c = 0; c < n; ++c)
        scratch.keys.push_back(width > 1 ? laneRoutineOf(*channels[c]) : SCALAR);
    dsp::groupChannels(scratch.keys, width, scratch.groups, scratch.placed);
    for (const dsp::ChannelGroup& g : scratch.groups) {
        Module* group[dsp::MAX_LANES];
        for (int i = 0; i < g.lanes; ++i) group[i] = channels[g.channel[i]];
        // A channel alone runs faster on the module's own routine.
        const int32_t key = scratch.keys[static_cast<size_t>(g.channel[0])];
        if (g.lanes > 1 && key != SCALAR) {
            LANE_MODES[key].run(width, group, g.lanes, start, count);
            continue;
        }
        for (int i = 0; i < g.lanes; ++i) {
            ModuleRecord* record = group[i]->moduleRecord();
            record->process(record->object, start, count);
        }
    }
}

void Multichannel::run(int32_t count) {
    running_.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(channels_.size()); ++c) {
        Module& m = *channels_[static_cast<size_t>(c)];
        m.inBuf = pins_.at(PIN_IN, c);
        m.cutoffBuf = pins_.at(PIN_CUTOFF, c);
        m.resBuf = pins_.at(PIN_RES, c);
        m.svfPolesBuf = pins_.at(PIN_SVF_POLES, c);
        m.outBuf = pins_.at(PIN_OUT, c);
        running_.push_back(&m);
    }
    runChannels(running_.data(), static_cast<int32_t>(running_.size()), 0, count, width_, scratch_);
}

}  // namespace zq::filter
